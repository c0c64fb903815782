#pragma once

#include "client/UTransportLimits.h"

#include <QString>
#include <QStringList>

#include <functional>

// Where zorvo-send writes: standard output, standard error, and whether standard error is a
// terminal (then a large file shows a progress line there).
struct TSendConsole {
    std::function<void(const QString&)> out;
    std::function<void(const QString&)> err;
    bool errIsTerminal = false;
};

// Files of at least this size show a progress line on a terminal.
inline constexpr qint64 kProgressFromSize = 4 * 1024 * 1024;

// The whole of zorvo-send: arguments[0] is the program; appFileName is zorvo-send's own path: the
// settings file is the one that ZorvoClient beside it uses, by the same location rule. Returns the
// exit code: 0 when everything was delivered, 1 when any delivery failed (one line each on standard
// error), 2 for bad usage. Never deletes anything.
int RunZorvoSend(const QStringList& arguments, const QString& appFileName,
                 const TSendConsole& console, const TTransportLimits& limits = {});
