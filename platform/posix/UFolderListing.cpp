#include "platform/UFolderListing.h"

#include "platform/UNativePath.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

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

TFolderId IdOf(const struct stat& st) {
    return {quint64(st.st_dev), 0, quint64(st.st_ino)};
}

bool IdOf(int fd, TFolderId& id) {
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

TOpenFailure FailureOf(int error) {
    if (error == EACCES || error == EPERM)
        return TOpenFailure::Denied;
    if (error == ENAMETOOLONG)
        return TOpenFailure::TooLong;
    return TOpenFailure::Gone;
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

struct Level {
    Fd fd; // closed for levels beyond kOpenLevels except the deepest
    TFolderId id;
    std::string name; // as opened from the parent level
    bool viaLink = false;
};

} // namespace

struct TFolderListing::Impl {
    explicit Impl(const TFolderSet& walked) : visited(walked) {}

    const TFolderSet& visited;
    std::vector<Level> levels;
    Level opened; // opened by Open, not entered yet
    QString name; // reused for every name, so that most files cost no allocation
    std::vector<char> buffer = std::vector<char>(kListingBuffer);

    QStringView Name(const char* bytes, size_t size) {
        name.resize(qsizetype(size));
        char16_t* out = reinterpret_cast<char16_t*>(name.data());
        for (size_t i = 0; i < size; ++i) {
            const auto byte = static_cast<unsigned char>(bytes[i]);
            if (byte & 0x80) {
                name = PathFromNative(QByteArray(bytes, qsizetype(size)));
                break;
            }
            out[i] = byte;
        }
        return name;
    }

    int Deepest() const { return levels.back().fd.get(); }

    // Where the folder open at fd lies: inside when it, or one of its ancestors, is a folder
    // already walked (every one of those lies inside).
    TWhere FolderWhere(int fd) const {
        TFolderId id;
        if (!IdOf(fd, id))
            return TWhere::Unknown;
        Fd ancestor;
        int current = fd;
        // Bounded by the depth of the file system; the cap only guards against a broken one.
        for (int level = 0; level < 1 << 16; ++level) {
            if (visited.count(id))
                return TWhere::Inside;
            Fd parent(::openat(current, "..", kLookupFlags));
            TFolderId parentId;
            if (!parent || !IdOf(parent.get(), parentId))
                return TWhere::Unknown;
            if (parentId == id)
                return TWhere::Outside; // the top of the file system
            id = parentId;
            ancestor = std::move(parent);
            current = ancestor.get();
        }
        return TWhere::Unknown;
    }

    // Where the regular file that the link name in folder fd finally leads to lies: its folder
    // is found by following the chain of links one hop at a time, as the kernel does.
    TWhere FileTargetWhere(int fd, const char* linkName) const {
        Fd holder;
        int folder = fd;
        std::string link = linkName;
        for (int hop = 0; hop < kMaxLinkHops; ++hop) {
            char target[PATH_MAX];
            const ssize_t size = ::readlinkat(folder, link.c_str(), target, sizeof target);
            if (size <= 0 || size_t(size) >= sizeof target)
                return TWhere::Unknown;
            const std::string path(target, size_t(size));
            const size_t slash = path.rfind('/');
            const std::string last = slash == std::string::npos ? path : path.substr(slash + 1);
            if (last.empty() || last == "." || last == "..")
                return TWhere::Unknown; // names a folder, yet a file was found: changed meanwhile
            const std::string parentPath = slash == std::string::npos ? std::string(".")
                                           : slash == 0               ? std::string("/")
                                                                      : path.substr(0, slash);
            // A relative target starts from the link's own folder; an absolute one ignores it.
            Fd parent(::openat(folder, parentPath.c_str(), kLookupFlags));
            struct stat st;
            if (!parent || ::fstatat(parent.get(), last.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
                return TWhere::Unknown;
            if (S_ISREG(st.st_mode))
                return FolderWhere(parent.get());
            if (!S_ISLNK(st.st_mode))
                return TWhere::Unknown;
            holder = std::move(parent);
            folder = holder.get();
            link = last;
        }
        return TWhere::Unknown;
    }

    // Reopens level index: through ".." of the child just left when that leads back to it, or
    // else by name from the nearest open ancestor (a folder entered through a link, or moved).
    bool Reopen(size_t index, int child) {
        Level& level = levels[index];
        TFolderId id;
        if (child >= 0) {
            Fd parent(::openat(child, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            if (parent && IdOf(parent.get(), id) && id == level.id) {
                level.fd = std::move(parent);
                return true;
            }
        }
        size_t open = index;
        while (!levels[open].fd)
            --open; // the root stays open
        Fd current;
        int folder = levels[open].fd.get();
        for (size_t at = open + 1; at <= index; ++at) {
            const Level& step = levels[at];
            Fd next(::openat(folder, step.name.c_str(), OpenFolderFlags(step.viaLink)));
            if (!next || !IdOf(next.get(), id) || !(id == step.id))
                return false;
            current = std::move(next);
            folder = current.get();
        }
        level.fd = std::move(current);
        return true;
    }
};

TFolderListing::TFolderListing(const TFolderSet& visited) : d(std::make_unique<Impl>(visited)) {}

TFolderListing::~TFolderListing() = default;

TOpenFailure TFolderListing::OpenRoot(const QString& root, TFolderId& id) {
    const QByteArray native = NativePath(root);
    if (native.isEmpty() || native.contains('\0'))
        return TOpenFailure::Gone;
    Fd fd(::open(native.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd)
        return FailureOf(errno);
    if (!IdOf(fd.get(), id))
        return TOpenFailure::Gone;
    d->levels.push_back({std::move(fd), id, {}, false});
    return TOpenFailure::None;
}

TOpenFailure TFolderListing::List(IEntrySink& sink) {
    const int folder = d->Deepest();
    Listing listing(folder, d->buffer);
    const char* name;
    unsigned char type;
    while (listing.Next(name, type)) {
        if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')))
            continue;
        if (type == DT_UNKNOWN) {
            struct stat st;
            if (::fstatat(folder, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
                continue;
            type = IFTODT(st.st_mode);
        }
        switch (type) {
        case DT_REG:
            sink.Entry(d->Name(name, std::strlen(name)), TEntryKind::File);
            break;
        case DT_DIR:
            sink.Entry(d->Name(name, std::strlen(name)), TEntryKind::Folder);
            break;
        case DT_LNK:
            sink.Entry(d->Name(name, std::strlen(name)), TEntryKind::Link);
            break;
        default: // pipes, sockets, devices: never something to send
            break;
        }
    }
    // A listing cut short reads as the end of the folder, as readdir has it.
    return TOpenFailure::None;
}

TLinkTarget TFolderListing::LinkTarget(QStringView name) {
    const int folder = d->Deepest();
    const QByteArray native = NativePath(name.toString());
    struct stat st;
    if (::fstatat(folder, native.constData(), &st, 0) != 0)
        return {}; // broken, a loop of links, or gone
    if (S_ISDIR(st.st_mode))
        return {TLinkTarget::Kind::Folder, TWhere::Unknown};
    if (!S_ISREG(st.st_mode))
        return {};
    return {TLinkTarget::Kind::File, d->FileTargetWhere(folder, native.constData())};
}

TOpenFailure TFolderListing::Open(const QString& name, bool viaLink, TFolderId& id) {
    std::string native = NativePath(name).toStdString();
    Fd fd(::openat(d->Deepest(), native.c_str(), OpenFolderFlags(viaLink)));
    if (!fd)
        return FailureOf(errno);
    if (!IdOf(fd.get(), id))
        return TOpenFailure::Gone;
    d->opened = Level{std::move(fd), id, std::move(native), viaLink};
    return TOpenFailure::None;
}

TWhere TFolderListing::OpenedWhere() {
    return d->FolderWhere(d->opened.fd.get());
}

bool TFolderListing::EnterOpened() {
    d->levels.push_back(std::move(d->opened));
    d->opened = Level();
    const size_t depth = d->levels.size() - 1;
    if (depth - 1 >= kOpenLevels)
        d->levels[depth - 1].fd.reset();
    return true;
}

void TFolderListing::CloseOpened() {
    d->opened = Level();
}

bool TFolderListing::Leave() {
    Fd done = std::move(d->levels.back().fd);
    d->levels.pop_back();
    if (d->levels.empty() || d->levels.back().fd)
        return true;
    return d->Reopen(d->levels.size() - 1, done.get());
}
