#include "monitor/UWriteTracker.h"

#include "platform/UNativeFile.h"
#include "platform/UPathRules.h"

#include <algorithm>
#include <utility>

namespace {

// Beyond this many files in the works the watcher's word is dropped and every file waits by its
// looks alone: the bookkeeping stays small whatever happens in the tree.
constexpr qsizetype kMaxTrackedFiles = 100000;

} // namespace

TWriteTracker::TWriteTracker(bool reportsClose, HeldForWriting heldForWriting, Clock clock)
    : m_reportsClose(reportsClose), m_heldForWriting(std::move(heldForWriting)),
      m_clock(std::move(clock)) {}

qint64 TWriteTracker::SteadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void TWriteTracker::Note(const TChangeEvent& event) {
    using Kind = TChangeEvent::Kind;
    switch (event.kind) {
    case Kind::Created:
    case Kind::Written:
    case Kind::Closed:
        if (m_states.size() >= kMaxTrackedFiles && !m_states.contains(event.path))
            ForgetWatcher();
        m_states.insert(event.path, event.kind == Kind::Created   ? State::Created
                                    : event.kind == Kind::Written ? State::Writing
                                                                  : State::Closed);
        break;
    case Kind::Appeared:
    case Kind::Removed:
        m_states.remove(event.path);
        break;
    case Kind::Overflow:
        ForgetWatcher();
        break;
    case Kind::FolderAdded:
    case Kind::Unwatched:
        // Events of its files were missed, or will be: a close that is never reported must not
        // be waited for.
        ForgetFolder(event.path);
        break;
    }
}

void TWriteTracker::ForgetWatcher() {
    m_states.clear();
}

void TWriteTracker::ForgetFolder(const QString& folder) {
    const PathStyle style = NativePathStyle();
    m_states.removeIf([&](auto it) {
        const QString& path = it.key();
        return path.startsWith(folder) &&
               JoinPath(folder, FileNamePart(path, style), style) == path;
    });
}

void TWriteTracker::ScanStarts() {
    m_nextLookMs.reset();
    // Looks at files that the last tick did not ask about (gone, sent, or not reached) are
    // dropped: a file seen again starts its quiet time afresh.
    m_looks.removeIf([](auto it) { return !it->current; });
    for (Look& look : m_looks)
        look.current = false;
    // Files gone without a word (their folder was not watched) leave no trace behind.
    m_states.removeIf([](auto it) { return !NativeFileStamp(it.key()).exists(); });
}

bool TWriteTracker::Ready(const QString& path, const TFileStamp& stamp, const TFileId& id) {
    const auto state = m_states.find(path);
    if (state == m_states.end())
        return ByLooks(path, stamp, id);
    switch (*state) {
    case State::Closed:
        m_looks.remove(path);
        return true;
    case State::Created:
        // Made but never written under this name: either its content came whole through a link
        // and no close will follow, or its writer has not written yet. An empty one is the
        // latter, as far as anyone can tell; sent now, the writer's work would be lost with it.
        if (m_reportsClose)
            return stamp.size != 0 && ByLooks(path, stamp, id);
        [[fallthrough]];
    case State::Writing:
        if (m_reportsClose)
            return false;
        // No close will be told: a writer that lets go of the file between writes (or writes
        // from another machine) looks done whenever it pauses.
        return ByLooks(path, stamp, id);
    }
    return false;
}

bool TWriteTracker::ByLooks(const QString& path, const TFileStamp& stamp, const TFileId& id) {
    const qint64 nowMs = m_clock();
    const qint64 quietMs = qint64(quietAge.count());
    auto look = m_looks.find(path);
    if (look == m_looks.end() || look->stamp != stamp || look->id != id)
        look = m_looks.insert(path, Look{stamp, id, nowMs, true});
    look->current = true;
    qint64 due = look->sinceMs + quietMs;
    if (nowMs >= due) {
        // Looks say nothing of a writer that only paused, where the system can tell that it
        // still holds the file: its quiet time starts again.
        if (!m_heldForWriting(path))
            return true;
        look->sinceMs = nowMs;
        due = nowMs + quietMs;
    }
    m_nextLookMs = std::min(m_nextLookMs.value_or(due), due);
    return false;
}

void TWriteTracker::InUse(const QString& path, const TFileStamp& stamp, const TFileId& id) {
    // A close the watcher told may have been another writer's: the file is judged by its looks.
    m_states.remove(path);
    const qint64 nowMs = m_clock();
    m_looks.insert(path, Look{stamp, id, nowMs, true});
    const qint64 due = nowMs + qint64(quietAge.count());
    m_nextLookMs = std::min(m_nextLookMs.value_or(due), due);
}

std::optional<std::chrono::milliseconds> TWriteTracker::TakeNextLook() {
    const std::optional<qint64> due = std::exchange(m_nextLookMs, std::nullopt);
    if (!due)
        return std::nullopt;
    return std::chrono::milliseconds(std::max<qint64>(0, *due - m_clock()));
}
