#pragma once

#include <QString>
#include <QStringList>

// The process's arguments as text, the program's own name first. POSIX: each argument's bytes
// through PathFromNative, so a file name that is not UTF-8 survives the round trip; Windows: the
// wide command line, as Qt reads it. Usable before any application object exists.
QStringList ProcessArguments(int argc, char* argv[]);

// Writes the text to standard output or standard error and flushes it. POSIX: the bytes of
// NativePath (a name read from the system comes out as it came in); Windows: wide text on a
// console, UTF-8 into a pipe or file. A window program on Windows first attaches to the console
// it was started from.
void WriteStandardOutput(const QString& text);
void WriteStandardError(const QString& text);

// Whether standard error is a terminal (where a progress line may be redrawn).
bool StandardErrorIsTerminal();

// Whether standard output is systemd's journal stream (JOURNAL_STREAM names the device and
// inode of the very stream, so output that a service redirected elsewhere is not taken for it).
// The journal stamps each line with its own time.
bool StandardOutputIsJournal();
