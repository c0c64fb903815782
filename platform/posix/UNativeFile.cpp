#include "platform/UNativeFile.h"

#include "platform/UNativePath.h"
#include "util/UErrors.h"

#include <QFile>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

TFileStamp NativeFileStamp(const QString& path) {
    TFileId id;
    return NativeFileStamp(path, id);
}

TFileStamp NativeFileStamp(const QString& path, TFileId& id) {
    id = {};
    struct stat st;
    if (::stat(NativePath(path).constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return {};
    id = {quint64(st.st_dev), quint64(st.st_ino), true};
    return {qint64(st.st_size), qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

bool NativeRemoveFile(const QString& path) {
    // unlink never removes a folder, and removes a link rather than what it points at.
    return ::unlink(NativePath(path).constData()) == 0;
}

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

TMoveOutcome NativeMoveWithoutReplacing(const QString& from, const QString& to, QString& error) {
    const QByteArray source = NativePath(from);
    const QByteArray target = NativePath(to);
#ifdef RENAME_NOREPLACE
    if (::renameat2(AT_FDCWD, source.constData(), AT_FDCWD, target.constData(), RENAME_NOREPLACE) ==
        0)
        return TMoveOutcome::Moved;
    if (errno == EEXIST)
        return TMoveOutcome::TargetExists;
    const bool tryLink = errno == EINVAL || errno == ENOSYS;
#else
    constexpr bool tryLink = true;
#endif
    // A file system without no-replace renames: link() refuses an existing name as well.
    if (tryLink) {
        if (::link(source.constData(), target.constData()) == 0) {
            ::unlink(source.constData());
            return TMoveOutcome::Moved;
        }
        if (errno == EEXIST)
            return TMoveOutcome::TargetExists;
    }
    error = SystemErrorText(errno);
    return TMoveOutcome::Failed;
}

bool NativeRename(const QString& from, const QString& to, QString& error) {
    if (::rename(NativePath(from).constData(), NativePath(to).constData()) == 0)
        return true;
    error = SystemErrorText(errno);
    return false;
}

bool NativeMakeHiddenFolder(const QString& path) {
    // Its name begins with a dot: hidden by custom.
    const QByteArray native = NativePath(path);
    if (::mkdir(native.constData(), 0777) == 0)
        return true;
    struct stat st;
    return errno == EEXIST && ::stat(native.constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool NativeRemoveEmptyFolder(const QString& path) {
    return ::rmdir(NativePath(path).constData()) == 0;
}
