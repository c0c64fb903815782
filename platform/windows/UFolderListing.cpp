#include "platform/UFolderListing.h"

#include "platform/windows/UWindowsFiles.h"

#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

// The longest path the extended-length form (\\?\) reaches.
constexpr size_t kMaxWidePath = 32767;

// Reparse tags that are not in every SDK's headers: WSL's special files, which Win32 cannot open
// as files.
constexpr DWORD kTagLxSymlink = 0xA000001D;
constexpr DWORD kTagAfUnix = 0x80000023;
constexpr DWORD kTagLxFifo = 0x80000024;
constexpr DWORD kTagLxChr = 0x80000025;
constexpr DWORD kTagLxBlk = 0x80000026;

class FindHandle {
public:
    explicit FindHandle(HANDLE h) : m_h(h) {}
    FindHandle(const FindHandle&) = delete;
    FindHandle& operator=(const FindHandle&) = delete;
    ~FindHandle() {
        if (m_h != INVALID_HANDLE_VALUE)
            ::FindClose(m_h);
    }
    HANDLE get() const { return m_h; }
    explicit operator bool() const { return m_h != INVALID_HANDLE_VALUE; }

private:
    HANDLE m_h;
};

// The extended-length form of a path (\\?\C:\... or \\?\UNC\server\share\...), which reaches
// folders beyond MAX_PATH; empty when the path cannot be made absolute.
std::wstring ExtendedPath(const QString& path) {
    const std::wstring native = WidePath(path);
    if (native.empty() || native.find(L'\0') != std::wstring::npos)
        return {};
    if (native.rfind(L"\\\\?\\", 0) == 0)
        return native;
    const DWORD needed = ::GetFullPathNameW(native.c_str(), 0, nullptr, nullptr);
    if (needed == 0)
        return {};
    std::wstring full(needed, L'\0');
    const DWORD written = ::GetFullPathNameW(native.c_str(), needed, full.data(), nullptr);
    if (written == 0 || written >= needed)
        return {};
    full.resize(written);
    if (full.rfind(L"\\\\.\\", 0) == 0)
        return {}; // a device, never a folder to walk
    if (full.rfind(L"\\\\", 0) == 0)
        return L"\\\\?\\UNC\\" + full.substr(2);
    return L"\\\\?\\" + full;
}

std::wstring ChildPath(const std::wstring& folder, QStringView name) {
    std::wstring path = folder;
    if (path.empty() || path.back() != L'\\')
        path += L'\\';
    path.append(reinterpret_cast<const wchar_t*>(name.utf16()), size_t(name.size()));
    return path;
}

HANDLE OpenForInformation(const std::wstring& path, bool followLinks) {
    // Backup semantics are what let CreateFileW open a folder at all.
    const DWORD flags =
        FILE_FLAG_BACKUP_SEMANTICS | (followLinks ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
    return ::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, flags, nullptr);
}

bool IdOf(HANDLE h, TFolderId& id) {
    FILE_ID_INFO info;
    if (::GetFileInformationByHandleEx(h, FileIdInfo, &info, sizeof info)) {
        id.volume = info.VolumeSerialNumber;
        static_assert(sizeof info.FileId.Identifier == 2 * sizeof(quint64));
        std::memcpy(&id.high, info.FileId.Identifier, sizeof id.high);
        std::memcpy(&id.low, info.FileId.Identifier + sizeof id.high, sizeof id.low);
        return true;
    }
    // File systems without 128-bit ids (FAT, some network shares).
    BY_HANDLE_FILE_INFORMATION basic;
    if (!::GetFileInformationByHandle(h, &basic))
        return false;
    id.volume = basic.dwVolumeSerialNumber;
    id.high = 0;
    id.low = (quint64(basic.nFileIndexHigh) << 32) | basic.nFileIndexLow;
    return true;
}

// Where an open file or folder really is, links resolved: \\?\C:\... or \\?\UNC\...
std::wstring FinalPath(HANDLE h) {
    const DWORD flags = FILE_NAME_NORMALIZED | VOLUME_NAME_DOS;
    const DWORD needed = ::GetFinalPathNameByHandleW(h, nullptr, 0, flags);
    if (needed == 0)
        return {};
    std::wstring path(needed, L'\0');
    const DWORD written = ::GetFinalPathNameByHandleW(h, path.data(), needed, flags);
    if (written == 0 || written >= needed)
        return {};
    path.resize(written);
    return path;
}

bool IsLink(const WIN32_FIND_DATAW& data) {
    if (!(data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
        return false;
    return data.dwReserved0 == IO_REPARSE_TAG_SYMLINK ||
           data.dwReserved0 == IO_REPARSE_TAG_MOUNT_POINT;
}

bool IsSpecial(const WIN32_FIND_DATAW& data) {
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DEVICE)
        return true;
    if (!(data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
        return false;
    const DWORD tag = data.dwReserved0;
    return tag == kTagLxSymlink || tag == kTagAfUnix || tag == kTagLxFifo || tag == kTagLxChr ||
           tag == kTagLxBlk;
}

TOpenFailure FailureOf(DWORD error) {
    if (error == ERROR_ACCESS_DENIED)
        return TOpenFailure::Denied;
    if (error == ERROR_FILENAME_EXCED_RANGE)
        return TOpenFailure::TooLong;
    return TOpenFailure::Gone;
}

struct Level {
    size_t nativeLength;  // of its extended-length path, held by the listing's path meanwhile
    std::wstring outside; // for a folder entered by a link: the listing's path before
    bool viaLink = false;
};

} // namespace

// Folders are listed by path, not by handle: the extended-length path of the deepest folder is
// grown and cut back as the walk goes down and up, and no folder is held open meanwhile.
struct TFolderListing::Impl {
    std::wstring rootFinal;
    std::wstring native;
    std::vector<Level> levels;
    // Opened by Open, not entered yet.
    THandle opened;
    std::wstring openedPath;
    bool openedViaLink = false;

    TWhere TargetWhere(HANDLE target) const {
        const std::wstring path = FinalPath(target);
        const std::wstring& root = rootFinal;
        if (path.empty() || root.empty())
            return TWhere::Unknown;
        if (path.size() < root.size())
            return TWhere::Outside;
        const int rootSize = int(root.size());
        if (::CompareStringOrdinal(path.data(), rootSize, root.data(), rootSize, TRUE) !=
            CSTR_EQUAL)
            return TWhere::Outside;
        if (path.size() == root.size() || root.back() == L'\\' || path[root.size()] == L'\\')
            return TWhere::Inside;
        return TWhere::Outside; // C:\Etiquetas2 beside C:\Etiquetas
    }
};

TFolderListing::TFolderListing(const TFolderSet&) : d(std::make_unique<Impl>()) {}

TFolderListing::~TFolderListing() = default;

TOpenFailure TFolderListing::OpenRoot(const QString& root, TFolderId& id) {
    d->native = ExtendedPath(root);
    if (d->native.empty())
        return TOpenFailure::Gone;
    if (d->native.size() + 2 >= kMaxWidePath)
        return TOpenFailure::TooLong;
    const THandle h(OpenForInformation(d->native, true));
    if (!h)
        return FailureOf(::GetLastError());
    d->rootFinal = FinalPath(h.get());
    if (!IdOf(h.get(), id))
        return TOpenFailure::Gone;
    d->levels.push_back({d->native.size(), {}, false});
    return TOpenFailure::None;
}

TOpenFailure TFolderListing::List(IEntrySink& sink) {
    const std::wstring& folder = d->native;
    WIN32_FIND_DATAW data;
    const FindHandle find(::FindFirstFileExW(ChildPath(folder, u"*").c_str(), FindExInfoBasic,
                                             &data, FindExSearchNameMatch, nullptr,
                                             FIND_FIRST_EX_LARGE_FETCH));
    if (!find)
        return FailureOf(::GetLastError());
    do {
        const wchar_t* name = data.cFileName;
        if (name[0] == L'.' && (name[1] == L'\0' || (name[1] == L'.' && name[2] == L'\0')))
            continue;
        const QStringView text(reinterpret_cast<const char16_t*>(name));
        if (IsSpecial(data))
            continue;
        const bool folderEntry = data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY;
        // Listed as the file system holds it (a name made on a share's other side): the walk
        // goes on only where a short name reaches it, and names it otherwise.
        if (text.contains(u'\\') || text.contains(u'/') ||
            (NeedsShortName(text) && UsableShortName(folder, text).empty())) {
            sink.Entry(text,
                       folderEntry ? TEntryKind::UnreachableFolder : TEntryKind::UnreachableFile);
            continue;
        }
        if (IsLink(data))
            sink.Entry(text, TEntryKind::Link);
        else if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
            sink.Entry(text, TEntryKind::Folder);
        else if (folder.size() + 1 + size_t(text.size()) >= kMaxWidePath)
            sink.Entry(text, TEntryKind::PathTooLong);
        else
            sink.Entry(text, TEntryKind::File);
    } while (::FindNextFileW(find.get(), &data));
    return TOpenFailure::None;
}

TLinkTarget TFolderListing::LinkTarget(QStringView name) {
    const THandle target(OpenForInformation(ChildPath(d->native, name), true));
    BY_HANDLE_FILE_INFORMATION info;
    if (!target || !::GetFileInformationByHandle(target.get(), &info))
        return {}; // broken, a loop of links, or gone
    if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        return {TLinkTarget::Kind::Folder, TWhere::Unknown};
    if (::GetFileType(target.get()) != FILE_TYPE_DISK)
        return {};
    return {TLinkTarget::Kind::File, d->TargetWhere(target.get())};
}

TOpenFailure TFolderListing::Open(const QString& name, bool viaLink, TFolderId& id) {
    std::wstring path;
    if (NeedsShortName(name)) {
        const std::wstring shortName = UsableShortName(d->native, name);
        if (shortName.empty())
            return TOpenFailure::Gone;
        path =
            ChildPath(d->native, QStringView(reinterpret_cast<const char16_t*>(shortName.c_str()),
                                             qsizetype(shortName.size())));
    } else {
        path = ChildPath(d->native, name);
    }
    if (path.size() + 2 >= kMaxWidePath)
        return TOpenFailure::TooLong;
    THandle h(OpenForInformation(path, viaLink));
    if (!h)
        return FailureOf(::GetLastError());
    if (!IdOf(h.get(), id))
        return TOpenFailure::Gone;
    d->opened = std::move(h);
    d->openedPath = std::move(path);
    d->openedViaLink = viaLink;
    return TOpenFailure::None;
}

TWhere TFolderListing::OpenedWhere() {
    return d->TargetWhere(d->opened.get());
}

bool TFolderListing::EnterOpened() {
    std::wstring path = std::move(d->openedPath);
    std::wstring outside;
    if (d->openedViaLink) {
        // List where the link led when it was judged, not wherever it leads a moment later.
        path = FinalPath(d->opened.get());
        if (path.empty()) {
            CloseOpened();
            return false;
        }
        outside = std::move(d->native);
    }
    d->native = std::move(path);
    d->levels.push_back({d->native.size(), std::move(outside), d->openedViaLink});
    CloseOpened();
    return true;
}

void TFolderListing::CloseOpened() {
    d->opened.reset();
    d->openedPath.clear();
    d->openedViaLink = false;
}

bool TFolderListing::Leave() {
    Level done = std::move(d->levels.back());
    d->levels.pop_back();
    if (d->levels.empty())
        return true;
    if (done.viaLink)
        d->native = std::move(done.outside);
    d->native.resize(d->levels.back().nativeLength);
    return true;
}
