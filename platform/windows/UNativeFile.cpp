#include "platform/UNativeFile.h"

#include "platform/windows/UWindowsFiles.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>

#include <system_error>

TFileStamp NativeFileStamp(const QString& path) {
    const QFileInfo info(path);
    if (!info.exists() || !info.isFile())
        return {};
    return {info.size(), info.lastModified().toMSecsSinceEpoch() * 1000000};
}

TFileStamp NativeFileStamp(const QString& path, TFileId& id) {
    id = {};
    const TFileStamp stamp = NativeFileStamp(path);
    if (!stamp.exists())
        return stamp;
    // No access asked for: only the file's identity is read, and every share mode is allowed.
    const THandle handle(::CreateFileW(
        WidePath(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    BY_HANDLE_FILE_INFORMATION info{};
    if (handle && ::GetFileInformationByHandle(handle.get(), &info))
        id = {quint64(info.dwVolumeSerialNumber),
              (quint64(info.nFileIndexHigh) << 32) | quint64(info.nFileIndexLow), true};
    return stamp;
}

bool NativeRemoveFile(const QString& path) {
    return QFileInfo(path).isFile() && QFile::remove(path);
}

TNativeKind NativeKindOf(const QString& path) {
    const QFileInfo info(path);
    if (!info.exists())
        return TNativeKind::Missing;
    if (info.isDir())
        return TNativeKind::Folder;
    return info.isFile() ? TNativeKind::Regular : TNativeKind::Other;
}

bool NativeIsDir(const QString& path) {
    return QFileInfo(path).isDir();
}

bool NativeExists(const QString& path) {
    return QFileInfo::exists(path);
}

bool HoldsStrayBytes(const QString&) {
    // Windows names are UTF-16 text: nothing is escaped.
    return false;
}

TMoveOutcome NativeMoveWithoutReplacing(const QString& from, const QString& to, QString& error) {
    // Without MOVEFILE_REPLACE_EXISTING an existing target is refused, atomically.
    if (::MoveFileExW(WidePath(from).c_str(), WidePath(to).c_str(), 0))
        return TMoveOutcome::Moved;
    const DWORD code = ::GetLastError();
    if (code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS)
        return TMoveOutcome::TargetExists;
    error = QString::fromStdString(std::system_category().message(static_cast<int>(code)));
    return TMoveOutcome::Failed;
}

bool NativeRename(const QString& from, const QString& to, QString& error) {
    if (::MoveFileExW(WidePath(from).c_str(), WidePath(to).c_str(), MOVEFILE_REPLACE_EXISTING))
        return true;
    error = QString::fromStdString(std::system_category().message(int(::GetLastError())));
    return false;
}

bool NativeMakeHiddenFolder(const QString& path) {
    const std::wstring wide = WidePath(path);
    if (!::CreateDirectoryW(wide.c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS)
        return false;
    const DWORD attributes = ::GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY))
        return false;
    if (!(attributes & FILE_ATTRIBUTE_HIDDEN))
        ::SetFileAttributesW(wide.c_str(), attributes | FILE_ATTRIBUTE_HIDDEN);
    return true;
}

bool NativeRemoveEmptyFolder(const QString& path) {
    return ::RemoveDirectoryW(WidePath(path).c_str()) != 0;
}
