#pragma once

#include "monitor/UFolderMonitor.h"
#include "platform/UChangeWatcher.h"

#include <QHash>
#include <QString>

#include <chrono>
#include <functional>
#include <optional>

// Decides when a found file is finished and may be sent. A file that the watcher saw being
// written waits for its writer to close it (or, where the system does not say, until nobody holds
// it open for writing). A file it knows nothing about is finished when its modification time lies
// at least quietAge in the past, or when it kept its size and time from one look to the next, and
// nobody holds it open for writing where the system can tell. A
// new name that the watcher saw made but never written or closed is judged by its looks too: an
// unnamed file linked in whole (O_TMPFILE) or a link brings no close under that name. Only an
// empty one waits for its writer's first write or close.
class TWriteTracker : public IFileReadiness {
public:
    using HeldForWriting = std::function<bool(const QString& path)>;

    // reportsClose: the watcher's events include every writer's close.
    explicit TWriteTracker(bool reportsClose = TChangeWatcher::ReportsClose(),
                           HeldForWriting heldForWriting = NativeHeldForWriting);

    std::chrono::milliseconds quietAge{2000};

    void Note(const TChangeEvent& event);
    // Forgets everything the watcher said: its events were lost, or it stopped watching.
    void ForgetWatcher();

    void ScanStarts() override;
    bool Ready(const QString& path, const TFileStamp& stamp) override;

    // How soon a file of the last scan that waits for a second look should have it (zero: as
    // soon as may be); nothing when none waits. Asking again gives nothing until the next scan.
    std::optional<std::chrono::milliseconds> TakeNextLook();

private:
    enum class State { Created, Writing, Closed };
    // Forgets what the watcher said about the files directly in folder.
    void ForgetFolder(const QString& folder);
    bool ByLooks(const QString& path, const TFileStamp& stamp, bool seenMade);

    bool m_reportsClose;
    HeldForWriting m_heldForWriting;
    QHash<QString, State> m_states;
    // Stamps of recent files without news from the watcher, at this scan and at the one before.
    QHash<QString, TFileStamp> m_looks;
    QHash<QString, TFileStamp> m_previousLooks;
    // When the earliest of this scan's waiting files is due for its second look (ms since epoch).
    std::optional<qint64> m_nextLookMs;
};
