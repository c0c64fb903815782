#pragma once

#include <QByteArray>
#include <QString>

// POSIX file names are bytes, and not every byte string is valid UTF-8 (a Latin-1 name from a
// Windows share or a zip file). Such a name keeps each stray byte as the lone low surrogate
// U+DC80..U+DCFF, so every name survives the trip to text and back; on the wire those units
// become "?" like any other non-ASCII unit. Every path handed to a system call goes through
// NativePath; every name read from the system through PathFromNative.
QString PathFromNative(const QByteArray& bytes);
QByteArray NativePath(const QString& path);
