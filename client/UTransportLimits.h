#pragma once

#include <chrono>

// How long the transport waits before it gives up. The defaults are the program's; tests shorten
// them so that a silent peer costs milliseconds, not minutes.
struct TTransportLimits {
    // A connection attempt that gets no answer.
    std::chrono::milliseconds connect{10000};
    // A send, or a closing wait, during which the agent takes no byte at all; a slow but moving
    // transfer goes on. On the loopback a 2 KB/s agent's window opens only every 33 s.
    std::chrono::milliseconds stall{60000};
    // After the sending direction is shut down, the least an agent that keeps its side open is
    // waited for.
    std::chrono::milliseconds linger{10000};
    // After a stop request, how long a message already handed over whole may still be confirmed,
    // so that a delivered file is not left behind to be sent again.
    std::chrono::milliseconds stopGrace{1500};
};
