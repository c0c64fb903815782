#pragma once

#include "client/UTransportLimits.h"
#include "monitor/UMonitorWorker.h"
#include "platform/UAutostart.h"
#include "ui/UDialogs.h"
#include "ui/ULogView.h"
#include "util/UAppendLog.h"

#include <QDateTime>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QSystemTrayIcon>
#include <QWidget>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

class QAction;
class QCloseEvent;
class QMenu;
class QPushButton;
class QTableView;
class QTimer;
class TConfigJson;
class THeldModel;
class TQueueModel;

namespace Ui {
class TMainForm;
}

// Brings the end of a manual send from the worker's thread to the window. The work posted holds
// it, so it outlives a window that closed meanwhile; the connection ends with the window.
class TManualSendRelay : public QObject {
    Q_OBJECT
Q_SIGNALS:
    // What the send logged or asked a box for, in order; empty when it sent nothing.
    void ended(const QStringList& lines);
};

// Brings the log file's failure from its writing thread to the window; the writer holds it, so
// it outlives a window that closed meanwhile.
class TLogFileRelay : public QObject {
    Q_OBJECT
Q_SIGNALS:
    void failed(const QString& message);
};

// What the window uses from outside; anything left empty is the real thing.
struct TMainFormServices {
    std::shared_ptr<IMessagePresenter> presenter;
    std::shared_ptr<IFileDialogs> dialogs;
    std::shared_ptr<IAutostart> autostart;
    // How the folder monitor probes the agent and delivers a file.
    std::shared_ptr<IDeliveryClient> deliveryClient;
    // The transport's time limits, for the monitor and the manual sends alike.
    TTransportLimits limits;
    // From the end of one monitor tick to the start of the next.
    std::chrono::milliseconds monitorInterval{3000};
    // Whether the desktop has a notification area; asked of the system when unset.
    std::optional<bool> trayAvailable;
    // The program's settings and log files, which the monitor never sends nor removes.
    QStringList protectedFiles;
    // The log file that gets every line of the log view (the monitor leaves it alone too);
    // empty: the lines stay in the view only.
    QString logFileName;
    // How many lines the log view keeps.
    TLogViewLimit logView;
    // Opens a folder in the desktop's file manager; false when it could not.
    std::function<bool(const QString& folder)> openFolder;
    // How often the "Fila" tab takes the monitor's latest queue while it is shown.
    std::chrono::milliseconds queueRefresh{500};
};

// The program's one window: connection settings and status, manual sending, the folder
// monitor's settings, the log view and the start-up options, with a tray icon. It reads and
// writes the settings it is given; creating it runs FormCreate. Its thread only draws and
// reacts: the network and disk work runs on a TMonitorWorker, which gets the controls' values
// whenever they change and sends back log lines, box requests and the agent's state.
class TMainForm : public QWidget {
    Q_OBJECT
public:
    TMainForm(TConfigJson& config, QString appFileName, TMainFormServices services = {},
              QWidget* parent = nullptr);
    ~TMainForm() override;

    // Whether the print agent was last found reachable, as the worker last said.
    bool serverOK = false;

    // Shows the window as creation left it: visible, or, with the start-minimised option, only
    // in the tray (minimised where there is no tray, so that it can be brought back).
    void ShowAtStart();
    // Shown, restored, raised and activated: a second start of the program asks for this.
    void BringToFront();

    // What the monitor reads: the controls as they stand.
    TMonitorSettings MonitorSettings() const;

    void ShowStatus();
    void AtivarComponentes(bool pOnline);
    // A time-stamped line in the log view.
    void DoLog(const QString& pTxt);
    // A line stamped with the moment its event happened.
    void DoLogAt(const QDateTime& when, const QString& text);
    // An error box, shown at once or, while another one is open, after it; a text already open
    // or waiting is not shown twice.
    void RequestBox(const QString& text);

    // Event handlers. Bound to their controls through one guard that shows a failure in an error
    // box; called directly, they let failures through.
    void FormCreate();
    // Asks the worker for one monitor tick now.
    void tmrMonitorTimer();
    void cbMonitorForAutomaticSendClick();
    void btnSelectMonitoredFolderClick();
    void eMonitoredFolderExit();
    void eMonitoredExtensionsChange();
    void cbStartWithWindowsClick();
    void cbStartMinimizedClick();
    void btnConnectClick();
    void btnSendTextMessageClick();
    void btnSelectFileMessageClick();
    void btnSendFileMessageClick();
    void btnHideClick();
    void btnExitClick();
    void Encerrar1Click();
    void TrayIcon1DblClick();
    void Abrir1Click();
    // "Fila": a scan and its deliveries now; a double-click opens the printer's folder.
    void btnSendNowClick();
    void tvQueueDoubleClick(const QModelIndex& index);

    // The worker and its thread; its timer is the monitor's.
    TMonitorThread& Monitor() { return *m_monitor; }

    QSystemTrayIcon* TrayIcon1;
    QMenu* PopupMenu1;
    QAction* Abrir1;
    QAction* Abrir2;
    QAction* Encerrar1;

Q_SIGNALS:
    // The window was closed: the program ends.
    void closed();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void SetUpWindow();
    void SetUpTray();
    void BindHandlers();
    template <class Sender, class Signal>
    void Bind(Sender* sender, Signal signal, void (TMainForm::*handler)());
    template <class Handler> void RunHandler(Handler&& handler);
    template <class Change> void SetByCode(Change&& change);
    void ShowErrorBox(const std::exception_ptr& failure);

    void ConnectWorker();
    // MonitorSettings, to the worker.
    void SendSettings();
    // Writes m_config to its file, as every handler that changes it does at once. A failure goes
    // on to the caller: a handler's guard shows it in a box, and during creation it ends
    // FormCreate, which logs it.
    void SaveConfig();
    void OnServerStateChanged(bool online);
    void OnConnectionTested(bool ok, const QString& host, quint16 port);
    void ShowTrayState();
    void SetUpQueueTab(std::chrono::milliseconds refresh);
    // A queue from the worker: the tray counts it at once, the table at its next refresh.
    void OnQueueChanged(const TQueueSnapshot& queue);
    void RefreshQueue();
    void OpenNextBox();
    // A line in the log view and the log file as it is, without a time stamp.
    void AddLogLine(const QString& line);
    // The log view alone: the worker's lines reach the log file from its own thread.
    void ShowLogLine(const QString& line);
    void ShowLogLineAt(const QDateTime& when, const QString& text);
    void OpenLogFile(const QString& fileName);
    // Runs send on the worker and shows on the manual tab what it logged, or nothingSent.
    void PostManualSend(std::function<void(TMonitorWorker&)> send, const QString& nothingSent);
    void ShowManualSendStatus(const QString& text);

    std::unique_ptr<Ui::TMainForm> ui;
    std::unique_ptr<TLogView> m_logView;
    // Shared with the worker's thread, which writes its lines straight in.
    std::shared_ptr<TAppendLog> m_logFile;
    TConfigJson& m_config;
    const QString m_appFileName;
    std::shared_ptr<IMessagePresenter> m_presenter;
    std::shared_ptr<IFileDialogs> m_dialogs;
    std::shared_ptr<IAutostart> m_autostart;
    std::unique_ptr<TMonitorThread> m_monitor;
    bool m_trayAvailable;
    // Connection tests sent and not yet answered: the status stays hidden meanwhile.
    int m_testsPending = 0;
    // The one error box open, and the texts waiting for it to close.
    QPointer<QWidget> m_openBox;
    bool m_boxOpen = false;
    QString m_openBoxText;
    QStringList m_pendingBoxes;
    bool m_showOnStart = true;
    std::function<bool(const QString&)> m_openFolder;
    QWidget* tsQueue = nullptr;
    QTableView* tvQueue = nullptr;
    QPushButton* btnSendNow = nullptr;
    TQueueModel* m_queueModel = nullptr;
    QTableView* tvHeld = nullptr;
    THeldModel* m_heldModel = nullptr;
    QTimer* m_queueRefresh = nullptr;
    // The latest queue not yet in the table.
    std::optional<TQueueSnapshot> m_queueUnshown;
    int m_queuePending = 0;
    // Jobs waiting for a later try after the agent broke them.
    int m_queueHeld = 0;
    // Set while code changes a control inside FormCreate: the handler's failure is kept here and
    // raised again in FormCreate instead of going to the error box.
    std::exception_ptr* m_codeChangeFailure = nullptr;
};
