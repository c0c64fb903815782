#pragma once

// How each system opens a file to send; for platform/UFileToSend.cpp and its system parts only.

#include "platform/UFileToSend.h"
#include "util/UErrors.h"
#include "util/UTextFile.h"

#include <QFile>
#include <QString>

struct TFileToSend::Opened {
    QString path;
    std::intptr_t handle = -1;
    // Where Qt opened the file, the file that holds the handle.
    std::unique_ptr<QFile> file;
    qint64 size = -1;
    bool missing = false;
    // Why there is no file to send, when there is none.
    QString reason;

    // The system's own part.
    static Opened Open(const QString& path);
    static Opened Required(const QString& path) {
        Opened opened = Open(path);
        if (opened.missing)
            throw CannotOpenFile(path, opened.reason);
        return opened;
    }
};

inline const QString kNotRegularFile = QStringLiteral("Not a regular file");
