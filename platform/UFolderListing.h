#pragma once

#include <QHashFunctions>
#include <QString>
#include <QStringView>

#include <memory>
#include <unordered_set>

// The system's part of the directory walk, one file per system (platform/posix,
// platform/windows): opening and listing folders, telling them apart, and where links lead. The
// walk itself, its order, the folders it has seen and what it tells its visitor are shared
// (UDirectoryWalker.cpp).

// One folder however it is reached: device and inode on POSIX, volume serial and file id on
// Windows (up to 128 bits there).
struct TFolderId {
    quint64 volume = 0;
    quint64 high = 0;
    quint64 low = 0;
    bool operator==(const TFolderId&) const = default;
};

struct TFolderIdHash {
    size_t operator()(const TFolderId& id) const noexcept {
        return qHashMulti(0, id.volume, id.high, id.low);
    }
};

using TFolderSet = std::unordered_set<TFolderId, TFolderIdHash>;

// Whether a link's target lies in the tree; Unknown when it changed or vanished while looked at.
enum class TWhere { Inside, Outside, Unknown };

// Why a folder could not be opened or listed.
enum class TOpenFailure {
    None,
    Denied,  // it is there but may not be read
    TooLong, // beyond what the system can reach, even relative to its folder
    Gone,    // vanished, or no longer a folder: skipped in silence
};

// What a listing holds, as the walk treats it. Pipes, sockets, devices and entries that vanished
// are left out by the listing itself.
enum class TEntryKind {
    File,
    Folder,
    Link,        // to a file or a folder, or broken: LinkTarget tells
    PathTooLong, // a file the system cannot reach by its path
    // A file or a folder whose name no spelling the system takes reaches (Windows: a name
    // holding * ? < > | " \ without a usable short name).
    UnreachableFile,
    UnreachableFolder,
};

class IEntrySink {
public:
    // name is valid only during the call.
    virtual void Entry(QStringView name, TEntryKind kind) = 0;

protected:
    ~IEntrySink() = default;
};

// What a link in the folder being listed leads to.
struct TLinkTarget {
    enum class Kind { None, File, Folder }; // None: broken, a loop of links, gone, or special
    Kind kind = Kind::None;
    TWhere where = TWhere::Unknown; // for a file: folders are judged when entered
};

// The chain of folders from the root down to the deepest one entered, as the walk goes down and
// up: one level per folder entered.
class TFolderListing {
public:
    // visited: every folder the walk has entered so far, the root first. A folder inside it, or
    // below one of them, lies in the tree.
    explicit TFolderListing(const TFolderSet& visited);
    ~TFolderListing();
    TFolderListing(const TFolderListing&) = delete;
    TFolderListing& operator=(const TFolderListing&) = delete;

    // Enters root (a link followed) as the first level.
    TOpenFailure OpenRoot(const QString& root, TFolderId& id);

    // Lists the deepest folder, in the order the file system gives, "." and ".." left out.
    TOpenFailure List(IEntrySink& sink);

    // Where the link name in the deepest folder leads.
    TLinkTarget LinkTarget(QStringView name);

    // Opens the subfolder name of the deepest folder (a link followed when viaLink, and never
    // otherwise), without entering it yet.
    TOpenFailure Open(const QString& name, bool viaLink, TFolderId& id);
    // Where the folder just opened lies.
    TWhere OpenedWhere();
    // Enters the folder just opened as the deepest level: it is the folder that was judged, even
    // if a link swapped meanwhile now leads elsewhere. False when that cannot be done.
    bool EnterOpened();
    // The folder just opened is not to be entered.
    void CloseOpened();

    // Back to the parent of the deepest level; false when the parent can no longer be reached
    // (it was moved away meanwhile).
    bool Leave();

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};
