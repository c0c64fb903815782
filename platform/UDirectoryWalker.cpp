#include "platform/UDirectoryWalker.h"

#include "platform/UNativePath.h"

#include <QHashFunctions>

#include <cstring>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#ifdef Q_OS_WIN
#ifndef _WIN32_WINNT
#define _WIN32_WINNT 0x0A00
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <QDir>
#include <windows.h>
#else
#include <cerrno>
#include <climits>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

// One folder however it is reached: device and inode on POSIX, volume serial and file id on
// Windows (up to 128 bits there).
struct FolderId {
    quint64 volume = 0;
    quint64 high = 0;
    quint64 low = 0;
    bool operator==(const FolderId&) const = default;
};

struct FolderIdHash {
    size_t operator()(const FolderId& id) const noexcept {
        return qHashMulti(0, id.volume, id.high, id.low);
    }
};

using FolderSet = std::unordered_set<FolderId, FolderIdHash>;

// Whether a link's target lies in the tree; Unknown when it changed or vanished while looked at.
enum class Where { Inside, Outside, Unknown };

} // namespace

#ifndef Q_OS_WIN

namespace {

// Ancestor folders kept open while walking; deeper ones are closed and reopened on the way back,
// so that no tree, however deep, runs the process out of file descriptors.
constexpr size_t kOpenLevels = 64;
// As many link hops as the kernel itself follows before it gives up.
constexpr int kMaxLinkHops = 40;

#ifdef O_PATH
constexpr int kLookupFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;
#else
constexpr int kLookupFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif

class Fd {
public:
    explicit Fd(int fd = -1) : m_fd(fd) {}
    Fd(Fd&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    Fd& operator=(Fd&& other) noexcept {
        reset(std::exchange(other.m_fd, -1));
        return *this;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }
    int get() const { return m_fd; }
    explicit operator bool() const { return m_fd >= 0; }
    void reset(int fd = -1) {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = fd;
    }

private:
    int m_fd;
};

FolderId IdOf(const struct stat& st) {
    return {quint64(st.st_dev), 0, quint64(st.st_ino)};
}

bool IdOf(int fd, FolderId& id) {
    struct stat st;
    if (::fstat(fd, &st) != 0)
        return false;
    id = IdOf(st);
    return true;
}

int OpenFolderFlags(bool viaLink) {
    // A folder listed as a folder must still be one: never follow a link swapped in meanwhile.
    return O_RDONLY | O_DIRECTORY | O_CLOEXEC | (viaLink ? 0 : O_NOFOLLOW);
}

constexpr size_t kListingBuffer = 32 * 1024;

// A folder's entries, each with the type the listing gives (DT_UNKNOWN where the file system
// does not say). The descriptor stays the caller's.
class Listing {
public:
#ifdef __linux__
    // The system call beneath readdir, straight into the walk's buffer: no second descriptor
    // and no allocation per folder.
    Listing(int fd, std::vector<char>& buffer) : m_fd(fd), m_buffer(buffer) {}

    bool Next(const char*& name, unsigned char& type) {
        if (m_position >= m_size) {
            m_size = ::getdents64(m_fd, m_buffer.data(), m_buffer.size());
            m_position = 0;
            if (m_size <= 0)
                return false;
        }
        const auto* entry = reinterpret_cast<const dirent64*>(m_buffer.data() + m_position);
        m_position += entry->d_reclen;
        name = entry->d_name;
        type = entry->d_type;
        return true;
    }

private:
    const int m_fd;
    std::vector<char>& m_buffer;
    ssize_t m_size = 0;
    ssize_t m_position = 0;
#else
    Listing(int fd, std::vector<char>&) {
        const int listing = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
        if (listing >= 0 && !(m_dir = ::fdopendir(listing)))
            ::close(listing);
    }
    ~Listing() {
        if (m_dir)
            ::closedir(m_dir);
    }

    bool Next(const char*& name, unsigned char& type) {
        const dirent* entry = m_dir ? ::readdir(m_dir) : nullptr;
        if (!entry)
            return false;
        name = entry->d_name;
        type = entry->d_type;
        return true;
    }

private:
    DIR* m_dir = nullptr;
#endif
    Listing(const Listing&) = delete;
    Listing& operator=(const Listing&) = delete;
};

struct Subfolder {
    std::string name;
    bool viaLink;
};

struct Frame {
    Fd fd; // closed for levels beyond kOpenLevels except the deepest
    FolderId id;
    qsizetype pathLength; // of the folder's path, which the walk's path holds while it is walked
    std::string name;     // as opened from the parent frame
    bool viaLink = false;
    std::vector<Subfolder> subfolders;
    size_t next = 0;
};

class Walker {
public:
    Walker(IDirectoryVisitor& visitor, PathStyle style, std::stop_token stop)
        : m_visitor(visitor), m_style(style), m_stop(std::move(stop)) {}

    void Run(const QString& root) {
        const QByteArray native = NativePath(root);
        if (native.isEmpty() || native.contains('\0'))
            return;
        Fd fd(::open(native.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!fd) {
            NoticeOpenFailure(errno, root);
            return;
        }
        if (!IdOf(fd.get(), m_rootId))
            return;
        m_visited.insert(m_rootId);
        m_path = root;
        m_stack.push_back({std::move(fd), m_rootId, m_path.size(), {}, false, {}, 0});
        ListTop();
        while (!m_stack.empty() && !m_stop.stop_requested()) {
            Frame& top = m_stack.back();
            if (top.next < top.subfolders.size()) {
                const Subfolder sub = std::move(top.subfolders[top.next++]);
                Enter(sub);
            } else {
                Leave();
            }
        }
    }

private:
    IDirectoryVisitor& m_visitor;
    const PathStyle m_style;
    const std::stop_token m_stop;
    std::vector<Frame> m_stack;
    FolderSet m_visited;
    FolderId m_rootId;
    // The path of the folder being walked, grown and cut back as the walk goes down and up, so
    // that a deep tree costs memory in proportion to its depth, not to its depth squared.
    QString m_path;
    QString m_name; // reused for every name, so that most files cost no allocation
    std::vector<char> m_buffer = std::vector<char>(kListingBuffer);

    QStringView Name(const char* bytes, size_t size) {
        m_name.resize(qsizetype(size));
        char16_t* out = reinterpret_cast<char16_t*>(m_name.data());
        for (size_t i = 0; i < size; ++i) {
            const auto byte = static_cast<unsigned char>(bytes[i]);
            if (byte & 0x80) {
                m_name = PathFromNative(QByteArray(bytes, qsizetype(size)));
                break;
            }
            out[i] = byte;
        }
        return m_name;
    }

    QStringView Name(const std::string& name) { return Name(name.data(), name.size()); }

    // The path of name in the folder being walked.
    QString PathOf(QStringView name) { return JoinPath(m_path, name, m_style); }

    void Notify(TWalkNotice::Kind kind, const QString& path) { m_visitor.Notice({kind, path}); }

    void NoticeOpenFailure(int error, const QString& path) {
        if (error == EACCES || error == EPERM)
            Notify(TWalkNotice::Kind::FolderUnreadable, path);
        else if (error == ENAMETOOLONG)
            Notify(TWalkNotice::Kind::PathTooLong, path);
        // Gone, or no longer a folder: skipped in silence, as a vanished folder always was.
    }

    // Lists the deepest frame: files reported at once, subfolders kept to walk afterwards.
    void ListTop() {
        Frame& frame = m_stack.back();
        m_visitor.Folder(m_path);
        Listing listing(frame.fd.get(), m_buffer);
        const char* name;
        unsigned char type;
        while (listing.Next(name, type)) {
            if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')))
                continue;
            if (type == DT_UNKNOWN) {
                struct stat st;
                if (::fstatat(frame.fd.get(), name, &st, AT_SYMLINK_NOFOLLOW) != 0)
                    continue;
                type = IFTODT(st.st_mode);
            }
            switch (type) {
            case DT_REG:
                m_visitor.File(m_path, Name(name, std::strlen(name)));
                break;
            case DT_DIR:
                frame.subfolders.push_back({name, false});
                break;
            case DT_LNK:
                FollowLink(frame, name);
                break;
            default: // pipes, sockets, devices: never something to send
                break;
            }
        }
    }

    void FollowLink(Frame& frame, const char* name) {
        struct stat st;
        if (::fstatat(frame.fd.get(), name, &st, 0) != 0)
            return; // broken, a loop of links, or gone
        if (S_ISDIR(st.st_mode)) {
            frame.subfolders.push_back({name, true}); // judged when entered
            return;
        }
        if (!S_ISREG(st.st_mode))
            return;
        switch (FileTargetWhere(frame.fd.get(), name)) {
        case Where::Inside:
            m_visitor.File(m_path, Name(name, std::strlen(name)));
            break;
        case Where::Outside:
            Notify(TWalkNotice::Kind::LinkLeavesTree, PathOf(Name(name, std::strlen(name))));
            break;
        case Where::Unknown:
            break;
        }
    }

    // Where the folder open at fd lies: inside when it, or one of its ancestors, is the root or
    // a folder already walked (every one of those lies inside).
    Where FolderWhere(int fd) {
        FolderId id;
        if (!IdOf(fd, id))
            return Where::Unknown;
        Fd ancestor;
        int current = fd;
        // Bounded by the depth of the file system; the cap only guards against a broken one.
        for (int level = 0; level < 1 << 16; ++level) {
            if (id == m_rootId || m_visited.count(id))
                return Where::Inside;
            Fd parent(::openat(current, "..", kLookupFlags));
            FolderId parentId;
            if (!parent || !IdOf(parent.get(), parentId))
                return Where::Unknown;
            if (parentId == id)
                return Where::Outside; // the top of the file system
            id = parentId;
            ancestor = std::move(parent);
            current = ancestor.get();
        }
        return Where::Unknown;
    }

    // Where the regular file that the link name in folder fd finally leads to lies: its folder
    // is found by following the chain of links one hop at a time, as the kernel does.
    Where FileTargetWhere(int fd, const char* name) {
        Fd holder;
        int folder = fd;
        std::string link = name;
        for (int hop = 0; hop < kMaxLinkHops; ++hop) {
            char buffer[PATH_MAX];
            const ssize_t size = ::readlinkat(folder, link.c_str(), buffer, sizeof buffer);
            if (size <= 0 || size_t(size) >= sizeof buffer)
                return Where::Unknown;
            const std::string target(buffer, size_t(size));
            const size_t slash = target.rfind('/');
            const std::string last = slash == std::string::npos ? target : target.substr(slash + 1);
            if (last.empty() || last == "." || last == "..")
                return Where::Unknown; // names a folder, yet a file was found: changed meanwhile
            const std::string parentPath = slash == std::string::npos ? std::string(".")
                                           : slash == 0               ? std::string("/")
                                                                      : target.substr(0, slash);
            // A relative target starts from the link's own folder; an absolute one ignores it.
            Fd parent(::openat(folder, parentPath.c_str(), kLookupFlags));
            struct stat st;
            if (!parent || ::fstatat(parent.get(), last.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
                return Where::Unknown;
            if (S_ISREG(st.st_mode))
                return FolderWhere(parent.get());
            if (!S_ISLNK(st.st_mode))
                return Where::Unknown;
            holder = std::move(parent);
            folder = holder.get();
            link = last;
        }
        return Where::Unknown;
    }

    void Enter(const Subfolder& sub) {
        const Frame& parent = m_stack.back();
        Fd fd(::openat(parent.fd.get(), sub.name.c_str(), OpenFolderFlags(sub.viaLink)));
        if (!fd) {
            const int error = errno;
            NoticeOpenFailure(error, PathOf(Name(sub.name)));
            return;
        }
        FolderId id;
        if (!IdOf(fd.get(), id) || m_visited.count(id))
            return;
        if (sub.viaLink) {
            const Where where = FolderWhere(fd.get());
            if (where == Where::Outside)
                Notify(TWalkNotice::Kind::LinkLeavesTree, PathOf(Name(sub.name)));
            if (where != Where::Inside)
                return;
        }
        m_visited.insert(id);
        AppendToPath(m_path, Name(sub.name), m_style);
        m_stack.push_back({std::move(fd), id, m_path.size(), sub.name, sub.viaLink, {}, 0});
        const size_t depth = m_stack.size() - 1;
        if (depth - 1 >= kOpenLevels)
            m_stack[depth - 1].fd.reset();
        ListTop();
    }

    // Done with the deepest frame: back to its parent, reopening it when it was closed.
    void Leave() {
        Fd done = std::move(m_stack.back().fd);
        m_stack.pop_back();
        if (m_stack.empty())
            return;
        Frame& parent = m_stack.back();
        m_path.truncate(parent.pathLength);
        if (!parent.fd && !Reopen(m_stack.size() - 1, done.get()))
            parent.next = parent.subfolders.size(); // moved away meanwhile
    }

    // Reopens frame index: through ".." of the child just left when that leads back to it, or
    // else by name from the nearest open ancestor (a folder entered through a link, or moved).
    bool Reopen(size_t index, int child) {
        Frame& frame = m_stack[index];
        FolderId id;
        if (child >= 0) {
            Fd parent(::openat(child, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            if (parent && IdOf(parent.get(), id) && id == frame.id) {
                frame.fd = std::move(parent);
                return true;
            }
        }
        size_t open = index;
        while (!m_stack[open].fd)
            --open; // the root stays open
        Fd current;
        int folder = m_stack[open].fd.get();
        for (size_t level = open + 1; level <= index; ++level) {
            const Frame& step = m_stack[level];
            Fd next(::openat(folder, step.name.c_str(), OpenFolderFlags(step.viaLink)));
            if (!next || !IdOf(next.get(), id) || !(id == step.id))
                return false;
            current = std::move(next);
            folder = current.get();
        }
        frame.fd = std::move(current);
        return true;
    }
};

} // namespace

void WalkDirectoryTree(const QString& root, IDirectoryVisitor& visitor, PathStyle style,
                       std::stop_token stopToken) {
    Walker(visitor, style, std::move(stopToken)).Run(root);
}

#else // Q_OS_WIN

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

class Handle {
public:
    explicit Handle(HANDLE h = INVALID_HANDLE_VALUE) : m_h(h) {}
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() {
        if (m_h != INVALID_HANDLE_VALUE)
            ::CloseHandle(m_h);
    }
    HANDLE get() const { return m_h; }
    explicit operator bool() const { return m_h != INVALID_HANDLE_VALUE; }

private:
    HANDLE m_h;
};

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

std::wstring Wide(QStringView text) {
    return std::wstring(reinterpret_cast<const wchar_t*>(text.utf16()), size_t(text.size()));
}

// The extended-length form of a path (\\?\C:\... or \\?\UNC\server\share\...), which reaches
// folders beyond MAX_PATH; empty when the path cannot be made absolute.
std::wstring ExtendedPath(const QString& path) {
    const std::wstring native = Wide(QDir::toNativeSeparators(path));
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

std::wstring ChildPath(const std::wstring& folder, const wchar_t* name) {
    std::wstring path = folder;
    if (path.empty() || path.back() != L'\\')
        path += L'\\';
    path += name;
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

bool IdOf(HANDLE h, FolderId& id) {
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

struct Subfolder {
    QString name;
    bool viaLink;
};

struct Frame {
    FolderId id;
    qsizetype pathLength; // of the folder's text path, held by the walk's path meanwhile
    size_t nativeLength;  // of its extended-length path, likewise
    std::wstring outside; // for a folder entered by a link: the walk's native path before
    bool viaLink = false;
    std::vector<Subfolder> subfolders;
    size_t next = 0;
};

class Walker {
public:
    Walker(IDirectoryVisitor& visitor, PathStyle style, std::stop_token stop)
        : m_visitor(visitor), m_style(style), m_stop(std::move(stop)) {}

    void Run(const QString& root) {
        m_native = ExtendedPath(root);
        if (m_native.empty())
            return;
        if (m_native.size() + 2 >= kMaxWidePath) {
            Notify(TWalkNotice::Kind::PathTooLong, root);
            return;
        }
        const Handle h(OpenForInformation(m_native, true));
        if (!h) {
            NoticeOpenFailure(::GetLastError(), root);
            return;
        }
        m_rootFinal = FinalPath(h.get());
        if (!IdOf(h.get(), m_rootId))
            return;
        m_visited.insert(m_rootId);
        m_path = root;
        m_stack.push_back({m_rootId, m_path.size(), m_native.size(), {}, false, {}, 0});
        ListTop();
        while (!m_stack.empty() && !m_stop.stop_requested()) {
            Frame& top = m_stack.back();
            if (top.next < top.subfolders.size()) {
                const Subfolder sub = std::move(top.subfolders[top.next++]);
                Enter(sub);
            } else {
                Leave();
            }
        }
    }

private:
    IDirectoryVisitor& m_visitor;
    const PathStyle m_style;
    const std::stop_token m_stop;
    std::vector<Frame> m_stack;
    FolderSet m_visited;
    FolderId m_rootId;
    std::wstring m_rootFinal;
    // The text and extended-length paths of the folder being walked, grown and cut back as the
    // walk goes down and up.
    QString m_path;
    std::wstring m_native;

    void Notify(TWalkNotice::Kind kind, const QString& path) { m_visitor.Notice({kind, path}); }

    void NoticeOpenFailure(DWORD error, const QString& path) {
        if (error == ERROR_ACCESS_DENIED)
            Notify(TWalkNotice::Kind::FolderUnreadable, path);
        else if (error == ERROR_FILENAME_EXCED_RANGE)
            Notify(TWalkNotice::Kind::PathTooLong, path);
        // Gone, or no longer a folder: skipped in silence, as a vanished folder always was.
    }

    Where TargetWhere(HANDLE target) const {
        const std::wstring path = FinalPath(target);
        const std::wstring& root = m_rootFinal;
        if (path.empty() || root.empty())
            return Where::Unknown;
        if (path.size() < root.size())
            return Where::Outside;
        const int rootSize = int(root.size());
        if (::CompareStringOrdinal(path.data(), rootSize, root.data(), rootSize, TRUE) !=
            CSTR_EQUAL)
            return Where::Outside;
        if (path.size() == root.size() || root.back() == L'\\' || path[root.size()] == L'\\')
            return Where::Inside;
        return Where::Outside; // C:\Etiquetas2 beside C:\Etiquetas
    }

    void ListTop() {
        Frame& frame = m_stack.back();
        m_visitor.Folder(m_path);
        WIN32_FIND_DATAW data;
        const FindHandle find(::FindFirstFileExW(ChildPath(m_native, L"*").c_str(), FindExInfoBasic,
                                                 &data, FindExSearchNameMatch, nullptr,
                                                 FIND_FIRST_EX_LARGE_FETCH));
        if (!find) {
            NoticeOpenFailure(::GetLastError(), m_path);
            return;
        }
        do {
            const wchar_t* name = data.cFileName;
            if (name[0] == L'.' && (name[1] == L'\0' || (name[1] == L'.' && name[2] == L'\0')))
                continue;
            const QStringView text(reinterpret_cast<const char16_t*>(name));
            if (IsSpecial(data))
                continue;
            if (IsLink(data)) {
                FollowLink(frame, data);
            } else if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                frame.subfolders.push_back({text.toString(), false});
            } else if (m_native.size() + 1 + size_t(text.size()) >= kMaxWidePath) {
                Notify(TWalkNotice::Kind::PathTooLong, JoinPath(m_path, text, m_style));
            } else {
                m_visitor.File(m_path, text);
            }
        } while (::FindNextFileW(find.get(), &data));
    }

    void FollowLink(Frame& frame, const WIN32_FIND_DATAW& data) {
        const QStringView name(reinterpret_cast<const char16_t*>(data.cFileName));
        const Handle target(OpenForInformation(ChildPath(m_native, data.cFileName), true));
        BY_HANDLE_FILE_INFORMATION info;
        if (!target || !::GetFileInformationByHandle(target.get(), &info))
            return; // broken, a loop of links, or gone
        if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            frame.subfolders.push_back({name.toString(), true}); // judged when entered
            return;
        }
        if (::GetFileType(target.get()) != FILE_TYPE_DISK)
            return;
        switch (TargetWhere(target.get())) {
        case Where::Inside:
            m_visitor.File(m_path, name);
            break;
        case Where::Outside:
            Notify(TWalkNotice::Kind::LinkLeavesTree, JoinPath(m_path, name, m_style));
            break;
        case Where::Unknown:
            break;
        }
    }

    void Enter(const Subfolder& sub) {
        std::wstring native =
            ChildPath(m_native, reinterpret_cast<const wchar_t*>(sub.name.utf16()));
        if (native.size() + 2 >= kMaxWidePath) {
            Notify(TWalkNotice::Kind::PathTooLong, JoinPath(m_path, sub.name, m_style));
            return;
        }
        const Handle h(OpenForInformation(native, sub.viaLink));
        if (!h) {
            NoticeOpenFailure(::GetLastError(), JoinPath(m_path, sub.name, m_style));
            return;
        }
        FolderId id;
        if (!IdOf(h.get(), id) || m_visited.count(id))
            return;
        std::wstring outside;
        if (sub.viaLink) {
            const Where where = TargetWhere(h.get());
            if (where == Where::Outside)
                Notify(TWalkNotice::Kind::LinkLeavesTree, JoinPath(m_path, sub.name, m_style));
            if (where != Where::Inside)
                return;
            // List where the link led when it was judged, not wherever it leads a moment later.
            native = FinalPath(h.get());
            if (native.empty())
                return;
            outside = std::move(m_native);
        }
        m_visited.insert(id);
        m_native = std::move(native);
        AppendToPath(m_path, sub.name, m_style);
        m_stack.push_back(
            {id, m_path.size(), m_native.size(), std::move(outside), sub.viaLink, {}, 0});
        ListTop();
    }

    void Leave() {
        Frame done = std::move(m_stack.back());
        m_stack.pop_back();
        if (m_stack.empty())
            return;
        if (done.viaLink)
            m_native = std::move(done.outside);
        m_native.resize(m_stack.back().nativeLength);
        m_path.truncate(m_stack.back().pathLength);
    }
};

} // namespace

void WalkDirectoryTree(const QString& root, IDirectoryVisitor& visitor, PathStyle style,
                       std::stop_token stopToken) {
    Walker(visitor, style, std::move(stopToken)).Run(root);
}

#endif
