#include "util/UBackgroundWriter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>

namespace {

using namespace std::chrono_literals;

// A destination that takes nothing until it is let go, as a pipe nobody reads.
struct StuckSink {
    std::mutex mutex;
    std::condition_variable changed;
    bool open = false;
    bool entered = false;
    std::string written;

    void Take(const std::string& batch) {
        std::unique_lock lock(mutex);
        entered = true;
        changed.notify_all();
        changed.wait(lock, [this] { return open; });
        written += batch;
    }
    void WaitUntilEntered() {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, 10s, [this] { return entered; }));
    }
    void LetGo() {
        const std::lock_guard lock(mutex);
        open = true;
        changed.notify_all();
    }
};

// While the destination is stuck, bytes queue up to the bound and the rest is refused at once;
// a close waits until its deadline only; once the destination takes bytes again, what was
// queued goes out in order, and nothing is taken after the close.
TEST(BackgroundWriter, AStuckDestinationHoldsUpNoCallerAndLosesOnlyWhatIsPastTheBound) {
    const auto sink = std::make_shared<StuckSink>();
    TBackgroundWriter writer([sink](const std::string& batch) { sink->Take(batch); },
                             {.queueCap = 9});
    ASSERT_TRUE(writer.Put("um\n"));
    sink->WaitUntilEntered();
    // "um\n" is in the sink; nine bytes may wait behind it.
    EXPECT_TRUE(writer.Put("dois\n"));
    EXPECT_TRUE(writer.Put("tres"));
    EXPECT_FALSE(writer.Put("s\n"));
    EXPECT_FALSE(writer.Close(std::chrono::steady_clock::now() + 50ms));
    EXPECT_FALSE(writer.Put("depois\n"));

    sink->LetGo();
    EXPECT_TRUE(writer.Close(std::chrono::steady_clock::now() + 10s));
    const std::lock_guard lock(sink->mutex);
    EXPECT_EQ(sink->written, "um\ndois\ntres");
}

} // namespace
