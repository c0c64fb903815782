#pragma once

#include "platform/UNativeFile.h"
#include "platform/UPathRules.h"

#include <QList>
#include <QString>
#include <QStringList>

// The program's own files (its settings and its log): never sent nor removed, also not as a
// companion, whatever name or link leads to them.
class TProtectedFiles {
public:
    explicit TProtectedFiles(PathStyle style = NativePathStyle());

    // Empty paths are left out.
    void Set(const QStringList& paths);
    // Which files they are now: a save may have put a new file in the old's place.
    void Identify();
    // Whether path, the file with this id, is one of them: the same file (through a link, a
    // second hard link), or, where that cannot be told, the same path.
    bool Contains(const QString& path, const TFileId& id) const;

private:
    struct TFile {
        QString path;
        QString cleanPath;
        // Its name, which any spelling of the path ends with.
        QString name;
        // Which file it was when last identified.
        TFileId id;
    };
    const PathStyle m_style;
    QList<TFile> m_files;
};
