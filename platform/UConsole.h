#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <cstddef>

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

// Writes all of the bytes to the standard stream with this descriptor (1 or 2), as they are;
// false on an error (a reader that went away).
bool WriteStreamBytes(int fd, const char* bytes, std::size_t size);

// Whether standard error is a terminal (where a progress line may be redrawn).
bool StandardErrorIsTerminal();

// Whether standard output is systemd's journal stream (JOURNAL_STREAM names the device and
// inode of the very stream, so output that a service redirected elsewhere is not taken for it).
// The journal stamps each line with its own time.
bool StandardOutputIsJournal();

// Whether the process was given a standard input at all. Ask before anything opens a file or a
// socket: a closed one's number goes to the next descriptor opened.
bool StandardInputIsOpen();

// Standard input read as bytes, as they came (on Windows: no CR LF translation, no end at
// Ctrl+Z).
void SetStandardInputBinary();

// One read of the system's from standard input, up to size bytes: what a pipe or terminal holds
// now, waiting only when it holds nothing. 0 at its end; -1 with the reason in error.
qint64 ReadStandardInput(char* data, qint64 size, QString& error);
