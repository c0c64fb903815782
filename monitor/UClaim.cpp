#include "monitor/UClaim.h"

#include "platform/UDirectoryWalker.h"
#include "platform/UNativeFile.h"

namespace {

// The folder part of a claimed path: everything before its name.
QString FolderOf(const QString& path, PathStyle style) {
    const QString name = FileNamePart(path, style);
    QString folder = path.left(path.size() - name.size());
    while (folder.size() > 1 &&
           (folder.endsWith(u'/') || (style == PathStyle::Windows && folder.endsWith(u'\\'))))
        folder.chop(1);
    return folder;
}

// The files lying directly in a claim folder.
class LeftoverVisitor : public IDirectoryVisitor {
public:
    explicit LeftoverVisitor(PathStyle style) : m_style(style) {}
    QStringList files;
    bool EnterFolder(const QString&, QStringView) override { return false; }
    void File(const QString& folderPath, QStringView name) override {
        files.append(JoinPath(folderPath, name, m_style));
    }

private:
    PathStyle m_style;
};

} // namespace

QString ClaimedPath(const QString& folderPath, const QString& filePath, PathStyle style) {
    return JoinPath(JoinPath(folderPath, kClaimFolderName, style), FileNamePart(filePath, style),
                    style);
}

QString ClaimFolderOf(const QString& claimedPath, PathStyle style) {
    return FolderOf(claimedPath, style);
}

bool MakeClaimFolder(const QString& claimFolder) {
    return NativeMakeHiddenFolder(claimFolder);
}

bool ClaimFile(const QString& filePath, const QString& claimedPath) {
    QString error;
    switch (NativeMoveWithoutReplacing(filePath, claimedPath, error)) {
    case TMoveOutcome::Moved:
        return true;
    case TMoveOutcome::TargetExists:
        return false;
    case TMoveOutcome::Failed:
        break;
    }
    // A file system without renames that refuse to replace (a share): the claim folder is the
    // program's own, so a name that is free there now stays free.
    if (NativeExists(claimedPath) || NativeFileStamp(claimedPath).exists())
        return false;
    return NativeRename(filePath, claimedPath, error);
}

bool RestoreClaimed(const QString& claimedPath, const QString& filePath) {
    QString error;
    TMoveOutcome outcome = NativeMoveWithoutReplacing(claimedPath, filePath, error);
    // Without renames that refuse to replace, a look first: the race with a writer is far
    // smaller than never putting the file back.
    if (outcome == TMoveOutcome::Failed && !NativeExists(filePath) &&
        NativeRename(claimedPath, filePath, error))
        outcome = TMoveOutcome::Moved;
    return outcome == TMoveOutcome::Moved;
}

void TidyClaimFolder(const QString& claimFolder) {
    NativeRemoveEmptyFolder(claimFolder);
}

QStringList RestoreLeftovers(const QString& claimFolder, PathStyle style) {
    LeftoverVisitor visitor(style);
    WalkDirectoryTree(claimFolder, visitor, style);
    const QString parent = FolderOf(claimFolder, style);
    QStringList kept;
    for (const QString& claimed : visitor.files) {
        if (!RestoreClaimed(claimed, JoinPath(parent, FileNamePart(claimed, style), style)))
            kept.append(claimed);
    }
    NativeRemoveEmptyFolder(claimFolder);
    return kept;
}
