#pragma once

#include "platform/UPathRules.h"

#include <QList>
#include <QString>
#include <QStringList>

// A file found by the scan and the folder path in which the scan found it, kept as two paths so
// that no character of a name can break them apart.
struct TFoundFile {
    QString filePath;
    QString folderPath;
    bool operator==(const TFoundFile&) const = default;
};

// The monitored extensions as typed: spaces removed, then cut at every comma (empty items kept).
QStringList GetExtensions(const QString& pExtensionsString);

// The extension of a file name, from its last "." to the end ("" without a dot).
QString ExtensionOf(const QString& fileName);

// Appends the files of pFolder and, depth first, of all its subfolders whose lower-cased extension
// is one of pExtensions. Hidden files count; nothing is sorted. Links to folders are followed, but
// no folder is scanned twice; a folder that vanishes meanwhile is skipped.
void SearchFilesInMonitoredFolder(const QString& pFolder, const QStringList& pExtensions,
                                  QList<TFoundFile>& pFoundedFiles,
                                  PathStyle style = NativePathStyle());

// The printer for a file found in folderPath: none for the monitored folder itself, otherwise the
// name of the folder that holds the file.
QString PrinterNameFor(const QString& folderPath, const QString& monitoredFolder, PathStyle style);

// The companion of a delivered file: its final ".etq" swapped for ".txt" and the reverse; other
// files have none (empty text). Folders are never touched.
QString CompanionPath(const QString& filePath, PathStyle style);
