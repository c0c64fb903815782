#pragma once

#include <QString>

// Status and removal of a file by its exact name. Qt's file classes do not round-trip POSIX
// names that are not UTF-8 (see UNativePath.h), so files found by a scan are looked at and
// removed through these.
struct TNativeFileInfo {
    bool exists = false; // as a file or folder, links followed (a broken link does not exist)
    qint64 size = -1;
    qint64 modifiedNs = 0; // since the epoch
    bool operator==(const TNativeFileInfo&) const = default;
};

TNativeFileInfo NativeFileInfo(const QString& path);
bool NativeFileExists(const QString& path);
// Removes the file (a link itself, never its target); false when it is still there or was not.
bool RemoveNativeFile(const QString& path);
