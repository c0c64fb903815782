#pragma once

#include <QString>

// Where the monitor reports what happened; the worker implements it, tests replace it. Nothing
// here may wait for the user.
class IMonitorReporter {
public:
    virtual ~IMonitorReporter() = default;
    // A time-stamped line in the log view.
    virtual void DoLog(const QString& text) = 0;
    // Asks for an error box; returns at once.
    virtual void ShowSendError(const QString& text) = 0;
    // The agent was found reachable again, or unreachable.
    virtual void ServerStateChanged(bool online) = 0;
    // The queue (TFolderMonitor::Queue) changed; pending: its files not yet delivered. Called
    // often during a tick, so it must be cheap.
    virtual void QueueChanged(int /*pending*/) {}
};

// The agent takes work again: its state and the one line that says so, alike for a probe it
// answered and for a job that went through after it broke every job.
inline void ReportBackOnline(IMonitorReporter& reporter, const QString& remoteHost) {
    reporter.ServerStateChanged(true);
    reporter.DoLog(
        QStringLiteral("Serviço online: o agente em %1 voltou a responder").arg(remoteHost));
}
