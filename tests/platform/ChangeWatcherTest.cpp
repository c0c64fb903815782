/*
 * Runs a change watcher on real temporary folders and compares the events it hands out with what
 * was done to the files. Watch takes a root and the list of folders to watch, and a later call
 * with another list replaces the first. Events arrive with a delay and are drained by TakeEvents,
 * so the tests poll until an awaited event comes, or wait a fixed time when they check that
 * nothing came. What Windows counts or reports differently is left out or goes through WatchesFor.
 */
#include "platform/UChangeWatcher.h"
#include "platform/UNativePath.h"
#include "tests/support/TempDir.h"
#include "tests/support/Wine.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#ifndef Q_OS_WIN
#include <fcntl.h>
#include <unistd.h>
#endif

namespace {

using namespace std::chrono_literals;
using Kind = TChangeEvent::Kind;

// Everything reported until an event of kind for path came (at most 5 s).
QList<TChangeEvent> EventsUntil(TChangeWatcher& watcher, Kind kind, const QString& path) {
    // Each TakeEvents call hands over what came since the last one, so the batches are added up.
    // On a timeout the list is returned as it stands, and the caller must check that the awaited
    // event is in it.
    QList<TChangeEvent> events;
    for (int i = 0; i < 500; ++i) {
        events += watcher.TakeEvents();
        if (events.contains(TChangeEvent{kind, path}))
            break;
        std::this_thread::sleep_for(10ms);
    }
    return events;
}

// Keeps the order of arrival, so the last item is the newest event for the path.
QList<TChangeEvent> For(const QList<TChangeEvent>& events, const QString& path) {
    QList<TChangeEvent> mine;
    for (const TChangeEvent& event : events)
        if (event.path == path)
            mine.append(event);
    return mine;
}

#ifndef Q_OS_WIN
// Comparing with this one-item list also rejects duplicates and events of another kind.
QList<TChangeEvent> Only(Kind kind, const QString& path) {
    return {TChangeEvent{kind, path}};
}
#endif

// The watches that folders of one tree take: one handle watches the whole tree on Windows.
int WatchesFor(int folders) {
#ifdef Q_OS_WIN
    return folders > 0 ? 1 : 0;
#else
    return folders;
#endif
}

// Starts each test with a watched root and one subfolder that existed before the watch. The member
// order matters: sub is computed from dir, and watcher, declared last, is destroyed first, while
// the folders it watches still exist.
class ChangeWatcherTest : public testing::Test {
protected:
    void SetUp() override {
        QDir().mkpath(dir.filePath(QStringLiteral("Balcao")));
        // An empty text means that everything listed is watched; otherwise Watch returns the
        // reason why not.
        ASSERT_EQ(watcher.Watch(dir.path(), {dir.path(), sub}), QString());
        ASSERT_EQ(watcher.WatchedFolderCount(), WatchesFor(2));
    }

    TempDir dir;
    TempDir outside;
    const QString sub = dir.filePath(QStringLiteral("Balcao"));
    TChangeWatcher watcher;
};

#ifndef Q_OS_WIN
// Close events, links and name bytes are what the system under POSIX adds.
TEST_F(ChangeWatcherTest, TellsAWriteFromItsCloseAndAMoveInFromALink) {
    if (!TChangeWatcher::ReportsClose())
        GTEST_SKIP() << "no close events here";
    // Written, paused with the file still open, then finished.
    const QString written = sub + QStringLiteral("/nota.pdf");
    // A raw descriptor sends each write to the system at once. QFile would buffer it, and the
    // event awaited before the close might not come.
    const int fd = ::open(NativePath(written).constData(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "part", 4), 4);
    auto events = EventsUntil(watcher, Kind::Written, written);
    EXPECT_FALSE(events.contains(TChangeEvent{Kind::Closed, written}));
    ASSERT_EQ(::write(fd, " two", 4), 4);
    ::close(fd);
    // Added to the earlier events, so that the check below sees the whole history of the file and
    // the close as its end.
    events += EventsUntil(watcher, Kind::Closed, written);
    EXPECT_EQ(For(events, written).constLast(), (TChangeEvent{Kind::Closed, written}));

    // A whole file renamed in; a link to a file made before; a removal.
    const QString moved = dir.filePath(QStringLiteral("pronto.pdf"));
    // A move in counts as a finished file: one Closed event and no write. Both folders must be on
    // one file system, since QFile::rename falls back to copying, which could add events.
    QFile::rename(outside.write(QStringLiteral("x.pdf"), "X"), moved);
    EXPECT_EQ(For(EventsUntil(watcher, Kind::Closed, moved), moved), Only(Kind::Closed, moved));
    const QString linked = sub + QStringLiteral("/link.pdf");
    ASSERT_EQ(::symlink(NativePath(moved).constData(), NativePath(linked).constData()), 0);
    const QString hardLinked = sub + QStringLiteral("/hard.pdf");
    ASSERT_EQ(::link(NativePath(moved).constData(), NativePath(hardLinked).constData()), 0);
    // The hard link is made last, so waiting for it also lets the event of the symbolic link come
    // in.
    events = EventsUntil(watcher, Kind::Appeared, hardLinked);
    EXPECT_EQ(For(events, linked), Only(Kind::Appeared, linked));
    EXPECT_EQ(For(events, hardLinked), Only(Kind::Appeared, hardLinked));
    QFile::remove(moved);
    EXPECT_TRUE(
        EventsUntil(watcher, Kind::Removed, moved).contains(TChangeEvent{Kind::Removed, moved}));
}

TEST_F(ChangeWatcherTest, AnUnnamedFileLinkedInIsMadeWithNoWriteOrCloseUnderItsName) {
    // O_TMPFILE takes a folder and opens a file in it that has no name yet. The descriptor must
    // stay open until linkat, or the file is gone.
    const int fd = ::open(NativePath(sub).constData(), O_TMPFILE | O_WRONLY, 0644);
    if (fd < 0)
        GTEST_SKIP() << "no O_TMPFILE here";
    ASSERT_EQ(::write(fd, "inteiro", 7), 7);
    const QString linked = sub + QStringLiteral("/atomico.pdf");
    const QByteArray self = "/proc/self/fd/" + QByteArray::number(fd);
    // The entry under /proc/self/fd is itself a symbolic link. Without AT_SYMLINK_FOLLOW the call
    // would try to link that entry instead of the open file.
    ASSERT_EQ(::linkat(AT_FDCWD, self.constData(), AT_FDCWD, NativePath(linked).constData(),
                       AT_SYMLINK_FOLLOW),
              0);
    ::close(fd);
    // Its writes and close are reported, if at all, under the unnamed file's own name.
    const QString after = sub + QStringLiteral("/depois.pdf");
    // This file marks the end of the wait: it is made after the link, so once its close is seen,
    // events for the link should have come too.
    QFile marker(after);
    ASSERT_TRUE(marker.open(QIODevice::WriteOnly));
    marker.close();
    const auto events = EventsUntil(watcher, Kind::Closed, after);
    EXPECT_EQ(For(events, linked), Only(Kind::Created, linked));
}

TEST_F(ChangeWatcherTest, NamesKeepTheirBytesAndLineBreaks) {
    // The byte e9 alone is not valid UTF-8, and the second name holds a carriage return and a line
    // feed. The file is opened by the converted path, so a lossy conversion would already change
    // the name on disk.
    for (const QByteArray& name : {QByteArray("caf\xe9.pdf"), QByteArray("a\r\nb.pdf")}) {
        const QString path = PathFromNative(NativePath(dir.path()) + '/' + name);
        const int fd = ::open(NativePath(path).constData(), O_WRONLY | O_CREAT, 0644);
        ASSERT_GE(fd, 0);
        ::close(fd);
        EXPECT_TRUE(
            EventsUntil(watcher, Kind::Closed, path).contains(TChangeEvent{Kind::Closed, path}))
            << name.toStdString();
    }
}

#endif

TEST_F(ChangeWatcherTest, ANewFolderIsWatchedAtOnceAndAFolderNoLongerListedIsLetGo) {
    // Balcao, where the new folder is made, was there before the watch.
    ZORVO_SKIP_UNDER_WINE("ReadDirectoryChangesW reporting from subfolders made before the watch");
#ifndef Q_OS_WIN
    // Each folder is named as it begins to be watched: what it held before came with no event.
    EXPECT_EQ(watcher.TakeEvents(),
              QList<TChangeEvent>({{Kind::FolderAdded, dir.path()}, {Kind::FolderAdded, sub}}));
#endif
    const QString lote = sub + QStringLiteral("/Lote");
    ASSERT_TRUE(QDir().mkdir(lote));
    EXPECT_TRUE(EventsUntil(watcher, Kind::FolderAdded, lote)
                    .contains(TChangeEvent{Kind::FolderAdded, lote}));
    // Root, Balcao and Lote: the third watch was added by the watcher itself, without another call
    // to Watch.
    EXPECT_EQ(watcher.WatchedFolderCount(), WatchesFor(3));
    const QString file = lote + QStringLiteral("/l.pdf");
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    EXPECT_TRUE(
        EventsUntil(watcher, Kind::Closed, file).contains(TChangeEvent{Kind::Closed, file}));

    // The next scan no longer lists Balcao and its subfolder (moved out of the tree).
    ASSERT_EQ(watcher.Watch(dir.path(), {dir.path()}), QString());
    EXPECT_EQ(watcher.WatchedFolderCount(), WatchesFor(1));
    QFile g(sub + QStringLiteral("/late.pdf"));
    ASSERT_TRUE(g.open(QIODevice::WriteOnly));
    g.close();
    // That an event stays away cannot be polled for, hence a fixed wait.
    std::this_thread::sleep_for(100ms);
    const auto letGo = watcher.TakeEvents();
    EXPECT_TRUE(For(letGo, g.fileName()).isEmpty());
#ifndef Q_OS_WIN
    EXPECT_EQ(For(letGo, sub), Only(Kind::Unwatched, sub));
    // Lote was never in a list given to Watch, yet its end is named like that of a listed folder.
    EXPECT_EQ(For(letGo, lote), Only(Kind::Unwatched, lote));
    // Listed again: watched anew, and named so.
    ASSERT_EQ(watcher.Watch(dir.path(), {dir.path(), sub}), QString());
    // The root stayed watched throughout, so it isn't named again.
    EXPECT_EQ(watcher.TakeEvents(), Only(Kind::FolderAdded, sub));
#endif

    // An empty list lets go of everything.
    ASSERT_EQ(watcher.Watch(QString(), {}), QString());
    EXPECT_EQ(watcher.WatchedFolderCount(), WatchesFor(0));
}

TEST_F(ChangeWatcherTest, AFolderMovedAwayStopsReportingUnderItsOldPath) {
    ASSERT_TRUE(QDir().rename(sub, outside.filePath(QStringLiteral("Balcao"))));
    // Waits at most a second for the count to fall. Taking the events meanwhile keeps those of the
    // move itself, which may carry the old path, out of the last check.
    for (int i = 0; i < 100 && watcher.WatchedFolderCount() != WatchesFor(1); ++i) {
        watcher.TakeEvents();
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(watcher.WatchedFolderCount(), WatchesFor(1));
    // A system watch can follow a folder to its new place. If it were kept, this write would be
    // reported under the old path.
    outside.write(QStringLiteral("Balcao/b.pdf"), "B");
    std::this_thread::sleep_for(100ms);
    for (const TChangeEvent& event : watcher.TakeEvents())
        EXPECT_FALSE(event.path.startsWith(sub)) << event.path.toStdString();
}

#ifndef Q_OS_WIN
TEST_F(ChangeWatcherTest, AFolderThatGoesAwayIsNamedAsNoLongerWatched) {
    // Drops the events of the set-up, so that those collected next belong to the removal.
    watcher.TakeEvents();
    ASSERT_TRUE(QDir(sub).removeRecursively());
    EXPECT_TRUE(
        EventsUntil(watcher, Kind::Unwatched, sub).contains(TChangeEvent{Kind::Unwatched, sub}));
    EXPECT_EQ(watcher.WatchedFolderCount(), 1);
}
#endif

#ifndef Q_OS_WIN
// Watches are counted per folder, against the system's limit; not on Windows.
TEST(ChangeWatcher, ReportsTheLimitAndWatchesWhatFitsUntilItIsLifted) {
    TempDir dir;
    for (const char* name : {"a", "b", "c"})
        QDir().mkpath(dir.filePath(QString::fromLatin1(name)));
    const QStringList folders = {dir.path(), dir.filePath(QStringLiteral("a")),
                                 dir.filePath(QStringLiteral("b")),
                                 dir.filePath(QStringLiteral("c"))};
    TChangeWatcher watcher;
    // With room for two of the four folders, Watch returns the limit's message but keeps the two
    // watches it could take. Below, -1 lifts the limit, and the same list then adds the other two.
    watcher.SetWatchLimit(2);
    EXPECT_EQ(watcher.Watch(dir.path(), folders),
              QStringLiteral("limite de pastas observadas do sistema atingido"));
    EXPECT_EQ(watcher.WatchedFolderCount(), 2);
    watcher.SetWatchLimit(-1);
    EXPECT_EQ(watcher.Watch(dir.path(), folders), QString());
    EXPECT_EQ(watcher.WatchedFolderCount(), 4);
    // A folder that vanished since the scan is no failure.
    EXPECT_EQ(watcher.Watch(dir.path(), folders + QStringList{dir.filePath(QStringLiteral("x"))}),
              QString());
}
#endif

} // namespace
