#pragma once

#include <QString>
#include <QStringList>

#include <memory>

// What the monitor reads from the window at each tick: the controls as they stand.
struct TMonitorSettings {
    QString monitoredFolder;     // eMonitoredFolder as typed
    QString monitoredExtensions; // eMonitoredExtensions as typed
    QString serverHost;          // eServerHost
    QString serverPort;          // eServerPort
    bool serverOK = false;
};

// Where the monitor reports what happened; the window implements it, tests replace it.
class IMonitorReporter {
public:
    virtual ~IMonitorReporter() = default;
    // A time-stamped line in the log view.
    virtual void DoLog(const QString& text) = 0;
    // A modal error box; returns once the user closed it.
    virtual void ShowSendError(const QString& text) = 0;
};

// Removes files; replaceable so that a failed removal can be tested even as root.
class IFileRemover {
public:
    virtual ~IFileRemover() = default;
    virtual bool Remove(const QString& path) = 0;
};

// Delivers one file; replaceable so that tests can act while a delivery is under way.
class IDeliveryClient {
public:
    virtual ~IDeliveryClient() = default;
    // False with the failure's message in lastError; raises when the file cannot be opened.
    virtual bool SendFile(const QString& remoteHost, const QString& fileName,
                          const QString& printerName, QString& lastError) = 0;
};

// The folder monitor's work for one tick, without the timer: scan the monitored tree and deliver
// what it finds. The caller switches its timer off before Tick and re-arms it afterwards on every
// path, exceptions included.
class TFolderMonitor {
public:
    explicit TFolderMonitor(IMonitorReporter& reporter,
                            std::unique_ptr<IFileRemover> remover = nullptr,
                            std::unique_ptr<IDeliveryClient> client = nullptr);
    ~TFolderMonitor();

    void Tick(const TMonitorSettings& settings);

    // The client used when none is given: a TZorvoClient per delivery.
    static void DefaultClient(std::unique_ptr<IDeliveryClient>& client);

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};
