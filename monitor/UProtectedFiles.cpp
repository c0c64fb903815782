#include "monitor/UProtectedFiles.h"

#include <QDir>
#include <QFileInfo>

namespace {

// The path with "." and ".." resolved and "/" between its parts, to compare spellings.
QString CleanAbsolutePath(const QString& path) {
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

} // namespace

TProtectedFiles::TProtectedFiles(PathStyle style) : m_style(style) {}

void TProtectedFiles::Set(const QStringList& paths) {
    m_files.clear();
    for (const QString& path : paths) {
        if (path.isEmpty())
            continue;
        const QString clean = CleanAbsolutePath(path);
        m_files.append({path, clean, clean.mid(clean.lastIndexOf(u'/') + 1), {}});
    }
}

void TProtectedFiles::Identify() {
    for (TFile& file : m_files)
        NativeFileStamp(file.path, file.id);
}

bool TProtectedFiles::Contains(const QString& path, const TFileId& id) const {
    const Qt::CaseSensitivity pathCase =
        m_style == PathStyle::Windows ? Qt::CaseInsensitive : Qt::CaseSensitive;
    for (const TFile& file : m_files) {
        if (id.sameFileAs(file.id))
            return true;
        // The cheap test first: most names are not the protected one.
        if (path.endsWith(file.name, pathCase) &&
            CleanAbsolutePath(path).compare(file.cleanPath, pathCase) == 0)
            return true;
    }
    return false;
}
