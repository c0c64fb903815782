#include "monitor/UWriteTracker.h"

#include "platform/UNativeFile.h"

#include <QDateTime>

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
    case Kind::Written:
    case Kind::Closed:
        if (m_states.size() >= kMaxTrackedFiles && !m_states.contains(event.path))
            ForgetWatcher();
        m_states.insert(event.path, event.kind == Kind::Written ? State::Writing : State::Closed);
        break;
    case Kind::Appeared:
    case Kind::Removed:
        m_states.remove(event.path);
        break;
    case Kind::Overflow:
        ForgetWatcher();
        break;
    case Kind::FolderAdded:
        break;
    }
}

void TWriteTracker::ForgetWatcher() {
    m_states.clear();
}

void TWriteTracker::ScanStarts() {
    m_previousLooks = std::exchange(m_looks, {});
    // Files gone without a word (their folder was not watched) leave no trace behind.
    m_states.removeIf([](auto it) { return !NativeFileStamp(it.key()).exists(); });
}

bool TWriteTracker::Ready(const QString& path, const TFileStamp& stamp) {
    const auto state = m_states.find(path);
    if (state != m_states.end()) {
        if (*state == State::Closed)
            return true;
        if (m_reportsClose || m_heldForWriting(path))
            return false;
        *state = State::Closed;
        return true;
    }
    const qint64 nowNs = QDateTime::currentMSecsSinceEpoch() * 1000000;
    const qint64 quietNs = qint64(quietAge.count()) * 1000000;
    // A time ahead of the clock (a share's clock, a touch -d) is no proof of an old file either.
    if (stamp.modifiedNs <= nowNs - quietNs)
        return true;
    const auto previous = m_previousLooks.constFind(path);
    if (previous != m_previousLooks.cend() && *previous == stamp)
        return true;
    m_looks.insert(path, stamp);
    return false;
}
