/*
 * Gathers bytes from callers in one queue and hands them in batches to a sink on a detached
 * thread. Put only appends under the mutex, and the sink runs with the mutex released, so a slow
 * sink does not hold callers up. Close ends the intake and waits, up to its deadline, until the
 * thread reports the queue drained.
 */
#include "util/UBackgroundWriter.h"

#include <condition_variable>
#include <mutex>
#include <thread>

struct TBackgroundWriter::State {
    State(Sink s, Options o) : sink(std::move(s)), options(std::move(o)) {}

    void Run() {
        if (options.start)
            options.start();
        std::unique_lock lock(mutex);
        for (;;) {
            changed.wait(lock, [this] { return !queued.empty() || closing; });
            // The bytes that follow soon go in the same batch.
            changed.wait_for(lock, options.gather,
                             [this] { return closing || queued.size() >= options.batchBytes; });
            std::string batch;
            batch.swap(queued);
            // Read under the same lock as the swap: once closing is set Put adds nothing, so this
            // batch is the final one. When Close comes while the sink runs, last is still false
            // and another round takes the rest.
            const bool last = closing;
            lock.unlock();
            if (!batch.empty())
                sink(batch);
            lock.lock();
            if (last && queued.empty()) {
                done = true;
                changed.notify_all();
                return;
            }
        }
    }

    const Sink sink;
    const Options options;
    std::mutex mutex;
    std::condition_variable changed;
    std::string queued;
    bool closing = false;
    bool done = false;
};

TBackgroundWriter::TBackgroundWriter(Sink sink, Options options)
    : m_state(std::make_shared<State>(std::move(sink), std::move(options))) {
    // The thread's own share of the state keeps it valid after the writer is destroyed.
    std::thread([state = m_state] { state->Run(); }).detach();
}

TBackgroundWriter::~TBackgroundWriter() {
    Close(std::chrono::steady_clock::now());
}

bool TBackgroundWriter::Put(std::string_view bytes) {
    State& state = *m_state;
    const std::lock_guard lock(state.mutex);
    // A piece that would pass the cap is refused whole, never cut.
    if (state.closing || state.queued.size() + bytes.size() > state.options.queueCap)
        return false;
    // The thread is woken for a batch's first bytes and once a batch is full, not for each line.
    const bool wake =
        state.queued.empty() || state.queued.size() + bytes.size() >= state.options.batchBytes;
    state.queued.append(bytes);
    if (wake)
        state.changed.notify_all();
    return true;
}

bool TBackgroundWriter::Close(std::chrono::steady_clock::time_point deadline) {
    State& state = *m_state;
    std::unique_lock lock(state.mutex);
    state.closing = true;
    state.changed.notify_all();
    return state.changed.wait_until(lock, deadline, [&] { return state.done; });
}
