#include "platform/UNativeFile.h"

#include "platform/windows/UWindowsFiles.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>

#include <system_error>

namespace {

// What the system says of a path that only another spelling reaches (UWindowsFiles.h): Qt's
// file classes take the plain path, which leads to a device or nowhere.
bool AttributesOf(const QString& path, WIN32_FILE_ATTRIBUTE_DATA& data) {
    const std::wstring spelled = SystemPath(path);
    return !spelled.empty() &&
           ::GetFileAttributesExW(spelled.c_str(), GetFileExInfoStandard, &data);
}

bool IsFolder(const WIN32_FILE_ATTRIBUTE_DATA& data) {
    return data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY;
}

TFileStamp SpelledStamp(const QString& path) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!AttributesOf(path, data) || IsFolder(data) ||
        (data.dwFileAttributes & FILE_ATTRIBUTE_DEVICE))
        return {};
    // As Qt gives it for other names: milliseconds since 1970.
    constexpr qint64 kEpochIn100ns = 116444736000000000;
    const qint64 ticks = qint64((quint64(data.ftLastWriteTime.dwHighDateTime) << 32) |
                                data.ftLastWriteTime.dwLowDateTime);
    const qint64 size = qint64((quint64(data.nFileSizeHigh) << 32) | data.nFileSizeLow);
    return {size, (ticks - kEpochIn100ns) / 10000 * 1000000};
}

} // namespace

TFileStamp NativeFileStamp(const QString& path) {
    if (NeedsOtherSpelling(path))
        return SpelledStamp(path);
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
        SystemPath(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    BY_HANDLE_FILE_INFORMATION info{};
    if (handle && ::GetFileInformationByHandle(handle.get(), &info))
        id = {quint64(info.dwVolumeSerialNumber),
              (quint64(info.nFileIndexHigh) << 32) | quint64(info.nFileIndexLow), true};
    return stamp;
}

bool NativeRemoveFile(const QString& path) {
    // The spelling that reached the file for sending removes it, never the device or another
    // file of a plain spelling.
    if (NeedsOtherSpelling(path))
        return SpelledStamp(path).exists() && ::DeleteFileW(SystemPath(path).c_str());
    return QFileInfo(path).isFile() && QFile::remove(path);
}

TNativeKind NativeKindOf(const QString& path) {
    if (NeedsOtherSpelling(path)) {
        WIN32_FILE_ATTRIBUTE_DATA data{};
        if (!AttributesOf(path, data))
            return TNativeKind::Missing;
        if (IsFolder(data))
            return TNativeKind::Folder;
        return data.dwFileAttributes & FILE_ATTRIBUTE_DEVICE ? TNativeKind::Other
                                                             : TNativeKind::Regular;
    }
    const QFileInfo info(path);
    if (!info.exists())
        return TNativeKind::Missing;
    if (info.isDir())
        return TNativeKind::Folder;
    return info.isFile() ? TNativeKind::Regular : TNativeKind::Other;
}

bool NativeIsDir(const QString& path) {
    return NativeKindOf(path) == TNativeKind::Folder;
}

bool NativeExists(const QString& path) {
    if (NeedsOtherSpelling(path))
        return NativeKindOf(path) != TNativeKind::Missing;
    return QFileInfo::exists(path);
}

bool HoldsStrayBytes(const QString&) {
    // Windows names are UTF-16 text: nothing is escaped.
    return false;
}

TMoveOutcome NativeMoveWithoutReplacing(const QString& from, const QString& to, QString& error) {
    // Without MOVEFILE_REPLACE_EXISTING an existing target is refused, atomically.
    if (::MoveFileExW(SystemPath(from).c_str(), SystemPath(to).c_str(), 0))
        return TMoveOutcome::Moved;
    const DWORD code = ::GetLastError();
    if (code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS)
        return TMoveOutcome::TargetExists;
    error = QString::fromStdString(std::system_category().message(static_cast<int>(code)));
    return TMoveOutcome::Failed;
}

bool NativeRename(const QString& from, const QString& to, QString& error) {
    if (::MoveFileExW(SystemPath(from).c_str(), SystemPath(to).c_str(), MOVEFILE_REPLACE_EXISTING))
        return true;
    error = QString::fromStdString(std::system_category().message(int(::GetLastError())));
    return false;
}

bool NativeMakeHiddenFolder(const QString& path) {
    const std::wstring wide = SystemPath(path);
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
    return ::RemoveDirectoryW(SystemPath(path).c_str()) != 0;
}
