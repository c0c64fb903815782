#pragma once

#include "platform/UPathRules.h"

#include <QString>
#include <QStringView>

#include <stop_token>

// Something the walk left out that a person should hear about once, rather than in silence.
struct TWalkNotice {
    enum class Kind {
        LinkLeavesTree,        // a link below the root whose target lies outside the tree
        PathTooLong,           // beyond what the system can reach even relative to its folder
        FolderUnreadable,      // a folder that exists but could not be listed
        FileNameUnreachable,   // a file whose name the system cannot open by any spelling
        FolderNameUnreachable, // the same for a folder
    };
    Kind kind;
    QString path;
    bool operator==(const TWalkNotice&) const = default;
};

// What the walk reports, in walking order.
class IDirectoryVisitor {
public:
    virtual ~IDirectoryVisitor() = default;
    // A folder about to be listed: the root first, then each subfolder depth first.
    virtual void Folder(const QString& /*folderPath*/) {}
    // A subfolder (not a link to one) listed directly in folderPath: false leaves it unwalked.
    virtual bool EnterFolder(const QString& /*folderPath*/, QStringView /*name*/) { return true; }
    // The same for a link to a folder, before where it leads is judged.
    virtual bool EnterLinkedFolder(const QString& /*folderPath*/, QStringView /*name*/) {
        return true;
    }
    // A regular file, or a link to one inside the tree, lying directly in folderPath. name is
    // valid only during the call.
    virtual void File(const QString& folderPath, QStringView name) = 0;
    virtual void Notice(const TWalkNotice& /*notice*/) {}
};

// Walks the tree under root in one pass: each folder is listed once and every entry's type is
// taken from the listing where it says. A folder's files come first, in the order the file
// system lists them, then each subfolder's tree in turn; nothing is sorted. Hidden and system
// entries count. Pipes, sockets, devices and broken links are skipped in silence. The root may
// be a link; below it a link (to a file or a folder) is followed only when its target lies inside
// the tree, and no folder is walked twice, however many links lead to it. Folders deeper than the
// system's path limit are still walked, relative to their parent. A folder that vanishes meanwhile
// is skipped. Paths are the root as given joined with each name (by style), names that are not
// valid UTF-8 kept as PathFromNative makes them. The walk ends early once stopToken is set.
void WalkDirectoryTree(const QString& root, IDirectoryVisitor& visitor,
                       PathStyle style = NativePathStyle(), std::stop_token stopToken = {});
