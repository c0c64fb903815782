/*
 * Walks the monitored tree, collects the files whose extension is monitored and puts them in the
 * order of delivery. SearchFilesInMonitoredFolder drives the walk with a ScanVisitor, which lives
 * for that one walk and writes straight into the caller's list and, when given, its report.
 * OrderForDelivery is a separate step on that list, so a caller that only counts files can skip
 * it. The remaining functions turn settings, walk notices and folder paths into extension lists,
 * log lines and printer names.
 */
#include "monitor/UFolderScan.h"

#include "monitor/UClaim.h"
#include "platform/UNativeFile.h"

#include <QHash>
#include <QLocale>

#include <algorithm>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace {

// Together with std::equal_to<> this lets m_matches be searched with a view, so looking up a known
// extension builds no string.
struct ExtensionHash {
    using is_transparent = void;
    size_t operator()(std::u16string_view text) const noexcept {
        return std::hash<std::u16string_view>{}(text);
    }
};

// Collects the matching files. Extensions are few in any tree, so each one is lower-cased and
// compared once per scan and remembered.
class ScanVisitor : public IDirectoryVisitor {
public:
    ScanVisitor(const QStringList& extensions, QList<TFoundFile>& found, PathStyle style,
                TScanReport* report)
        : m_extensions(extensions), m_found(found), m_style(style), m_report(report) {}

    void Folder(const QString& folderPath) override {
        if (m_report && m_report->listFolders)
            m_report->folders.append(folderPath);
    }

    bool EnterFolder(const QString& folderPath, QStringView name) override {
        if (name != kClaimFolderName)
            return true;
        const QString path = JoinPath(folderPath, name, m_style);
        const TClaimFolderKind kind = JudgeClaimFolder(path, m_style);
        if (kind == TClaimFolderKind::Own) {
            if (m_report)
                m_report->claimFolders.append(path);
            // Not entered, so files already claimed are not found a second time; the reported path
            // lets the claims deal with them after the scan.
            return false;
        }
        NotClaimFolder(path, kind);
        // Someone else's folder: its files are sent from where they lie, as any others.
        return kind == TClaimFolderKind::NotOwn;
    }

    bool EnterLinkedFolder(const QString& folderPath, QStringView name) override {
        if (name != kClaimFolderName)
            return true;
        // Never followed: it could lead files out of the tree, or to another printer's folder.
        NotClaimFolder(JoinPath(folderPath, name, m_style), TClaimFolderKind::Link);
        return false;
    }

    void File(const QString& folderPath, QStringView name) override {
        // The entry is only reported here; it still goes through the extension test below like any
        // other file.
        if (name == kClaimFolderName)
            NotClaimFolder(JoinPath(folderPath, name, m_style),
                           NativeIsLink(JoinPath(folderPath, name, m_style))
                               ? TClaimFolderKind::Link
                               : TClaimFolderKind::NotAFolder);
        // Every file of the tree comes here at every scan, so the extension is found by a plain
        // loop from the end rather than a general search.
        const char16_t* const end = name.utf16() + name.size();
        // Steps back before reading, so the end itself is never read: "a.tar.gz" stops at ".gz".
        // An empty name leaves dot at end, which the test below checks before it reads *dot; a
        // name without a dot stops at its first character.
        const char16_t* dot = end;
        while (dot != name.utf16() && *--dot != u'.') {
        }
        // Only an empty item could match a name without a dot, and empty items match nothing.
        if (dot == end || *dot != u'.' || !Matches(QStringView(dot, end)))
            return;
        m_found.append({JoinPath(folderPath, name, m_style), folderPath});
    }

    void Notice(const TWalkNotice& notice) override {
        // Only a file that would be sent is worth naming.
        if (notice.kind == TWalkNotice::Kind::FileNameUnreachable) {
            const qsizetype dot = notice.path.lastIndexOf(u'.');
            if (dot < 0 || !Matches(QStringView(notice.path).mid(dot)))
                return;
        }
        if (m_report)
            m_report->notices.append(notice);
    }

private:
    void NotClaimFolder(const QString& path, TClaimFolderKind kind) {
        if (m_report)
            m_report->notClaimFolders.append({path, kind});
    }

    // Beyond this many distinct extensions (a hostile tree) the rest are judged each time.
    static constexpr size_t kRemembered = 4096;

    // References to the caller's lists: both must outlive the visitor.
    const QStringList& m_extensions;
    QList<TFoundFile>& m_found;
    const PathStyle m_style;
    TScanReport* const m_report;
    const QLocale m_locale = QLocale::system();
    std::unordered_map<std::u16string, bool, ExtensionHash, std::equal_to<>> m_matches;
    // The extension judged last and its result. Empty at first, which no real call matches, since
    // what is passed in holds at least its dot.
    QString m_lastExtension;
    bool m_lastMatches = false;

    bool Matches(QStringView extension) {
        // Files side by side mostly share their extension; they are short, so a plain loop
        // compares them sooner than the general comparison.
        if (extension.size() == m_lastExtension.size() &&
            std::equal(extension.begin(), extension.end(), m_lastExtension.cbegin()))
            return m_lastMatches;
        // Compared and remembered as spelled, so ".PDF" and ".pdf" are judged separately, each
        // with its own entry in m_matches.
        m_lastExtension = extension.toString();
        m_lastMatches = Judge(extension);
        return m_lastMatches;
    }

    bool Judge(QStringView extension) {
        // Only a view into the caller's text; emplace below copies it into a string that the map
        // owns.
        const std::u16string_view key(extension.utf16(), size_t(extension.size()));
        const auto known = m_matches.find(key);
        if (known != m_matches.end())
            return known->second;
        const bool matches = IsMonitoredExtension(extension.toString(), m_extensions, m_locale);
        if (m_matches.size() < kRemembered)
            m_matches.emplace(key, matches);
        return matches;
    }
};

} // namespace

QStringList GetExtensions(const QString& pExtensionsString) {
    QString text = pExtensionsString;
    // Spaces go everywhere, also inside an item, and empty items are dropped: ".pdf, .txt,," gives
    // ".pdf" and ".txt".
    text.remove(u' ');
    return text.split(u',', Qt::SkipEmptyParts);
}

// The dot belongs to the result: "a.tar.gz" gives ".gz", "note." gives "." and a name without a
// dot gives an empty string.
QString ExtensionOf(const QString& fileName) {
    const qsizetype dot = fileName.lastIndexOf(u'.');
    return dot < 0 ? QString() : fileName.mid(dot);
}

bool IsMonitoredExtension(const QString& extension, const QStringList& pExtensions,
                          const QLocale& locale) {
    // Only the file's extension is lower-cased, so the items must be lower-case and carry their
    // dot: ".PDF" matches the item ".pdf".
    return pExtensions.contains(locale.toLower(extension));
}

// Appends to pFoundedFiles without clearing it; report may be null.
void SearchFilesInMonitoredFolder(const QString& pFolder, const QStringList& pExtensions,
                                  QList<TFoundFile>& pFoundedFiles, PathStyle style,
                                  TScanReport* report) {
    ScanVisitor visitor(pExtensions, pFoundedFiles, style, report);
    WalkDirectoryTree(pFolder, visitor, style);
}

// Takes one file from each folder in turn, oldest first, so a full folder does not hold up the
// others: a1, a2, a3 in one folder and b1 in another give a1, b1, a2, a3. Folders keep the order
// in which found first names them.
void OrderForDelivery(QList<TFoundFile>& found) {
    struct Entry {
        TFoundFile file;
        TFileStamp stamp;
    };
    QList<QList<Entry>> folders;
    QHash<QString, qsizetype> folderIndex;
    for (TFoundFile& file : found) {
        const auto index = folderIndex.constFind(file.folderPath);
        // An unseen folder gets the next free index, equal to folders.size(); a known one is
        // always below it, so the test that follows tells them apart.
        const qsizetype at = index != folderIndex.cend() ? *index : folders.size();
        if (at == folders.size()) {
            folderIndex.insert(file.folderPath, at);
            folders.append(QList<Entry>());
        }
        // Read before the move below takes the path away. Taking each stamp once also keeps the
        // sort consistent if a file changes meanwhile.
        const TFileStamp stamp = NativeFileStamp(file.filePath);
        folders[at].append({std::move(file), stamp});
    }
    for (QList<Entry>& files : folders)
        std::stable_sort(files.begin(), files.end(), [](const Entry& a, const Entry& b) {
            if (a.stamp.modifiedNs != b.stamp.modifiedNs)
                return a.stamp.modifiedNs < b.stamp.modifiedNs;
            // Files of the same age go by path, so their order does not depend on the walk.
            return a.file.filePath < b.file.filePath;
        });
    // Its entries were moved into folders above; the list is now refilled from there.
    found.clear();
    for (qsizetype turn = 0;; ++turn) {
        bool any = false;
        for (QList<Entry>& files : folders) {
            if (turn < files.size()) {
                found.append(std::move(files[turn].file));
                any = true;
            }
        }
        // The first turn in which no folder has a file left ends the loop; an empty list ends it
        // at turn 0.
        if (!any)
            break;
    }
}

// The monitor uses this text to tell whether a notice was already named, so the same notice must
// give the same text at every scan.
QString NoticeLogText(const TWalkNotice& notice) {
    switch (notice.kind) {
    case TWalkNotice::Kind::LinkLeavesTree:
        return QStringLiteral("Link %1 aponta para fora da pasta monitorada e foi ignorado")
            .arg(notice.path);
    case TWalkNotice::Kind::PathTooLong:
        return QStringLiteral("Caminho %1 é longo demais e foi ignorado").arg(notice.path);
    case TWalkNotice::Kind::FileNameUnreachable:
        return QStringLiteral("Arquivo %1 não será enviado: o nome contém caracteres que o "
                              "sistema não aceita")
            .arg(notice.path);
    case TWalkNotice::Kind::FolderNameUnreachable:
        return QStringLiteral("Pasta %1 foi ignorada: o nome contém caracteres que o sistema não "
                              "aceita")
            .arg(notice.path);
    // Leaves the switch for the return below, which also gives any other kind a text.
    case TWalkNotice::Kind::FolderUnreadable:
        break;
    }
    return QStringLiteral("Pasta %1 não pôde ser lida e foi ignorada").arg(notice.path);
}

QString PrinterNameFor(const QString& folderPath, const QString& monitoredFolder, PathStyle style) {
    // Files directly in the monitored folder have no printer name. The paths are compared as plain
    // text, so another spelling of the same folder counts as a different one.
    if (folderPath == monitoredFolder)
        return QString();
    return FileNamePart(folderPath, style);
}
