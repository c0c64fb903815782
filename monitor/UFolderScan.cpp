#include "monitor/UFolderScan.h"

#include <QDirIterator>
#include <QFileInfo>
#include <QLocale>
#include <QSet>

namespace {

bool EndsWithSeparator(const QString& folder, PathStyle style) {
    if (folder.endsWith(u'/'))
        return true;
    return style == PathStyle::Windows && (folder.endsWith(u'\\') || folder.endsWith(u':'));
}

QString Join(const QString& folder, const QString& name, PathStyle style) {
    if (EndsWithSeparator(folder, style))
        return folder + name;
    return folder + (style == PathStyle::Windows ? u'\\' : u'/') + name;
}

// Scans one folder, then its subfolders; visited holds the canonical paths seen this scan.
void Scan(const QString& folder, const QStringList& extensions, QList<TFoundFile>& found,
          QSet<QString>& visited, PathStyle style, const QLocale& locale) {
    const QString canonical = QFileInfo(folder).canonicalFilePath();
    if (canonical.isEmpty() || visited.contains(canonical))
        return;
    visited.insert(canonical);

    const auto hidden = QDir::Hidden | QDir::System;
    QDirIterator files(folder, QDir::Files | hidden);
    while (files.hasNext()) {
        files.next();
        const QString name = files.fileName();
        if (extensions.contains(locale.toLower(ExtensionOf(name))))
            found.append({Join(folder, name, style), folder});
    }

    QDirIterator subfolders(folder, QDir::Dirs | QDir::NoDotAndDotDot | hidden);
    QStringList names;
    while (subfolders.hasNext()) {
        subfolders.next();
        names.append(subfolders.fileName());
    }
    for (const QString& name : names)
        Scan(Join(folder, name, style), extensions, found, visited, style, locale);
}

} // namespace

QStringList GetExtensions(const QString& pExtensionsString) {
    QString text = pExtensionsString;
    text.remove(u' ');
    if (text.isEmpty())
        return {};
    return text.split(u',');
}

QString ExtensionOf(const QString& fileName) {
    const qsizetype dot = fileName.lastIndexOf(u'.');
    return dot < 0 ? QString() : fileName.mid(dot);
}

void SearchFilesInMonitoredFolder(const QString& pFolder, const QStringList& pExtensions,
                                  QList<TFoundFile>& pFoundedFiles, PathStyle style) {
    QSet<QString> visited;
    Scan(pFolder, pExtensions, pFoundedFiles, visited, style, QLocale::system());
}

QString PrinterNameFor(const QString& folderPath, const QString& monitoredFolder, PathStyle style) {
    if (folderPath == monitoredFolder)
        return QString();
    return FileNamePart(folderPath, style);
}

QString CompanionPath(const QString& filePath, PathStyle style) {
    static const QString etq = QStringLiteral(".etq");
    static const QString txt = QStringLiteral(".txt");
    const QString name = FileNamePart(filePath, style);
    const QString stem = filePath.left(filePath.size() - 4);
    if (name.endsWith(etq))
        return stem + txt;
    if (name.endsWith(txt))
        return stem + etq;
    return QString();
}
