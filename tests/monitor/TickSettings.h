#pragma once

#include "monitor/UMonitorSettings.h"

#include <QString>

// A tick's settings for the monitored folder, sending to the agent on 127.0.0.1:port.
inline TTickSettings Settings(const QString& folder, const QString& extensions, unsigned short port,
                              bool serverOK = true) {
    return {{.serverHost = QStringLiteral("127.0.0.1"),
             .serverPort = QString::number(port),
             .monitoredFolder = folder,
             .monitoredExtensions = extensions},
            serverOK};
}
