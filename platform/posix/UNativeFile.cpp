/*
 * Wraps the system's file and process calls, turning errno into the small result types its callers
 * use. Paths pass through NativePath before they reach the system. Calls that ask what a path
 * leads to use stat and follow links, while those about the entry itself use lstat. Moves try the
 * strictest call first and fall back only where it is unsupported. The process part tells a
 * running process from a later one with the same number by comparing start times.
 */
#include "platform/UNativeFile.h"

#include "platform/UNativePath.h"
#include "util/UErrors.h"

#include <QFile>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

TFileStamp NativeFileStamp(const QString& path) {
    TFileId id;
    return NativeFileStamp(path, id);
}

// Follows links and accepts regular files only; for anything else both the stamp and id come back
// empty, since id is cleared before the look.
TFileStamp NativeFileStamp(const QString& path, TFileId& id) {
    id = {};
    struct stat st;
    if (::stat(NativePath(path).constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return {};
    id = {quint64(st.st_dev), quint64(st.st_ino), true};
    // Nanoseconds since the epoch: 5 s and 20 ns give 5000000020.
    return {qint64(st.st_size), qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

bool NativeRemoveFile(const QString& path) {
    // unlink never removes a folder, and removes a link rather than what it points at.
    return ::unlink(NativePath(path).constData()) == 0;
}

// Any failure of stat reads as Missing, so a link whose target is gone is Missing here although
// NativeIsLink sees it.
TNativeKind NativeKindOf(const QString& path) {
    struct stat st;
    if (::stat(NativePath(path).constData(), &st) != 0)
        return TNativeKind::Missing;
    if (S_ISDIR(st.st_mode))
        return TNativeKind::Folder;
    return S_ISREG(st.st_mode) ? TNativeKind::Regular : TNativeKind::Other;
}

bool NativeIsDir(const QString& path) {
    return NativeKindOf(path) == TNativeKind::Folder;
}

bool NativeExists(const QString& path) {
    return NativeKindOf(path) != TNativeKind::Missing;
}

bool HoldsStrayBytes(const QString& path) {
    return QFile::encodeName(path) != NativePath(path);
}

namespace {

// Sorts by code first, then looks at the source, because ENOENT alone may also mean that the
// target's folder is missing. The lstat changes errno, so callers must hand the code over by
// value.
TMoveFailure FailureOf(int code, const QByteArray& source) {
    switch (code) {
    case EBUSY:
    case ETXTBSY:
        return TMoveFailure::Busy;
    case EINVAL:
    case ENOSYS:
    case EOPNOTSUPP:
        return TMoveFailure::Unsupported;
    default:
        break;
    }
    struct stat st;
    if (::lstat(source.constData(), &st) != 0 && errno == ENOENT)
        return TMoveFailure::SourceGone;
    return TMoveFailure::Other;
}

// Fills error in every case and why only when the caller asked for it.
TMoveOutcome Failed(int code, const QByteArray& source, QString& error, TMoveFailure* why) {
    error = SystemErrorText(code);
    if (why)
        *why = FailureOf(code, source);
    return TMoveOutcome::Failed;
}

} // namespace

// Never replaces an existing target. The rename does this in one step; the fallback gives the file
// a second name and then removes the first, so for a moment both exist.
TMoveOutcome NativeMoveWithoutReplacing(const QString& from, const QString& to, QString& error,
                                        TMoveFailure* why) {
    const QByteArray source = NativePath(from);
    const QByteArray target = NativePath(to);
#ifdef RENAME_NOREPLACE
    if (::renameat2(AT_FDCWD, source.constData(), AT_FDCWD, target.constData(), RENAME_NOREPLACE) ==
        0)
        return TMoveOutcome::Moved;
    if (errno == EEXIST)
        return TMoveOutcome::TargetExists;
    // Only these two codes suggest that the flag or the call is unknown; any other is a real
    // failure, and linking is not tried.
    const bool tryLink = errno == EINVAL || errno == ENOSYS;
    if (!tryLink)
        return Failed(errno, source, error, why);
#endif
    // A file system without no-replace renames: link() refuses an existing name as well.
    if (::link(source.constData(), target.constData()) == 0) {
        ::unlink(source.constData());
        return TMoveOutcome::Moved;
    }
    if (errno == EEXIST)
        return TMoveOutcome::TargetExists;
    // Saved because Failed makes system calls of its own, and the code is needed again below.
    const int code = errno;
    TMoveOutcome outcome = Failed(code, source, error, why);
    // Neither way refuses to replace there.
    if (why && *why == TMoveFailure::Other && (code == EPERM || code == EXDEV || code == EMLINK))
        *why = TMoveFailure::Unsupported;
    return outcome;
}

// Unlike the move above, this replaces an existing target file.
bool NativeRename(const QString& from, const QString& to, QString& error, TMoveFailure* why) {
    const QByteArray source = NativePath(from);
    if (::rename(source.constData(), NativePath(to).constData()) == 0)
        return true;
    Failed(errno, source, error, why);
    return false;
}

bool NativeMakeHiddenFolder(const QString& path) {
    // Its name begins with a dot: hidden by custom.
    const QByteArray native = NativePath(path);
    if (::mkdir(native.constData(), 0777) == 0)
        return true;
    struct stat st;
    // errno is tested before stat can change it. A folder already there counts as success, also
    // through a link; a file of that name does not.
    return errno == EEXIST && ::stat(native.constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool NativeRemoveEmptyFolder(const QString& path) {
    return ::rmdir(NativePath(path).constData()) == 0;
}

TMakeFolder NativeMakeFolder(const QString& path, bool) {
    // Hidden by its name's dot, where that is the custom.
    if (::mkdir(NativePath(path).constData(), 0777) == 0)
        return TMakeFolder::Made;
    switch (errno) {
    // Says only that the name is taken, not that a folder holds it.
    case EEXIST:
        return TMakeFolder::Exists;
    case ENOENT:
        return TMakeFolder::ParentMissing;
    default:
        return TMakeFolder::Failed;
    }
}

bool NativeIsLink(const QString& path) {
    struct stat st;
    return ::lstat(NativePath(path).constData(), &st) == 0 && S_ISLNK(st.st_mode);
}

// The time of a link itself, not of its target; no value means failure, so a time of 0 stays
// distinct.
std::optional<qint64> NativeModifiedNs(const QString& path) {
    struct stat st;
    if (::lstat(NativePath(path).constData(), &st) != 0)
        return std::nullopt;
    return qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

bool NativeWriteFile(const QString& path, const QByteArray& bytes) {
    // Empties an existing file or makes a new one; a link as the last part of the path makes the
    // open fail.
    const int fd = ::open(NativePath(path).constData(),
                          O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0)
        return false;
    bool written = ::write(fd, bytes.constData(), size_t(bytes.size())) == bytes.size();
    // close comes first in the expression so that it runs even after a failed write. Its own error
    // counts too, as some file systems report a failed write only then.
    written = ::close(fd) == 0 && written;
    return written;
}

qint64 NativeProcessId() {
    return qint64(::getpid());
}

namespace {

// The process's start in clock ticks since the machine's boot: the 22nd field of its stat line,
// counted after the name in parentheses (which may hold spaces).
std::optional<quint64> StartTicks(qint64 pid, bool& gone) {
    gone = false;
    struct stat st;
    if (::stat(QByteArray("/proc/" + QByteArray::number(pid)).constData(), &st) != 0) {
        // Where /proc is there, a process missing from it is gone.
        gone = errno == ENOENT && ::stat("/proc/self", &st) == 0;
        return std::nullopt;
    }
    QFile file(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray line = file.readAll();
    // The last parenthesis, since the name may hold one: in "7 (a) b) S 1" the fields must start
    // at S, two bytes after it.
    const qsizetype close = line.lastIndexOf(')');
    if (close < 0)
        return std::nullopt;
    const QList<QByteArray> fields = line.mid(close + 2).split(' ');
    // Fields from the 3rd (state) on; the start is the 22nd.
    constexpr int kStartField = 22 - 3;
    bool ok = false;
    // S, the 3rd field, has index 0, so the 22nd has index 19. A line that is too short yields an
    // empty value, which fails to convert.
    const quint64 ticks = fields.value(kStartField).toULongLong(&ok);
    return ok ? std::optional<quint64>(ticks) : std::nullopt;
}

} // namespace

// 0 stands for an unknown start, and NativeRunState reads it that way.
quint64 NativeProcessStart(qint64 pid) {
    bool gone = false;
    return StartTicks(pid, gone).value_or(0);
}

TRunState NativeRunState(qint64 pid, quint64 started) {
    // To kill, zero and negative numbers mean groups of processes, not one.
    if (pid <= 0)
        return TRunState::Unknown;
    bool gone = false;
    const std::optional<quint64> ticks = StartTicks(pid, gone);
    // A different start means the number was given to a new process: recorded 500, found 900 is
    // Gone. Without a recorded start, any process with this number counts as alive.
    if (ticks)
        return started != 0 && *ticks != started ? TRunState::Gone : TRunState::Lives;
    if (gone)
        return TRunState::Gone;
    // Signal 0 sends nothing and only checks; EPERM still proves that a process exists. With a
    // recorded start that can't be compared, it may be another process, hence Unknown.
    if (::kill(pid_t(pid), 0) == 0 || errno == EPERM)
        return started == 0 ? TRunState::Lives : TRunState::Unknown;
    return errno == ESRCH ? TRunState::Gone : TRunState::Unknown;
}
