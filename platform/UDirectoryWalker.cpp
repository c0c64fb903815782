/*
 * Walks a folder tree depth first with an explicit stack instead of recursion, so depth costs heap
 * memory rather than call stack. Each turn of the loop in Run either enters the top frame's next
 * subfolder or leaves that frame. Listing a folder calls back into Entry, which reports files at
 * once and queues subfolders on the top frame. The stack, the path and the levels in the folder
 * listing describe the same chain of folders and have to grow and shrink together.
 */
#include "platform/UDirectoryWalker.h"

#include "platform/UFolderListing.h"

#include <utility>
#include <vector>

namespace {

struct Subfolder {
    QString name;
    bool viaLink;
};

struct Frame {
    qsizetype pathLength; // of the folder's path, which the walk's path holds while it is walked
    std::vector<Subfolder> subfolders;
    // Index of the next subfolder to enter; names before it have been moved out and are not read
    // again.
    size_t next = 0;
};

class Walker final : IEntrySink {
public:
    Walker(IDirectoryVisitor& visitor, PathStyle style, std::stop_token stop)
        : m_visitor(visitor), m_style(style), m_stop(std::move(stop)) {}

    void Run(const QString& root) {
        TFolderId rootId;
        if (const TOpenFailure failure = m_folders.OpenRoot(root, rootId);
            failure != TOpenFailure::None) {
            NoticeOpenFailure(failure, root);
            return;
        }
        // Recorded before the listing, so that a link below that leads back to the root is refused
        // as already walked.
        m_visited.insert(rootId);
        m_path = root;
        m_stack.push_back({m_path.size(), {}, 0});
        ListTop();
        // A stop request is seen only between steps: a listing already begun runs to its end.
        while (!m_stack.empty() && !m_stop.stop_requested()) {
            Frame& top = m_stack.back();
            if (top.next < top.subfolders.size()) {
                // Taken out of the frame first, because Enter pushes onto m_stack, which may
                // reallocate and leave top dangling.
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
    TFolderSet m_visited;
    // Constructed from m_visited, so it must stay declared after it: members are initialised in
    // declaration order.
    TFolderListing m_folders{m_visited};
    // The path of the folder being walked, grown and cut back as the walk goes down and up, so
    // that a deep tree costs memory in proportion to its depth, not to its depth squared.
    QString m_path;

    // The path of name in the folder being walked.
    QString PathOf(QStringView name) const { return JoinPath(m_path, name, m_style); }

    void Notify(TWalkNotice::Kind kind, const QString& path) { m_visitor.Notice({kind, path}); }

    void NoticeOpenFailure(TOpenFailure failure, const QString& path) {
        switch (failure) {
        case TOpenFailure::Denied:
            Notify(TWalkNotice::Kind::FolderUnreadable, path);
            break;
        case TOpenFailure::TooLong:
            Notify(TWalkNotice::Kind::PathTooLong, path);
            break;
        case TOpenFailure::None:
        case TOpenFailure::Gone: // as a vanished folder always was
            break;
        }
    }

    // Lists the deepest frame: files reported at once, subfolders kept to walk afterwards.
    void ListTop() {
        m_visitor.Folder(m_path);
        NoticeOpenFailure(m_folders.List(*this), m_path);
    }

    void Entry(QStringView name, TEntryKind kind) override {
        switch (kind) {
        case TEntryKind::File:
            m_visitor.File(m_path, name);
            break;
        case TEntryKind::Folder:
            // The name is copied, as the view dies with the call. The top frame is the folder
            // being listed, since nothing is pushed or popped during a listing.
            if (m_visitor.EnterFolder(m_path, name))
                m_stack.back().subfolders.push_back({name.toString(), false});
            break;
        case TEntryKind::Link:
            FollowLink(name);
            break;
        case TEntryKind::PathTooLong:
            Notify(TWalkNotice::Kind::PathTooLong, PathOf(name));
            break;
        case TEntryKind::UnreachableFile:
            Notify(TWalkNotice::Kind::FileNameUnreachable, PathOf(name));
            break;
        case TEntryKind::UnreachableFolder:
            Notify(TWalkNotice::Kind::FolderNameUnreachable, PathOf(name));
            break;
        }
    }

    void FollowLink(QStringView name) {
        const TLinkTarget target = m_folders.LinkTarget(name);
        switch (target.kind) {
        case TLinkTarget::Kind::None:
            return;
        case TLinkTarget::Kind::Folder:
            if (m_visitor.EnterLinkedFolder(m_path, name))
                m_stack.back().subfolders.push_back({name.toString(), true}); // judged when entered
            return;
        case TLinkTarget::Kind::File:
            break;
        }
        switch (target.where) {
        case TWhere::Inside:
            m_visitor.File(m_path, name);
            break;
        case TWhere::Outside:
            Notify(TWalkNotice::Kind::LinkLeavesTree, PathOf(name));
            break;
        case TWhere::Unknown:
            break;
        }
    }

    // Whether the folder just opened is one to walk now: not walked yet, and inside the tree.
    bool Accept(const Subfolder& sub, const TFolderId& id) {
        // Tested before the link is judged, so a second way to a walked folder is dropped without
        // a notice.
        if (m_visited.count(id))
            return false;
        if (!sub.viaLink)
            return true;
        const TWhere where = m_folders.OpenedWhere();
        if (where == TWhere::Outside)
            Notify(TWalkNotice::Kind::LinkLeavesTree, PathOf(sub.name));
        return where == TWhere::Inside;
    }

    void Enter(const Subfolder& sub) {
        TFolderId id;
        if (const TOpenFailure failure = m_folders.Open(sub.name, sub.viaLink, id);
            failure != TOpenFailure::None) {
            NoticeOpenFailure(failure, PathOf(sub.name));
            return;
        }
        if (!Accept(sub, id)) {
            m_folders.CloseOpened();
            return;
        }
        // On failure the path, stack and visited set are still untouched, so the walk simply goes
        // on with the next sibling.
        if (!m_folders.EnterOpened())
            return;
        m_visited.insert(id);
        // With "/" as separator, entering "b" from "/a" gives "/a/b" and a pathLength of 4;
        // leaving it cuts back to the parent's 2.
        AppendToPath(m_path, sub.name, m_style);
        m_stack.push_back({m_path.size(), {}, 0});
        ListTop();
    }

    void Leave() {
        m_stack.pop_back();
        const bool parentReached = m_folders.Leave();
        if (m_stack.empty())
            return;
        Frame& parent = m_stack.back();
        m_path.truncate(parent.pathLength);
        // Marks the remaining subfolders as done, since they can no longer be opened from here;
        // the loop then leaves this frame too.
        if (!parentReached)
            parent.next = parent.subfolders.size(); // moved away meanwhile
    }
};

} // namespace

void WalkDirectoryTree(const QString& root, IDirectoryVisitor& visitor, PathStyle style,
                       std::stop_token stopToken) {
    Walker(visitor, style, std::move(stopToken)).Run(root);
}
