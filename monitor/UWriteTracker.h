#pragma once

#include "monitor/UFileReadiness.h"
#include "platform/UChangeWatcher.h"
#include "platform/UNativeFile.h"

#include <QHash>
#include <QString>

#include <chrono>
#include <functional>
#include <optional>

// Decides when a found file is finished and may be sent. A file that the watcher saw being
// written waits for its writer to close it. Any other file can only be judged by its looks: it is
// finished once its size, modification time and identity have stayed the same across looks at
// least quietAge apart by this program's own clock, and nobody holds it open for writing where the
// system can tell. The file's own time stamps prove nothing: a share's clock may differ, and a
// writer may pause longer than any age. That covers files found by a scan alone (a share written
// by another machine, folders not watched yet, lost events), a name made whole (O_TMPFILE linked
// in, a link) that brings no close, and files written where the system reports no close. Only an
// empty new name waits for its writer's first write or close.
class TWriteTracker : public IFileReadiness {
public:
    using HeldForWriting = std::function<bool(const QString& path)>;
    // Milliseconds on a clock that never jumps.
    using Clock = std::function<qint64()>;

    // reportsClose: the watcher's events include every writer's close.
    explicit TWriteTracker(bool reportsClose = TChangeWatcher::ReportsClose(),
                           HeldForWriting heldForWriting = NativeHeldForWriting,
                           Clock clock = SteadyMs);

    std::chrono::milliseconds quietAge{2000};

    void Note(const TChangeEvent& event);
    // Forgets everything the watcher said: its events were lost, or it stopped watching.
    void ForgetWatcher();

    void ScanStarts() override;
    bool Ready(const QString& path, const TFileStamp& stamp, const TFileId& id) override;
    // Its quiet time starts again, and the watcher's word on it no longer counts.
    void InUse(const QString& path, const TFileStamp& stamp, const TFileId& id) override;

    // How soon a file of the last scan that waits for a later look should have it (zero: as
    // soon as may be); nothing when none waits. Asking again gives nothing until the next scan.
    std::optional<std::chrono::milliseconds> TakeNextLook();

    static qint64 SteadyMs();

private:
    enum class State { Created, Writing, Closed };
    // A file as it was first seen unchanged, and when.
    struct Look {
        TFileStamp stamp;
        TFileId id;
        qint64 sinceMs = 0;
        // Asked about since the last scan began.
        bool current = true;
    };
    // Forgets what the watcher said about the files directly in folder.
    void ForgetFolder(const QString& folder);
    bool ByLooks(const QString& path, const TFileStamp& stamp, const TFileId& id);

    bool m_reportsClose;
    HeldForWriting m_heldForWriting;
    Clock m_clock;
    QHash<QString, State> m_states;
    QHash<QString, Look> m_looks;
    // When the earliest of this scan's waiting files is due for its next look (clock ms).
    std::optional<qint64> m_nextLookMs;
};
