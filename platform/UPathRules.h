#pragma once

#include <QString>
#include <QStringView>

// Path rules that differ between Windows and POSIX, with the platform as a parameter so that
// both variants can be exercised anywhere.
enum class PathStyle { Windows, Posix };

PathStyle NativePathStyle();

// Folder and name joined by the style's separator ("/" on POSIX, "\" on Windows), inserted only
// when folder does not already end with one (on Windows also after a drive's ":").
QString JoinPath(const QString& folder, QStringView name, PathStyle style);
// The same join, made in place on folder.
void AppendToPath(QString& folder, QStringView name, PathStyle style);

// The name part of a path: what follows the last "\" or ":" on Windows, the last "/" on POSIX.
QString FileNamePart(const QString& path, PathStyle style);

// Whether name is one name in a folder as the system reads it: not empty, "." or "..", no NUL,
// and no folder separator ("/"; on Windows also "\" and ":", and "/", which Windows reads as "\").
bool IsOneName(const QString& name, PathStyle style);

// The executable's path with its file name's final ".exe" (any letter case) replaced by
// newExtension, or newExtension appended when the name has no such ending. Folders are kept.
QString DerivedFileName(const QString& appFileName, const QString& newExtension, PathStyle style);
