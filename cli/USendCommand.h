#pragma once

#include "client/UTransportLimits.h"

#include <QString>
#include <QStringList>

#include <functional>

class QIODevice;

// Where zorvo-send writes: standard output, standard error, and whether standard error is a
// terminal (then a large file shows a progress line there); and standard input, read only for
// the file "-" and for "--text -" (null or not open: input that cannot be read).
struct TSendConsole {
    std::function<void(const QString&)> out;
    std::function<void(const QString&)> err;
    bool errIsTerminal = false;
    QIODevice* in = nullptr;
};

// The environment variable with a default agent, HOST:PORT: below --to and --config, above the
// settings file.
inline constexpr char kAgentVariable[] = "ZORVO_AGENT";
// Without --name, the name that standard input goes by on the wire.
inline constexpr char kStandardInputName[] = "stdin";
// A text read from standard input is held in memory: at most this many bytes.
inline constexpr qint64 kMaxInputText = 1024 * 1024;

// Files of at least this size show a progress line on a terminal.
inline constexpr qint64 kProgressFromSize = 4 * 1024 * 1024;

// The whole of zorvo-send: arguments[0] is the program; appFileName is zorvo-send's own path: the
// settings file is the one that ZorvoClient beside it uses, by the same location rule. Returns the
// exit code: 0 when everything was delivered, 1 when any delivery failed (one line each on standard
// error), 2 for bad usage. Never deletes anything.
int RunZorvoSend(const QStringList& arguments, const QString& appFileName,
                 const TSendConsole& console, const TTransportLimits& limits = {});
