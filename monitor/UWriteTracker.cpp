#include "monitor/UWriteTracker.h"

#include "platform/UNativeFile.h"
#include "platform/UPathRules.h"

#include <QDateTime>

#include <algorithm>
#include <utility>

namespace {

// Beyond this many files in the works the watcher's word is dropped and every file waits by its
// looks alone: the bookkeeping stays small whatever happens in the tree.
constexpr qsizetype kMaxTrackedFiles = 100000;

} // namespace

TWriteTracker::TWriteTracker(bool reportsClose, HeldForWriting heldForWriting)
    : m_reportsClose(reportsClose), m_heldForWriting(std::move(heldForWriting)) {}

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
    m_previousLooks = std::exchange(m_looks, {});
    m_nextLookMs.reset();
    // Files gone without a word (their folder was not watched) leave no trace behind.
    m_states.removeIf([](auto it) { return !NativeFileStamp(it.key()).exists(); });
}

bool TWriteTracker::Ready(const QString& path, const TFileStamp& stamp) {
    const auto state = m_states.find(path);
    if (state == m_states.end())
        return ByLooks(path, stamp, false);
    switch (*state) {
    case State::Closed:
        return true;
    case State::Created:
        // Made but never written under this name: either its content came whole through a link
        // and no close will follow, or its writer has not written yet. An empty one is the
        // latter, as far as anyone can tell; sent now, the writer's work would be lost with it.
        if (m_reportsClose)
            return stamp.size != 0 && ByLooks(path, stamp, true);
        [[fallthrough]];
    case State::Writing:
        if (m_reportsClose || m_heldForWriting(path))
            return false;
        *state = State::Closed;
        return true;
    }
    return false;
}

bool TWriteTracker::ByLooks(const QString& path, const TFileStamp& stamp, bool seenMade) {
    const qint64 nowMs = QDateTime::currentMSecsSinceEpoch();
    const qint64 quietMs = qint64(quietAge.count());
    const auto previous = m_previousLooks.constFind(path);
    // A time ahead of the clock (a share's clock, a touch -d) is no proof of an old file either.
    const bool looksFinished = stamp.modifiedNs <= (nowMs - quietMs) * 1000000 ||
                               (previous != m_previousLooks.cend() && *previous == stamp);
    // Looks say nothing of a writer that only paused, where the system can tell that it still
    // holds the file.
    const bool held = looksFinished && m_heldForWriting(path);
    if (looksFinished && !held)
        return true;
    m_looks.insert(path, stamp);
    // A file seen made since its folder is watched has every later write reported, so the next
    // look may come at once; any other waits until its time is quietAge old, or quietAge more
    // when its writer holds it.
    const qint64 due = held       ? nowMs + quietMs
                       : seenMade ? nowMs
                                  : std::min(stamp.modifiedNs / 1000000 + quietMs, nowMs + quietMs);
    m_nextLookMs = std::min(m_nextLookMs.value_or(due), due);
    return false;
}

std::optional<std::chrono::milliseconds> TWriteTracker::TakeNextLook() {
    const std::optional<qint64> due = std::exchange(m_nextLookMs, std::nullopt);
    if (!due)
        return std::nullopt;
    return std::chrono::milliseconds(
        std::max<qint64>(0, *due - QDateTime::currentMSecsSinceEpoch()));
}
