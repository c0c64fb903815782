#pragma once

// What a look, without waiting, finds of a delivery whose message is out.
enum class TEndNews {
    // The agent has not closed its side yet: it may still be reading the message.
    Open,
    // It has; the confirmation waits for a quiet while in which no reset comes, where the system
    // cannot tell what the agent's system acknowledged.
    Closing,
    // The outcome can be taken without waiting: confirmed, or failed.
    Ready,
};
