#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <string_view>

// Bytes handed over from any thread and written by a thread of its own, in batches, so that no
// caller ever waits for a slow or stuck destination (a hung disk, a pipe nobody reads). The log
// file and the headless monitor's standard streams each have one. A thread still stuck in its
// sink at exit is left behind to end with the process.
class TBackgroundWriter {
public:
    struct Options {
        // How long the first bytes of a batch wait for more to go with them.
        std::chrono::milliseconds gather{0};
        // A batch this large goes at once.
        std::size_t batchBytes = std::numeric_limits<std::size_t>::max();
        // More waiting than this is refused rather than queued.
        std::size_t queueCap = std::numeric_limits<std::size_t>::max();
        // Run first on the writer's thread, where a destination that hangs holds up nobody.
        std::function<void()> start = nullptr;
    };
    // Called on the writer's thread, one batch at a time, in the order the bytes came.
    using Sink = std::function<void(const std::string& batch)>;

    TBackgroundWriter(Sink sink, Options options);
    TBackgroundWriter(const TBackgroundWriter&) = delete;
    TBackgroundWriter& operator=(const TBackgroundWriter&) = delete;
    // Closes without waiting: what is queued is still written while the process lasts.
    ~TBackgroundWriter();

    // Never waits for the sink. False when the bytes were dropped: the queue is full, or closed.
    bool Put(std::string_view bytes);

    // Writes everything queued, waiting until deadline at most; nothing is taken after this.
    // True when all of it went out in time.
    bool Close(std::chrono::steady_clock::time_point deadline);

private:
    struct State;
    std::shared_ptr<State> m_state;
};
