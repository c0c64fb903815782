#pragma once

#include <QString>
#include <QtGlobal>

// What identifies one version of a file: a new size or modification time means new content.
struct TFileStamp {
    qint64 size = -1; // -1: nothing there
    qint64 modifiedNs = 0;
    bool exists() const { return size >= 0; }
    bool operator==(const TFileStamp&) const = default;
};

// File operations on paths that may hold escaped non-UTF-8 bytes (platform/UNativePath.h): on
// POSIX they go straight to the system with the path's own bytes, which Qt's file classes would
// not give back.

// The stamp of the regular file at path, links followed; an empty stamp when there is no
// regular file there (nothing, a folder, a pipe, a broken link).
TFileStamp NativeFileStamp(const QString& path);

// Removes the file (never a folder); false when it is still there or never was.
bool NativeRemoveFile(const QString& path);

// Whether a folder is at path, links followed.
bool NativeIsDir(const QString& path);

// Whether anything at all is at path, links followed.
bool NativeExists(const QString& path);
