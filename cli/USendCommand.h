#pragma once

#include "client/UTransportLimits.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <stop_token>

class QIODevice;

// A stop asked of the run from outside (a signal; on Windows the console's Ctrl+C or close):
// nothing more is sent, what the run keeps is removed, and it ends with the status given.
struct TSendStop {
    // 0 until the stop; then the exit status to end with.
    std::function<int()> status;
    // Until standard input can be read without waiting (its end included): false for the stop.
    std::function<bool()> waitForInput;
    // Set at the stop: a delivery under way ends early.
    std::stop_token token;
};

// Where zorvo-send writes: standard output, standard error, and whether standard error is a
// terminal (then a large file shows a progress line there); and standard input, read only for
// the file "-" and for "--text -" (null or not open: input that cannot be read). Each read of
// in returns what it has; a device that waits for more does so in waitForReadyRead.
struct TSendConsole {
    std::function<void(const QString&)> out;
    std::function<void(const QString&)> err;
    bool errIsTerminal = false;
    QIODevice* in = nullptr;
    TSendStop stop;
};

// The environment variable with a default agent, HOST:PORT: below --to and --config, above the
// settings file.
inline constexpr char kAgentVariable[] = "ZORVO_AGENT";
// Without --name, the name that standard input goes by on the wire.
inline constexpr char kStandardInputName[] = "stdin";
// A text read from standard input is held in memory: at most this many bytes.
inline constexpr qint64 kMaxInputText = 1024 * 1024;
// The file "-" is kept whole in a temporary file before it goes: at most this many bytes unless
// --max-input says otherwise. Labels and documents are a small fraction of it, and the bound
// keeps a producer that never ends (a stray /dev/zero, a loop) from filling the temporary
// folder, shared with every other program, before anyone notices.
inline constexpr qint64 kDefaultMaxInput = 100 * 1024 * 1024;

// Files of at least this size show a progress line on a terminal.
inline constexpr qint64 kProgressFromSize = 4 * 1024 * 1024;

// The whole of zorvo-send: arguments[0] is the program; appFileName is zorvo-send's own path: the
// settings file is the one that ZorvoClient beside it uses, by the same location rule. Returns the
// exit code: 0 when everything was delivered, 1 when any delivery failed (one line each on standard
// error), 2 for bad usage (standard input over its limit included: then nothing is sent), the
// stop's status when console.stop asked. Never deletes anything but its own copy of standard
// input, which never outlives the call.
int RunZorvoSend(const QStringList& arguments, const QString& appFileName,
                 const TSendConsole& console, const TTransportLimits& limits = {});
