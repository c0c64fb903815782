#pragma once

#include "monitor/UClaim.h"
#include "platform/UDirectoryWalker.h"
#include "platform/UPathRules.h"

#include <QList>
#include <QLocale>
#include <QString>
#include <QStringList>

// A file found by the scan and the folder path in which the scan found it, kept as two paths so
// that no character of a name can break them apart.
struct TFoundFile {
    QString filePath;
    QString folderPath;
    bool operator==(const TFoundFile&) const = default;
};

// The monitored extensions as typed: spaces removed, then cut at every comma. Empty items (left
// by ".pdf," while the list is being typed) are dropped: they would match every name without a dot.
QStringList GetExtensions(const QString& pExtensionsString);

// The extension of a file name, from its last "." to the end ("" without a dot).
QString ExtensionOf(const QString& fileName);

// Whether the scan takes files with this extension: lower-cased by the locale, it is one of
// pExtensions.
bool IsMonitoredExtension(const QString& extension, const QStringList& pExtensions,
                          const QLocale& locale);

// What a scan saw besides the files it found: what it left out and should be named once, and,
// when asked for, every folder it listed (those a change watcher would watch).
struct TScanReport {
    bool listFolders = false;
    QList<TWalkNotice> notices;
    QStringList folders;
    // The program's folders that hold files claimed for sending (see monitor/UClaim.h): never
    // walked.
    QStringList claimFolders;
    // Places of that name that are not its own: a folder someone else made is walked as any
    // other, a link is not followed.
    QList<TNotClaimFolder> notClaimFolders;
};

// Appends the regular files of pFolder and, depth first, of all its subfolders whose extension,
// lower-cased by the user's locale, is one of pExtensions; a name without a dot matches nothing.
// Hidden files count; nothing is sorted. Pipes, sockets, devices and broken links are skipped.
// Links below pFolder are followed only into the tree itself, and no folder is scanned twice; a
// link leading out is left out and reported. A folder that vanishes meanwhile is skipped.
void SearchFilesInMonitoredFolder(const QString& pFolder, const QStringList& pExtensions,
                                  QList<TFoundFile>& pFoundedFiles,
                                  PathStyle style = NativePathStyle(),
                                  TScanReport* report = nullptr);

// The order in which found files are sent: the files of each folder oldest first (modification
// time, then name), the folders taking turns, so that a backlog in one does not hold up the
// others. Files that are gone keep their place at the front of their folder.
void OrderForDelivery(QList<TFoundFile>& found);

// The log view's line for a notice: what was left out and why.
QString NoticeLogText(const TWalkNotice& notice);

// The printer for a file found in folderPath: none for the monitored folder itself, otherwise the
// name of the folder that holds the file.
QString PrinterNameFor(const QString& folderPath, const QString& monitoredFolder, PathStyle style);
