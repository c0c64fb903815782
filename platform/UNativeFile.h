#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <optional>

// What identifies one version of a file: a new size or modification time means new content.
struct TFileStamp {
    qint64 size = -1; // -1: nothing there
    qint64 modifiedNs = 0;
    bool exists() const { return size >= 0; }
    bool operator==(const TFileStamp&) const = default;
};

// Which file a path leads to: two paths with the same known id name one file (a link, a second
// hard link).
struct TFileId {
    quint64 device = 0;
    quint64 inode = 0;
    bool known = false;
    bool operator==(const TFileId&) const = default;
    bool sameFileAs(const TFileId& other) const { return known && *this == other; }
};

// File operations on paths that may hold escaped non-UTF-8 bytes (platform/UNativePath.h): on
// POSIX they go straight to the system with the path's own bytes, which Qt's file classes would
// not give back.

// The stamp of the regular file at path, links followed; an empty stamp when there is no
// regular file there (nothing, a folder, a pipe, a broken link).
TFileStamp NativeFileStamp(const QString& path);
// The same, and the file's id (not known when there is no regular file, or the system says none).
TFileStamp NativeFileStamp(const QString& path, TFileId& id);

// Removes the file (never a folder); false when it is still there or never was.
bool NativeRemoveFile(const QString& path);

// What is at path, links followed: only a regular file is ever opened to be sent, so that a
// named pipe cannot hold a send.
enum class TNativeKind { Missing, Regular, Folder, Other };
TNativeKind NativeKindOf(const QString& path);

// Whether a folder is at path, links followed.
bool NativeIsDir(const QString& path);

// Whether anything at all is at path, links followed.
bool NativeExists(const QString& path);

// Whether the path holds stray bytes (escaped, see platform/UNativePath.h) that Qt's file classes
// cannot reach; never on Windows, whose names are text.
bool HoldsStrayBytes(const QString& path);

// Renames a file without ever replacing an existing target, atomically (QFile::rename checks
// first and may copy over a target made in between). error: the system's reason for Failed;
// why, when given, what that reason means to a caller.
enum class TMoveOutcome { Moved, TargetExists, Failed };
enum class TMoveFailure {
    Other,
    Busy,        // another program holds the file (EBUSY on a share, a sharing violation)
    SourceGone,  // nothing at from any more
    Unsupported, // the file system has no rename that refuses to replace (some shares)
};
TMoveOutcome NativeMoveWithoutReplacing(const QString& from, const QString& to, QString& error,
                                        TMoveFailure* why = nullptr);

// Renames a file, replacing a target that exists; false with error when the system refuses.
bool NativeRename(const QString& from, const QString& to, QString& error,
                  TMoveFailure* why = nullptr);

// Makes a folder that the user need not see (hidden where the system has such a mark); true when
// it is there afterwards, made now or before.
bool NativeMakeHiddenFolder(const QString& path);

// Removes a folder only if it is empty; false when it is still there.
bool NativeRemoveEmptyFolder(const QString& path);

// Makes one folder (hidden where the system has such a mark, and asked for), saying whether it
// was made now, was there already (anything of that name, a link included), or its parent is
// missing.
enum class TMakeFolder { Made, Exists, ParentMissing, Failed };
TMakeFolder NativeMakeFolder(const QString& path, bool hidden);

// Whether path itself is a link (a symbolic link, a junction), not followed.
bool NativeIsLink(const QString& path);

// When the file or folder at path was last modified, links not followed, by the clock of the
// machine that holds it (a share's server); nothing when nothing is there.
std::optional<qint64> NativeModifiedNs(const QString& path);

// Writes bytes as the whole content of the file at path, made when missing; never through a
// link. A write, unlike setting the time, lets the machine that holds the file stamp it.
bool NativeWriteFile(const QString& path, const QByteArray& bytes);

// Runs of programs on this machine, so that one can tell whether another still lives.
// The running process's id, and when it started by the system's count (0 when unknown).
qint64 NativeProcessId();
quint64 NativeProcessStart(qint64 pid);
// Whether the process pid that started at started (as NativeProcessStart gave it) still runs.
enum class TRunState { Gone, Lives, Unknown };
TRunState NativeRunState(qint64 pid, quint64 started);
