#pragma once

#include <chrono>

// How long the transport waits before it gives up. The defaults are the program's; tests shorten
// them so that a silent peer costs milliseconds, not minutes.
struct TTransportLimits {
    // A connection attempt that gets no answer.
    std::chrono::milliseconds connect{10000};
    // A send during which the agent takes no byte at all; a slow but moving send goes on.
    std::chrono::milliseconds stall{60000};
    // After the sending direction is shut down: the agent's end of stream and its
    // acknowledgement of every byte sent.
    std::chrono::milliseconds linger{10000};
};
