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

// A size, a modification time relative to when the test began, and which file it is.
struct Look {
    qint64 size;
    qint64 secondsAgo;
    quint64 inode = 1;
    TFileStamp stamp(qint64 nowMs) const { return {size, (nowMs - secondsAgo * 1000) * 1000000}; }
    TFileId id() const { return {1, inode, true}; }
};

// A file seen by scans in a row at the given moments of the program's own clock, with what the
// watcher said before each.
struct Case {
    const char* what;
    bool reportsClose;
    bool heldForWriting;
    std::vector<std::vector<Kind>> newsBeforeScan;
    std::vector<Look> looks;
    std::vector<double> atSeconds;
    std::vector<bool> ready;
};

void PrintTo(const Case& c, std::ostream* os) {
    *os << c.what;
}

class WriteTrackerCases : public testing::TestWithParam<Case> {};

TEST_P(WriteTrackerCases, DecidesWhenAFileIsFinished) {
    const Case& c = GetParam();
    ASSERT_EQ(c.looks.size(), c.atSeconds.size());
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    TempDir dir;
    dir.write(QStringLiteral("a.pdf"), "x");
    // Named as the scan and the watcher name it, with the system's separator.
    const QString path = JoinPath(dir.path(), u"a.pdf", NativePathStyle());
    qint64 clockMs = 1000000;
    TWriteTracker tracker(
        c.reportsClose, [&](const QString&) { return c.heldForWriting; }, [&] { return clockMs; });
    for (std::size_t scan = 0; scan < c.looks.size(); ++scan) {
        clockMs = 1000000 + qint64(c.atSeconds[scan] * 1000);
        if (scan < c.newsBeforeScan.size())
            for (Kind kind : c.newsBeforeScan[scan])
                tracker.Note({kind, kind == Kind::Overflow ? QString()
                                    : kind == Kind::FolderAdded || kind == Kind::Unwatched
                                        ? dir.path()
                                        : path});
        tracker.ScanStarts();
        EXPECT_EQ(tracker.Ready(path, c.looks[scan].stamp(now), c.looks[scan].id()), c.ready[scan])
            << c.what << ", scan " << scan;
    }
}

constexpr Look kOld{10, 60};
constexpr Look kNew{10, 0};
constexpr Look kGrown{20, 0};
constexpr Look kAhead{10, -3600};
constexpr Look kEmpty{0, 0};
constexpr Look kEmptyOld{0, 60};
// Another file put in its place, with the same size and time.
constexpr Look kSwapped{10, 0, 2};

INSTANTIATE_TEST_SUITE_P(
    WriteTracker, WriteTrackerCases,
    testing::Values(
        // Found by scans alone: only the program's own clock between two alike looks counts.
        Case{"an old file found at start", true, false, {}, {kOld, kOld}, {0, 2}, {false, true}},
        Case{"alike looks 70 ms apart prove nothing",
             true,
             false,
             {},
             {kOld, kOld, kOld},
             {0, 0.07, 2.0},
             {false, false, true}},
        Case{"a writer that pauses between looks",
             true,
             false,
             {},
             {kNew, kNew, kGrown, kGrown, kGrown},
             {0, 1.5, 1.6, 3.5, 3.6},
             {false, false, false, false, true}},
        Case{"a time ahead of the clock", true, false, {}, {kAhead, kAhead}, {0, 2}, {false, true}},
        Case{"another file put in its place",
             true,
             false,
             {},
             {kNew, kSwapped, kSwapped},
             {0, 2, 4},
             {false, false, true}},
        Case{"written, paused, closed",
             true,
             false,
             {{Kind::Written}, {}, {Kind::Written, Kind::Closed}},
             {kNew, kNew, kGrown},
             {0, 3, 6},
             {false, false, true}},
        Case{"written long ago and never closed",
             true,
             false,
             {{Kind::Written}},
             {kOld, kOld},
             {0, 5},
             {false, false}},
        Case{"closed at once", true, false, {{Kind::Written, Kind::Closed}}, {kNew}, {0}, {true}},
        Case{"written again after its close",
             true,
             false,
             {{Kind::Closed}, {Kind::Written}, {Kind::Closed}},
             {kNew, kGrown, kGrown},
             {0, 1, 2},
             {true, false, true}},
        Case{"a link made to it",
             true,
             false,
             {{Kind::Appeared}},
             {kNew, kNew, kNew},
             {0, 1, 2},
             {false, false, true}},
        Case{"events lost while it was written",
             true,
             false,
             {{Kind::Written}, {Kind::Overflow}},
             {kNew, kGrown, kGrown},
             {0, 1, 3},
             {false, false, true}},
        // Where the system tells no close, a written file is judged by its looks, and waits while
        // the system says a writer holds it.
        Case{"no close events, writer holds it",
             false,
             true,
             {{Kind::Written}},
             {kNew, kNew, kNew},
             {0, 2, 4},
             {false, false, false}},
        Case{"no close events, writer let go",
             false,
             false,
             {{Kind::Written}},
             {kNew, kNew},
             {0, 2},
             {false, true}},
        Case{"no close events, a writer the system does not show",
             false,
             false,
             {{Kind::Written}, {Kind::Written}, {Kind::Written}},
             {kNew, kGrown, kGrown, kGrown},
             {0, 1.5, 3, 3.5},
             {false, false, false, true}},
        // Found without news (at start, after lost events): a writer that paused for longer than
        // the quiet age still holds it.
        Case{
            "no news, old, writer holds it", false, true, {}, {kOld, kOld}, {0, 2}, {false, false}},
        Case{"no news, kept still, writer holds it",
             false,
             true,
             {{Kind::Overflow}},
             {kNew, kNew, kNew},
             {0, 2, 4},
             {false, false, false}},
        // A name made and never written or closed under it: an O_TMPFILE linked in whole, or a
        // link whose first name is gone. No close will come.
        Case{"made whole, kept still",
             true,
             false,
             {{Kind::Created}},
             {kNew, kNew},
             {0, 2},
             {false, true}},
        Case{"made whole long ago",
             true,
             false,
             {{Kind::Created}},
             {kOld, kOld},
             {0, 2},
             {false, true}},
        Case{"made whole, still growing",
             true,
             false,
             {{Kind::Created}},
             {kNew, kGrown, kGrown},
             {0, 2, 4},
             {false, false, true}},
        Case{"made, then written: waits for the close",
             true,
             false,
             {{Kind::Created}, {Kind::Written}, {Kind::Closed}},
             {kNew, kGrown, kGrown},
             {0, 1, 2},
             {false, false, true}},
        Case{"made empty, its writer yet to write",
             true,
             false,
             {{Kind::Created}},
             {kEmpty, kEmpty, kEmptyOld},
             {0, 2, 4},
             {false, false, false}},
        Case{"made empty, written and closed",
             true,
             false,
             {{Kind::Created}, {Kind::Written, Kind::Closed}},
             {kEmpty, kNew},
             {0, 1},
             {false, true}},
        // Its close may never be reported: the folder's events were missed or no longer come.
        Case{"written, its folder watched anew",
             true,
             false,
             {{Kind::Written}, {Kind::FolderAdded}},
             {kNew, kNew, kNew},
             {0, 1, 3},
             {false, false, true}},
        Case{"written, its folder let go, then old",
             true,
             false,
             {{Kind::Written}, {Kind::Unwatched}},
             {kNew, kOld, kOld},
             {0, 1, 3},
             {false, false, true}}));

TEST(WriteTracker, ForgetsFilesThatAreGoneAndLooksThatAreOld) {
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    qint64 clockMs = 0;
    TempDir dir;
    const QString kept = dir.write(QStringLiteral("kept.pdf"), "x");
    const QString gone = dir.filePath(QStringLiteral("gone.pdf"));
    TWriteTracker tracker(
        true, [](const QString&) { return false; }, [&] { return clockMs; });
    tracker.Note({Kind::Written, gone});
    tracker.Note({Kind::Written, kept});
    tracker.ScanStarts();
    // Back under the same name later, the watcher's old word no longer holds.
    dir.write(QStringLiteral("gone.pdf"), "x");
    EXPECT_FALSE(tracker.Ready(gone, kOld.stamp(now), kOld.id()));
    EXPECT_FALSE(tracker.Ready(kept, kOld.stamp(now), kOld.id()));
    clockMs += 2000;
    tracker.ScanStarts();
    EXPECT_TRUE(tracker.Ready(gone, kOld.stamp(now), kOld.id()));
    EXPECT_FALSE(tracker.Ready(kept, kOld.stamp(now), kOld.id()));

    // A file that a scan did not ask about starts its quiet time afresh when seen again.
    const QString fresh = dir.write(QStringLiteral("fresh.pdf"), "x");
    tracker.ScanStarts();
    EXPECT_FALSE(tracker.Ready(fresh, kNew.stamp(now), kNew.id()));
    clockMs += 2000;
    tracker.ScanStarts();
    tracker.ScanStarts();
    EXPECT_FALSE(tracker.Ready(fresh, kNew.stamp(now), kNew.id()));

    // Only the files directly in a folder lose the watcher's word with it.
    tracker.Note({Kind::Written, kept});
    tracker.Note({Kind::FolderAdded, dir.filePath(QStringLiteral("Sub"))});
    tracker.Note({Kind::Unwatched, dir.path() + QStringLiteral("2")});
    tracker.ScanStarts();
    clockMs += 2000;
    tracker.ScanStarts();
    EXPECT_FALSE(tracker.Ready(kept, kOld.stamp(now), kOld.id()));
}

TEST(WriteTracker, AsksForALaterLookOnlyWhileAFileWaitsForOne) {
    using std::chrono::milliseconds;
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    qint64 clockMs = 0;
    TempDir dir;
    const QString made = dir.write(QStringLiteral("made.pdf"), "x");
    const QString found = dir.write(QStringLiteral("found.pdf"), "x");
    const QString writing = dir.write(QStringLiteral("writing.pdf"), "x");
    TWriteTracker tracker(
        true, [](const QString&) { return false; }, [&] { return clockMs; });
    tracker.quietAge = milliseconds(2000);
    tracker.Note({Kind::Written, writing});
    tracker.ScanStarts();
    EXPECT_FALSE(tracker.Ready(writing, kNew.stamp(now), kNew.id()));
    EXPECT_EQ(tracker.TakeNextLook(), std::nullopt) << "the close will bring the next look";

    // Found by a scan alone, however old its time: the look that may send it comes quietAge
    // after the first, by the program's clock.
    tracker.ScanStarts();
    EXPECT_FALSE(tracker.Ready(found, kOld.stamp(now), kOld.id()));
    EXPECT_EQ(tracker.TakeNextLook(), milliseconds(2000));
    EXPECT_EQ(tracker.TakeNextLook(), std::nullopt);
    clockMs += 500;
    tracker.ScanStarts();
    EXPECT_FALSE(tracker.Ready(found, kOld.stamp(now), kOld.id()));
    EXPECT_EQ(tracker.TakeNextLook(), milliseconds(1500)) << "the quiet time runs on";

    tracker.Note({Kind::Created, made});
    clockMs += 1500;
    tracker.ScanStarts();
    EXPECT_TRUE(tracker.Ready(found, kOld.stamp(now), kOld.id()));
    EXPECT_FALSE(tracker.Ready(made, kNew.stamp(now), kNew.id()));
    EXPECT_EQ(tracker.TakeNextLook(), milliseconds(2000));
    clockMs += 2000;
    tracker.ScanStarts();
    EXPECT_TRUE(tracker.Ready(made, kNew.stamp(now), kNew.id()));
    EXPECT_EQ(tracker.TakeNextLook(), std::nullopt);
}

} // namespace
