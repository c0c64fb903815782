/*
 * Copies the server address and the automatic-send options from the loaded configuration into the
 * monitor's settings, turning the port number into text.
 */
#include "monitor/UMonitorSettings.h"

#include "config/UConfigJson.h"

TMonitorSettings MonitorSettingsFrom(const TConfigJson& config) {
    return {.serverHost = config.server.host,
            .serverPort = QString::number(config.server.port),
            .monitoredFolder = config.automaticSend.monitoredFolder,
            .monitoredExtensions = config.automaticSend.monitoredExtensions,
            .monitoring = config.automaticSend.active};
}
