/*
 * Examines and changes files and folders through Windows, and tells whether a process still runs.
 * For stamps, kinds, existence and removal, paths that NeedsOtherSpelling picks out go to the
 * system in SystemPath's spelling, and the rest go through Qt. Moves, folder creation and writes
 * use the system spelling for each path. Failures come back as return values, some with the
 * system's text and a reason.
 */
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

// A folder, a device or a path that cannot be read gives the empty stamp, which callers take for a
// missing file.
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
    // Cut to whole milliseconds before scaling to nanoseconds, so that it agrees with the Qt
    // branch: 12345 steps of 100 ns are 1.2345 ms, which becomes 1 and then 1000000 ns.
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

// The identity is extra: id is cleared first and its last field is true only if the volume serial
// and file index were read. A caller can get a valid stamp without an identity.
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

// Both branches first check for a regular file, so a folder or a missing path answers false.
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

namespace {

QString ErrorText(DWORD code) {
    return QString::fromStdString(std::system_category().message(static_cast<int>(code)));
}

// Codes that name the cause are decided directly. For the rest the source is looked up again, and
// only a definite "not found" makes it SourceGone; an access error there gives Other, since the
// file may still exist.
TMoveFailure FailureOf(DWORD code, const QString& source) {
    switch (code) {
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
        return TMoveFailure::Busy;
    case ERROR_NOT_SUPPORTED:
    case ERROR_INVALID_FUNCTION:
        return TMoveFailure::Unsupported;
    default:
        break;
    }
    const std::wstring spelled = SystemPath(source);
    if (::GetFileAttributesW(spelled.c_str()) == INVALID_FILE_ATTRIBUTES &&
        (::GetLastError() == ERROR_FILE_NOT_FOUND || ::GetLastError() == ERROR_PATH_NOT_FOUND))
        return TMoveFailure::SourceGone;
    return TMoveFailure::Other;
}

// With a null why the second lookup is skipped. The code comes in as a value because that lookup
// can overwrite the thread's last error.
void NoteFailure(DWORD code, const QString& source, QString& error, TMoveFailure* why) {
    error = ErrorText(code);
    if (why)
        *why = FailureOf(code, source);
}

} // namespace

TMoveOutcome NativeMoveWithoutReplacing(const QString& from, const QString& to, QString& error,
                                        TMoveFailure* why) {
    // Without MOVEFILE_REPLACE_EXISTING an existing target is refused, atomically.
    if (::MoveFileExW(SystemPath(from).c_str(), SystemPath(to).c_str(), 0))
        return TMoveOutcome::Moved;
    // An existing target is an outcome of its own and leaves error and why untouched. Moving a
    // file to another volume fails, since MOVEFILE_COPY_ALLOWED is not given, with why set to
    // Other while the source exists.
    const DWORD code = ::GetLastError();
    if (code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS)
        return TMoveOutcome::TargetExists;
    NoteFailure(code, from, error, why);
    return TMoveOutcome::Failed;
}

bool NativeRename(const QString& from, const QString& to, QString& error, TMoveFailure* why) {
    if (::MoveFileExW(SystemPath(from).c_str(), SystemPath(to).c_str(), MOVEFILE_REPLACE_EXISTING))
        return true;
    NoteFailure(::GetLastError(), from, error, why);
    return false;
}

// A folder that is already there is accepted, but a file of that name is not: CreateDirectoryW
// gives one code for both, so the attributes decide. Failing to hide the folder does not change
// the answer.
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

// RemoveDirectoryW refuses a folder that still holds something, so no contents are lost.
bool NativeRemoveEmptyFolder(const QString& path) {
    return ::RemoveDirectoryW(SystemPath(path).c_str()) != 0;
}

// Exists can also mean a file of that name, as the system gives one code for both. Only a folder
// made by this call is hidden; an existing one is left as it is.
TMakeFolder NativeMakeFolder(const QString& path, bool hidden) {
    const std::wstring wide = SystemPath(path);
    if (!::CreateDirectoryW(wide.c_str(), nullptr)) {
        switch (::GetLastError()) {
        case ERROR_ALREADY_EXISTS:
            return TMakeFolder::Exists;
        case ERROR_PATH_NOT_FOUND:
            return TMakeFolder::ParentMissing;
        default:
            return TMakeFolder::Failed;
        }
    }
    if (hidden) {
        const DWORD attributes = ::GetFileAttributesW(wide.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES)
            ::SetFileAttributesW(wide.c_str(), attributes | FILE_ATTRIBUTE_HIDDEN);
    }
    return TMakeFolder::Made;
}

// Any reparse point counts, so a junction answers true like a symbolic link.
bool NativeIsLink(const QString& path) {
    const DWORD attributes = ::GetFileAttributesW(SystemPath(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

// Works for folders too and keeps the 100 ns precision: 12345 steps past 1970 give 1234500 ns here
// but 1000000 in a stamp, so the two must not be compared.
std::optional<qint64> NativeModifiedNs(const QString& path) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!AttributesOf(path, data))
        return std::nullopt;
    constexpr qint64 kEpochIn100ns = 116444736000000000;
    const qint64 ticks = qint64((quint64(data.ftLastWriteTime.dwHighDateTime) << 32) |
                                data.ftLastWriteTime.dwLowDateTime);
    return (ticks - kEpochIn100ns) * 100;
}

// Old contents are overwritten from the start, and SetEndOfFile cuts off the rest: 5 bytes written
// over 12 leave the position at 5, and the file ends there. A link at the path is opened itself,
// not followed. Meanwhile others may read or delete the file but not write to it.
bool NativeWriteFile(const QString& path, const QByteArray& bytes) {
    // OPEN_ALWAYS: CREATE_ALWAYS refuses a hidden file unless asked to make one hidden.
    const THandle file(::CreateFileW(
        SystemPath(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
        OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!file)
        return false;
    DWORD written = 0;
    return ::WriteFile(file.get(), bytes.constData(), DWORD(bytes.size()), &written, nullptr) &&
           written == DWORD(bytes.size()) && ::SetEndOfFile(file.get());
}

qint64 NativeProcessId() {
    return qint64(::GetCurrentProcessId());
}

namespace {

std::optional<quint64> CreationOf(HANDLE process) {
    FILETIME created{}, exited{}, kernel{}, user{};
    if (!::GetProcessTimes(process, &created, &exited, &kernel, &user))
        return std::nullopt;
    return (quint64(created.dwHighDateTime) << 32) | created.dwLowDateTime;
}

} // namespace

// The creation time tells apart two processes that were given the same id. 0 means unknown, and
// NativeRunState skips the comparison for it.
quint64 NativeProcessStart(qint64 pid) {
    const HANDLE process =
        ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
    if (!process)
        return 0;
    const quint64 start = CreationOf(process).value_or(0);
    ::CloseHandle(process);
    return start;
}

TRunState NativeRunState(qint64 pid, quint64 started) {
    if (pid <= 0)
        return TRunState::Unknown;
    const HANDLE process =
        ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
    // ERROR_INVALID_PARAMETER means that no process has this id. Other errors, such as denied
    // access, prove nothing.
    if (!process)
        return ::GetLastError() == ERROR_INVALID_PARAMETER ? TRunState::Gone : TRunState::Unknown;
    DWORD exitCode = 0;
    // An exited process can still be opened while someone holds a handle to it, so the exit code
    // is checked too. A different creation time means the id now belongs to another process.
    const bool running = ::GetExitCodeProcess(process, &exitCode) && exitCode == STILL_ACTIVE;
    const std::optional<quint64> start = CreationOf(process);
    ::CloseHandle(process);
    if (!running || (start && started != 0 && *start != started))
        return TRunState::Gone;
    return TRunState::Lives;
}
