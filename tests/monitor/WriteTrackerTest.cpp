#include "monitor/UWriteTracker.h"
#include "platform/UNativeFile.h"
#include "platform/UPathRules.h"
#include "tests/support/TempDir.h"

#include <QDateTime>
#include <QSet>

#include <optional>

#include <gtest/gtest.h>

namespace {

using Kind = TChangeEvent::Kind;

// A size and a modification time relative to when the test began.
struct Look {
    qint64 size;
    qint64 secondsAgo;
    TFileStamp stamp(qint64 nowMs) const { return {size, (nowMs - secondsAgo * 1000) * 1000000}; }
};

// A file seen by three scans in a row, with what the watcher said before each.
struct Case {
    const char* what;
    bool reportsClose;
    bool heldForWriting;
    std::vector<std::vector<Kind>> newsBeforeScan;
    std::vector<Look> looks;
    std::vector<bool> ready;
};

class WriteTrackerCases : public testing::TestWithParam<Case> {};

TEST_P(WriteTrackerCases, DecidesWhenAFileIsFinished) {
    const Case& c = GetParam();
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    TempDir dir;
    dir.write(QStringLiteral("a.pdf"), "x");
    // Named as the scan and the watcher name it, with the system's separator.
    const QString path = JoinPath(dir.path(), u"a.pdf", NativePathStyle());
    TWriteTracker tracker(c.reportsClose, [&](const QString&) { return c.heldForWriting; });
    for (std::size_t scan = 0; scan < c.looks.size(); ++scan) {
        if (scan < c.newsBeforeScan.size())
            for (Kind kind : c.newsBeforeScan[scan])
                tracker.Note({kind, kind == Kind::Overflow ? QString()
                                    : kind == Kind::FolderAdded || kind == Kind::Unwatched
                                        ? dir.path()
                                        : path});
        tracker.ScanStarts();
        EXPECT_EQ(tracker.Ready(path, c.looks[scan].stamp(now)), c.ready[scan])
            << c.what << ", scan " << scan;
    }
}

constexpr Look kOld{10, 60};
constexpr Look kNew{10, 0};
constexpr Look kGrown{20, 0};
constexpr Look kAhead{10, -3600};
constexpr Look kEmpty{0, 0};
constexpr Look kEmptyOld{0, 60};

INSTANTIATE_TEST_SUITE_P(
    WriteTracker, WriteTrackerCases,
    testing::Values(
        Case{"an old file found at start", true, false, {}, {kOld}, {true}},
        Case{"a new file kept still", true, false, {}, {kNew, kNew}, {false, true}},
        Case{"a new file still growing",
             true,
             false,
             {},
             {kNew, kGrown, kGrown},
             {false, false, true}},
        Case{"a time ahead of the clock", true, false, {}, {kAhead, kAhead}, {false, true}},
        Case{"written, paused, closed",
             true,
             false,
             {{Kind::Written}, {}, {Kind::Written, Kind::Closed}},
             {kNew, kNew, kGrown},
             {false, false, true}},
        Case{"written long ago and never closed",
             true,
             false,
             {{Kind::Written}},
             {kOld, kOld},
             {false, false}},
        Case{"closed at once", true, false, {{Kind::Written, Kind::Closed}}, {kNew}, {true}},
        Case{"written again after its close",
             true,
             false,
             {{Kind::Closed}, {Kind::Written}, {Kind::Closed}},
             {kNew, kGrown, kGrown},
             {true, false, true}},
        Case{"a link made to it", true, false, {{Kind::Appeared}}, {kNew, kNew}, {false, true}},
        Case{"events lost while it was written",
             true,
             false,
             {{Kind::Written}, {Kind::Overflow}},
             {kNew, kGrown, kGrown},
             {false, false, true}},
        Case{"no close events, writer holds it",
             false,
             true,
             {{Kind::Written}},
             {kNew, kNew},
             {false, false}},
        Case{"no close events, writer let go", false, false, {{Kind::Written}}, {kNew}, {true}},
        // Found without news (at start, after lost events): a writer that paused for longer than
        // the quiet age still holds it.
        Case{"no news, old, writer holds it", false, true, {}, {kOld, kOld}, {false, false}},
        Case{"no news, kept still, writer holds it",
             false,
             true,
             {{Kind::Overflow}},
             {kNew, kNew, kNew},
             {false, false, false}},
        // A name made and never written or closed under it: an O_TMPFILE linked in whole, or a
        // link whose first name is gone. No close will come.
        Case{"made whole, kept still", true, false, {{Kind::Created}}, {kNew, kNew}, {false, true}},
        Case{"made whole long ago", true, false, {{Kind::Created}}, {kOld}, {true}},
        Case{"made whole, still growing",
             true,
             false,
             {{Kind::Created}},
             {kNew, kGrown, kGrown},
             {false, false, true}},
        Case{"made, then written: waits for the close",
             true,
             false,
             {{Kind::Created}, {Kind::Written}, {Kind::Closed}},
             {kNew, kGrown, kGrown},
             {false, false, true}},
        Case{"made empty, its writer yet to write",
             true,
             false,
             {{Kind::Created}},
             {kEmpty, kEmpty, kEmptyOld},
             {false, false, false}},
        Case{"made empty, written and closed",
             true,
             false,
             {{Kind::Created}, {Kind::Written, Kind::Closed}},
             {kEmpty, kNew},
             {false, true}},
        // Its close may never be reported: the folder's events were missed or no longer come.
        Case{"written, its folder watched anew",
             true,
             false,
             {{Kind::Written}, {Kind::FolderAdded}},
             {kNew, kNew, kNew},
             {false, false, true}},
        Case{"written, its folder let go, then old",
             true,
             false,
             {{Kind::Written}, {Kind::Unwatched}},
             {kNew, kOld},
             {false, true}}));

TEST(WriteTracker, ForgetsFilesThatAreGoneAndLooksThatAreOld) {
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    TempDir dir;
    const QString kept = dir.write(QStringLiteral("kept.pdf"), "x");
    const QString gone = dir.filePath(QStringLiteral("gone.pdf"));
    TWriteTracker tracker(true, [](const QString&) { return false; });
    tracker.Note({Kind::Written, gone});
    tracker.Note({Kind::Written, kept});
    tracker.ScanStarts();
    // Back under the same name later, the watcher's old word no longer holds.
    dir.write(QStringLiteral("gone.pdf"), "x");
    EXPECT_TRUE(tracker.Ready(gone, kOld.stamp(now)));
    EXPECT_FALSE(tracker.Ready(kept, kOld.stamp(now)));

    // A look two scans ago is no look "from one to the next".
    const QString fresh = dir.write(QStringLiteral("fresh.pdf"), "x");
    tracker.ScanStarts();
    EXPECT_FALSE(tracker.Ready(fresh, kNew.stamp(now)));
    tracker.ScanStarts();
    tracker.ScanStarts();
    EXPECT_FALSE(tracker.Ready(fresh, kNew.stamp(now)));

    // Only the files directly in a folder lose the watcher's word with it.
    tracker.Note({Kind::Written, kept});
    tracker.Note({Kind::FolderAdded, dir.filePath(QStringLiteral("Sub"))});
    tracker.Note({Kind::Unwatched, dir.path() + QStringLiteral("2")});
    tracker.ScanStarts();
    EXPECT_FALSE(tracker.Ready(kept, kOld.stamp(now)));
}

TEST(WriteTracker, AsksForASecondLookOnlyWhileAFileWaitsForOne) {
    using std::chrono::milliseconds;
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    TempDir dir;
    const QString made = dir.write(QStringLiteral("made.pdf"), "x");
    const QString found = dir.write(QStringLiteral("found.pdf"), "x");
    const QString writing = dir.write(QStringLiteral("writing.pdf"), "x");
    TWriteTracker tracker(true, [](const QString&) { return false; });
    tracker.quietAge = milliseconds(2000);
    tracker.Note({Kind::Written, writing});
    tracker.ScanStarts();
    EXPECT_FALSE(tracker.Ready(writing, kNew.stamp(now)));
    EXPECT_EQ(tracker.TakeNextLook(), std::nullopt) << "the close will bring the next look";

    // Found by a scan alone: its time turns old within quietAge.
    tracker.ScanStarts();
    EXPECT_FALSE(tracker.Ready(found, kNew.stamp(now)));
    const auto foundLook = tracker.TakeNextLook();
    ASSERT_TRUE(foundLook.has_value());
    EXPECT_LE(*foundLook, tracker.quietAge);
    EXPECT_EQ(tracker.TakeNextLook(), std::nullopt);

    // Seen made since its folder is watched: any write to it would be reported, so at once.
    tracker.Note({Kind::Created, made});
    tracker.ScanStarts();
    EXPECT_FALSE(tracker.Ready(made, kNew.stamp(now)));
    EXPECT_EQ(tracker.TakeNextLook(), milliseconds(0));
    tracker.ScanStarts();
    EXPECT_TRUE(tracker.Ready(made, kNew.stamp(now)));
    EXPECT_EQ(tracker.TakeNextLook(), std::nullopt);
}

} // namespace
