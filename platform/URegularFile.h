#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

// Reads a whole file that must be a regular file (a link to one counts) of at most maxSize
// bytes. A named pipe, a socket or a device is refused without waiting for a writer or reading
// endless bytes, and a file over the limit is refused without being read whole.
struct TRegularFileRead {
    enum class Outcome { Read, CannotOpen, NotRegular, TooLarge };
    Outcome outcome = Outcome::Read;
    QByteArray bytes;
    // Why it was refused, as a sentence: the system's reason when it could not be opened.
    QString reason;
};

TRegularFileRead ReadRegularFile(const QString& fileName, qint64 maxSize);
