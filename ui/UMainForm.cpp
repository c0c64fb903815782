#include "ui/UMainForm.h"

#include "client/UAgentAddress.h"
#include "config/UConfigJson.h"
#include "ui/UHeldModel.h"
#include "ui/UQueueModel.h"
#include "ui_UMainForm.h"
#include "util/UErrors.h"
#include "util/ULog.h"

#include <QAction>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDateTime>
#include <QDesktopServices>
#include <QDir>
#include <QHeaderView>
#include <QLocale>
#include <QMenu>
#include <QProxyStyle>
#include <QPushButton>
#include <QScopeGuard>
#include <QScreen>
#include <QStyle>
#include <QTabBar>
#include <QTableView>
#include <QTimer>
#include <QUrl>

namespace {

const QString kTitle = QStringLiteral("Zorvo Client");
constexpr int kFontPixels = 12;
// What the log file gets at the end to write what is left (milliseconds when all is well); with
// the monitor's stop it stays within the 2 seconds that ending takes.
constexpr std::chrono::milliseconds kLogCloseGrace{200};

QIcon ApplicationIcon() {
    QIcon icon;
    for (const int size : {16, 24, 32, 48, 64, 128, 256})
        icon.addFile(QStringLiteral(":/icons/zorvo-%1.png").arg(size), QSize(size, size));
    return icon;
}

// Raises what a connection to the agent would fail with for its port text, without connecting:
// a port text that is not a port still fails window creation, while the probe waits elsewhere.
void CheckPort(const TAgentAddress& agent) {
    if (const auto& failure = agent.PortFailure())
        throw EConvertError(failure->message);
}

void UsePixelSize(QWidget* widget) {
    // Designer only stores point sizes; the layout is made for 12-pixel text.
    QFont font = widget->font();
    font.setPixelSize(kFontPixels);
    widget->setFont(font);
}

} // namespace

static void InitResources() {
    // The icons live in a static library: pull them in explicitly.
    Q_INIT_RESOURCE(zorvo);
}

TMainForm::TMainForm(TConfigJson& config, QString appFileName, TMainFormServices services,
                     QWidget* parent)
    : QWidget(parent), ui(std::make_unique<Ui::TMainForm>()), m_config(config),
      m_appFileName(std::move(appFileName)), m_presenter(std::move(services.presenter)),
      m_dialogs(std::move(services.dialogs)), m_autostart(std::move(services.autostart)),
      m_monitor(std::make_unique<TMonitorThread>(TMonitorServices{
          std::move(services.deliveryClient), nullptr, services.limits, services.monitorInterval})),
      m_trayAvailable(services.trayAvailable.value_or(QSystemTrayIcon::isSystemTrayAvailable())),
      m_openFolder(std::move(services.openFolder)) {
    InitResources();
    if (!m_openFolder)
        m_openFolder = [](const QString& folder) {
            return QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
        };
    if (!m_presenter)
        m_presenter = std::make_shared<TMessageBoxPresenter>();
    if (!m_dialogs)
        m_dialogs = std::make_shared<TQtFileDialogs>();
    if (!m_autostart)
        m_autostart = NativeAutostart();

    // The log file is the one the window writes, whatever the caller listed.
    QStringList protectedFiles = services.protectedFiles;
    if (!services.logFileName.isEmpty() && !protectedFiles.contains(services.logFileName))
        protectedFiles << services.logFileName;
    m_monitor->Post([worker = m_monitor->worker(), files = std::move(protectedFiles),
                     log = services.logFileName] { worker->SetProtectedFiles(files, log); });
    ui->setupUi(this);
    SetUpQueueTab(services.queueRefresh);
    m_logView = std::make_unique<TLogView>(ui->mmoLogs, services.logView);
    OpenLogFile(services.logFileName);
    SetUpWindow();
    SetUpTray();
    ConnectWorker();
    BindHandlers();
    FormCreate();
}

TMainForm::~TMainForm() {
    // Nothing more from the worker; the work under way ends within the stop deadline.
    if (TMonitorWorker* worker = m_monitor->worker())
        worker->disconnect(this);
    m_monitor->Stop();
    // What the window and the worker logged goes out; a disk that hangs is left behind.
    if (m_logFile)
        m_logFile->Close(std::chrono::steady_clock::now() + kLogCloseGrace);
    m_pendingBoxes.clear();
    // A box opened while the window was hidden has no parent to take it along.
    delete m_openBox.data();
}

void TMainForm::SetUpWindow() {
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    setFixedSize(508, 362);
    setWindowIcon(ApplicationIcon());
    UsePixelSize(this);
    UsePixelSize(ui->lbStatus);
    ui->cbStartWithWindows->setText(StartWithSessionCaption(NativePathStyle()));
    for (QLabel* label : findChildren<QLabel*>())
        label->adjustSize();
    // Where the designed face is missing, its stand-in may be wider: a check box grows to the
    // right rather than clip its caption.
    for (QCheckBox* box : findChildren<QCheckBox*>())
        box->resize(qMax(box->width(), box->sizeHint().width()), box->height());
    if (const QScreen* screen = this->screen())
        move(QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, size(),
                                 screen->availableGeometry())
                 .topLeft());
}

namespace {

// Tabs with a little less room around their captions, so that the sixth fits the fixed window
// beside the five designed ones instead of hiding behind scroll arrows.
class TCompactTabsStyle : public QProxyStyle {
public:
    int pixelMetric(PixelMetric metric, const QStyleOption* option,
                    const QWidget* widget) const override {
        const int value = QProxyStyle::pixelMetric(metric, option, widget);
        return metric == PM_TabBarTabHSpace ? qMin(value, 12) : value;
    }
};

} // namespace

void TMainForm::SetUpQueueTab(std::chrono::milliseconds refresh) {
    // Built here rather than in the designer's file, after the five designed tabs.
    tsQueue = new QWidget;
    tsQueue->setObjectName(QStringLiteral("tsQueue"));
    tvQueue = new QTableView(tsQueue);
    tvQueue->setObjectName(QStringLiteral("tvQueue"));
    // What a screen reader names the table by: the tab's caption alone says little out of place.
    tvQueue->setAccessibleName(QStringLiteral("Fila por impressora"));
    tvQueue->setGeometry(8, 8, 477, 150);
    m_queueModel = new TQueueModel(this);
    tvQueue->setModel(m_queueModel);
    tvQueue->setSelectionBehavior(QAbstractItemView::SelectRows);
    tvQueue->setSelectionMode(QAbstractItemView::SingleSelection);
    tvQueue->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tvQueue->setWordWrap(false);
    tvQueue->verticalHeader()->hide();
    tvQueue->verticalHeader()->setDefaultSectionSize(20);
    tvQueue->horizontalHeader()->setStretchLastSection(true);
    tvQueue->horizontalHeader()->setHighlightSections(false);
    const int widths[] = {130, 55, 65, 85};
    for (int column = 0; column < int(std::size(widths)); ++column)
        tvQueue->setColumnWidth(column, widths[column]);
    // The jobs the agent broke, each under its printer, below the printers' rows.
    tvHeld = new QTableView(tsQueue);
    tvHeld->setObjectName(QStringLiteral("tvHeld"));
    tvHeld->setAccessibleName(QStringLiteral("Arquivos retidos"));
    tvHeld->setGeometry(8, 164, 477, 84);
    m_heldModel = new THeldModel(this);
    tvHeld->setModel(m_heldModel);
    tvHeld->setSelectionBehavior(QAbstractItemView::SelectRows);
    tvHeld->setSelectionMode(QAbstractItemView::SingleSelection);
    tvHeld->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tvHeld->setWordWrap(false);
    tvHeld->verticalHeader()->hide();
    tvHeld->verticalHeader()->setDefaultSectionSize(20);
    tvHeld->horizontalHeader()->setStretchLastSection(true);
    tvHeld->horizontalHeader()->setHighlightSections(false);
    const QList<int> heldWidths = THeldModel::ColumnWidths();
    for (int column = 0; column < int(heldWidths.size()); ++column)
        tvHeld->setColumnWidth(column, heldWidths[column]);
    btnSendNow = new QPushButton(QStringLiteral("Enviar agora"), tsQueue);
    btnSendNow->setObjectName(QStringLiteral("btnSendNow"));
    btnSendNow->setGeometry(395, 256, 90, 25);
    // Like the folder's controls: only while the monitor runs.
    btnSendNow->setEnabled(false);
    ui->pgcMain->addTab(tsQueue, QStringLiteral("Fila"));
    auto* compact = new TCompactTabsStyle;
    compact->setParent(ui->pgcMain->tabBar());
    ui->pgcMain->tabBar()->setStyle(compact);
    // Between the last designed tab's controls and the window's buttons.
    setTabOrder(ui->cbStartMinimized, tvQueue);
    setTabOrder(tvQueue, tvHeld);
    setTabOrder(tvHeld, btnSendNow);
    setTabOrder(btnSendNow, ui->btnHide);

    m_queueRefresh = new QTimer(this);
    m_queueRefresh->setInterval(int(refresh.count()));
    connect(m_queueRefresh, &QTimer::timeout, this, &TMainForm::RefreshQueue);
    // Refreshed only while the tab is the one shown; at once when it comes into view.
    connect(ui->pgcMain, &QTabWidget::currentChanged, this, [this] {
        if (ui->pgcMain->currentWidget() == tsQueue) {
            RefreshQueue();
            m_queueRefresh->start();
        } else {
            m_queueRefresh->stop();
        }
    });
}

void TMainForm::OnQueueChanged(const TQueueSnapshot& queue) {
    const int pending = queue.Pending();
    const int held = queue.Held();
    if (pending != m_queuePending || held != m_queueHeld) {
        m_queuePending = pending;
        m_queueHeld = held;
        ShowTrayState();
    }
    m_queueUnshown = queue;
}

void TMainForm::RefreshQueue() {
    if (!m_queueUnshown)
        return;
    m_queueModel->SetSnapshot(*m_queueUnshown);
    m_heldModel->SetHeld(m_queueUnshown->held);
    m_queueUnshown.reset();
}

void TMainForm::SetUpTray() {
    TrayIcon1 = new QSystemTrayIcon(windowIcon(), this);
    ShowTrayState();
    PopupMenu1 = new QMenu(this);
    Abrir1 = PopupMenu1->addAction(QStringLiteral("Abrir"));
    Abrir2 = PopupMenu1->addSeparator();
    Encerrar1 = PopupMenu1->addAction(QStringLiteral("Finalizar"));
    TrayIcon1->setContextMenu(PopupMenu1);
    if (m_trayAvailable)
        TrayIcon1->show();
}

template <class Sender, class Signal>
void TMainForm::Bind(Sender* sender, Signal signal, void (TMainForm::*handler)()) {
    connect(sender, signal, this,
            [this, handler] { RunHandler([this, handler] { (this->*handler)(); }); });
}

void TMainForm::BindHandlers() {
    Bind(ui->btnConnect, &QPushButton::clicked, &TMainForm::btnConnectClick);
    Bind(ui->btnSendTextMessage, &QPushButton::clicked, &TMainForm::btnSendTextMessageClick);
    Bind(ui->btnSelectFileMessage, &QPushButton::clicked, &TMainForm::btnSelectFileMessageClick);
    Bind(ui->btnSendFileMessage, &QPushButton::clicked, &TMainForm::btnSendFileMessageClick);
    // toggled and textChanged also fire when code changes the value, never for an equal one.
    Bind(ui->cbMonitorForAutomaticSend, &QCheckBox::toggled,
         &TMainForm::cbMonitorForAutomaticSendClick);
    Bind(ui->btnSelectMonitoredFolder, &QPushButton::clicked,
         &TMainForm::btnSelectMonitoredFolderClick);
    Bind(ui->eMonitoredExtensions, &QLineEdit::textChanged, &TMainForm::eMonitoredExtensionsChange);
    // Enter or leaving the field; never fired by code.
    Bind(ui->eMonitoredFolder, &QLineEdit::editingFinished, &TMainForm::eMonitoredFolderExit);
    Bind(ui->cbStartWithWindows, &QCheckBox::toggled, &TMainForm::cbStartWithWindowsClick);
    Bind(ui->cbStartMinimized, &QCheckBox::toggled, &TMainForm::cbStartMinimizedClick);
    Bind(ui->btnHide, &QPushButton::clicked, &TMainForm::btnHideClick);
    Bind(ui->btnExit, &QPushButton::clicked, &TMainForm::btnExitClick);
    Bind(Abrir1, &QAction::triggered, &TMainForm::Abrir1Click);
    Bind(Encerrar1, &QAction::triggered, &TMainForm::Encerrar1Click);
    Bind(btnSendNow, &QPushButton::clicked, &TMainForm::btnSendNowClick);
    connect(tvQueue, &QAbstractItemView::doubleClicked, this,
            [this](const QModelIndex& index) { RunHandler([&] { tvQueueDoubleClick(index); }); });
    // The monitor reads these at each tick: it gets every change.
    for (QLineEdit* edit :
         {ui->eServerHost, ui->eServerPort, ui->eMonitoredFolder, ui->eMonitoredExtensions})
        connect(edit, &QLineEdit::textChanged, this, &TMainForm::SendSettings);
    connect(TrayIcon1, &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) {
                if (reason == QSystemTrayIcon::DoubleClick)
                    RunHandler([this] { TrayIcon1DblClick(); });
            });
}

// The application's top-level error handling: no exception crosses Qt's event loop; its message
// goes to a modal error box and the program carries on.
template <class Handler> void TMainForm::RunHandler(Handler&& handler) {
    try {
        handler();
    } catch (...) {
        if (m_codeChangeFailure) {
            if (!*m_codeChangeFailure)
                *m_codeChangeFailure = std::current_exception();
            return;
        }
        ShowErrorBox(std::current_exception());
    }
}

template <class Change> void TMainForm::SetByCode(Change&& change) {
    std::exception_ptr failure;
    m_codeChangeFailure = &failure;
    {
        const auto restore = qScopeGuard([this] { m_codeChangeFailure = nullptr; });
        change();
    }
    if (failure)
        std::rethrow_exception(failure);
}

void TMainForm::ShowErrorBox(const std::exception_ptr& failure) {
    RequestBox(ErrorMessage(failure));
}

void TMainForm::ConnectWorker() {
    // Queued across the threads, so lines and boxes arrive in the order the work made them.
    TMonitorWorker* worker = m_monitor->worker();
    connect(worker, &TMonitorWorker::logged, this, &TMainForm::ShowLogLineAt);
    connect(worker, &TMonitorWorker::plainLogged, this, &TMainForm::ShowLogLine);
    if (m_logFile) {
        // Straight from the worker's thread, as the headless monitor does: a delivered file has
        // its line in the log file even when the window ends before showing it.
        connect(
            worker, &TMonitorWorker::logged, worker,
            [log = m_logFile](const QDateTime& when, const QString& text) {
                log->Write(when, text);
            },
            Qt::DirectConnection);
        connect(
            worker, &TMonitorWorker::plainLogged, worker,
            [log = m_logFile](const QString& line) { log->Write(line); }, Qt::DirectConnection);
    }
    connect(worker, &TMonitorWorker::boxRequested, this, &TMainForm::RequestBox);
    connect(worker, &TMonitorWorker::serverStateChanged, this, &TMainForm::OnServerStateChanged);
    connect(worker, &TMonitorWorker::queueChanged, this, &TMainForm::OnQueueChanged);
    connect(worker, &TMonitorWorker::connectionTested, this,
            [this](bool ok, const QString& host, quint16 port, const QString&) {
                RunHandler([&] { OnConnectionTested(ok, host, port); });
            });
}

TMonitorSettings TMainForm::MonitorSettings() const {
    return {.serverHost = ui->eServerHost->text(),
            .serverPort = ui->eServerPort->text(),
            .monitoredFolder = ui->eMonitoredFolder->text(),
            .monitoredExtensions = ui->eMonitoredExtensions->text(),
            .monitoring = ui->cbMonitorForAutomaticSend->isChecked()};
}

void TMainForm::SendSettings() {
    m_monitor->Post([worker = m_monitor->worker(), settings = MonitorSettings()] {
        worker->SetSettings(settings);
    });
}

void TMainForm::RequestBox(const QString& text) {
    if ((m_boxOpen && m_openBoxText == text) || m_pendingBoxes.contains(text))
        return;
    m_pendingBoxes.append(text);
    if (!m_boxOpen)
        OpenNextBox();
}

void TMainForm::OpenNextBox() {
    if (m_pendingBoxes.isEmpty())
        return;
    m_boxOpen = true;
    m_openBoxText = m_pendingBoxes.takeFirst();
    const QPointer<TMainForm> self(this);
    m_openBox = m_presenter->OpenError(isVisible() ? this : nullptr, kTitle, m_openBoxText, [self] {
        if (!self)
            return;
        self->m_boxOpen = false;
        self->m_openBox = nullptr;
        self->m_openBoxText.clear();
        self->OpenNextBox();
    });
}

void TMainForm::FormCreate() {
    try {
        ui->eServerHost->setText(m_config.server.host);
        ui->eServerPort->setText(QString::number(m_config.server.port));

        const QString host = ui->eServerHost->text();
        const QString port = ui->eServerPort->text();
        // Why a configured agent can never answer, said once: here, unless the monitor's first
        // tick says it. No host at all is a program not yet set up, and the field shows it.
        const TAgentAddress agent(host, port);
        auto nameProblem = qScopeGuard([this, host, problem = agent.Problem()] {
            if (!host.isEmpty() && !problem.isEmpty())
                DoLog(AgentAddressAdvice(problem));
        });
        serverOK = false;
        if (!host.isEmpty() && !port.isEmpty()) {
            CheckPort(agent);
            // The answer shows as soon as it comes.
            m_monitor->Post(
                [worker = m_monitor->worker(), host, port] { worker->Probe(host, port); });
        }
        ShowStatus();

        SetByCode(
            [this] { ui->cbMonitorForAutomaticSend->setChecked(m_config.automaticSend.active); });
        ui->eMonitoredFolder->setText(m_config.automaticSend.monitoredFolder);
        SetByCode([this] {
            ui->eMonitoredExtensions->setText(m_config.automaticSend.monitoredExtensions);
        });
        if (ui->cbMonitorForAutomaticSend->isChecked()) {
            nameProblem.dismiss();
            tmrMonitorTimer();
        }

        SetByCode(
            [this] { ui->cbStartWithWindows->setChecked(m_config.options.startWithWindows); });
        SetByCode([this] { ui->cbStartMinimized->setChecked(m_config.options.startMinimized); });
        if (ui->cbStartMinimized->isChecked()) {
            m_showOnStart = false;
            hide();
        }
        ui->pgcMain->setCurrentWidget(ui->tsConnection);
    } catch (const std::exception& e) {
        DoLog(QStringLiteral("[ERRO] -> FormCreate(): ") + ErrorMessage(e));
    }
}

void TMainForm::ShowAtStart() {
    if (m_showOnStart)
        show();
    else if (!m_trayAvailable)
        showMinimized();
}

void TMainForm::BringToFront() {
    show();
    setWindowState(windowState() & ~Qt::WindowMinimized);
    raise();
    activateWindow();
}

void TMainForm::ShowStatus() {
    QPalette palette = ui->lbStatus->palette();
    if (serverOK) {
        ui->lbStatus->setText(QStringLiteral("Serviço online"));
        palette.setColor(QPalette::WindowText, QColor(0, 128, 0));
    } else {
        ui->lbStatus->setText(QStringLiteral("Serviço offline"));
        palette.setColor(QPalette::WindowText, QColor(255, 0, 0));
    }
    ui->lbStatus->setPalette(palette);
    ui->lbStatus->adjustSize();
    ui->lbStatus->repaint();
    ui->lbStatus->show();
    ShowTrayState();
}

void TMainForm::ShowTrayState() {
    QString tip = serverOK ? QStringLiteral("Zorvo Client - Serviço online")
                           : QStringLiteral("Zorvo Client - Serviço offline");
    if (m_queuePending > 0)
        tip += QStringLiteral(" - %1 na fila").arg(m_queuePending);
    if (m_queueHeld > 0)
        tip += QStringLiteral(" - %1 %2")
                   .arg(m_queueHeld)
                   .arg(m_queueHeld == 1 ? QStringLiteral("retido") : QStringLiteral("retidos"));
    TrayIcon1->setToolTip(tip);
}

void TMainForm::OnServerStateChanged(bool online) {
    serverOK = online;
    // A connection test under way shows its own answer when it ends.
    if (m_testsPending == 0)
        ShowStatus();
    else
        ShowTrayState();
}

void TMainForm::AtivarComponentes(bool pOnline) {
    ui->lbPorta->setEnabled(!pOnline);
    ui->eServerPort->setEnabled(!pOnline);
    // Its own visibility flag, not whether the window shows it right now.
    ui->lbStatus->setVisible(!ui->lbStatus->isHidden() || pOnline);
    ui->lbLogs->setEnabled(pOnline);
    ui->mmoLogs->setEnabled(pOnline);
}

void TMainForm::OpenLogFile(const QString& fileName) {
    if (fileName.isEmpty())
        return;
    const std::shared_ptr<TLogFileRelay> relay(new TLogFileRelay,
                                               [](QObject* object) { object->deleteLater(); });
    // Named in the view, once while the file stays unwritable; the lines go on without it.
    connect(relay.get(), &TLogFileRelay::failed, this, &TMainForm::DoLog);
    m_logFile =
        std::make_shared<TAppendLog>(fileName, kAppendLogCap, [relay](const QString& message) {
            Q_EMIT relay->failed(message);
        });
}

void TMainForm::ShowLogLine(const QString& line) {
    // A CR LF inside a message is one line break in the view.
    m_logView->Append(line);
}

void TMainForm::ShowLogLineAt(const QDateTime& when, const QString& text) {
    ShowLogLine(QStringLiteral("%1: %2").arg(TLog::TimeStamp(when, QLocale::system()), text));
}

void TMainForm::AddLogLine(const QString& line) {
    ShowLogLine(line);
    if (m_logFile)
        m_logFile->Write(line);
}

void TMainForm::DoLog(const QString& pTxt) {
    DoLogAt(QDateTime::currentDateTime(), pTxt);
}

void TMainForm::DoLogAt(const QDateTime& when, const QString& text) {
    ShowLogLineAt(when, text);
    if (m_logFile)
        m_logFile->Write(when, text);
}

void TMainForm::tmrMonitorTimer() {
    m_monitor->Post([worker = m_monitor->worker()] { worker->TickNow(); });
}

void TMainForm::SaveConfig() {
    m_config.Save();
}

void TMainForm::cbMonitorForAutomaticSendClick() {
    const bool checked = ui->cbMonitorForAutomaticSend->isChecked();
    // Ticked, the monitor runs whether or not the agent answers now: each tick probes it first.
    SendSettings();
    for (QWidget* control :
         {static_cast<QWidget*>(ui->lbMonitoredFolder), static_cast<QWidget*>(ui->eMonitoredFolder),
          static_cast<QWidget*>(ui->btnSelectMonitoredFolder),
          static_cast<QWidget*>(ui->lbMonitoredExtensions),
          static_cast<QWidget*>(ui->eMonitoredExtensions), static_cast<QWidget*>(btnSendNow)})
        control->setEnabled(checked);
    m_config.automaticSend.active = checked;
    SaveConfig();
}

void TMainForm::btnSelectMonitoredFolderClick() {
    const QString folder = m_dialogs->ChooseFolder(this);
    if (folder.isEmpty())
        return;
    ui->eMonitoredFolder->setText(folder);
    m_config.automaticSend.monitoredFolder = ui->eMonitoredFolder->text();
    SaveConfig();
}

void TMainForm::eMonitoredFolderExit() {
    // A typed folder is kept like a chosen one, but only once it differs from the stored one.
    const QString folder = ui->eMonitoredFolder->text();
    if (folder == m_config.automaticSend.monitoredFolder)
        return;
    m_config.automaticSend.monitoredFolder = folder;
    SaveConfig();
}

void TMainForm::eMonitoredExtensionsChange() {
    m_config.automaticSend.monitoredExtensions = ui->eMonitoredExtensions->text();
    SaveConfig();
}

void TMainForm::cbStartWithWindowsClick() {
    const bool checked = ui->cbStartWithWindows->isChecked();
    m_autostart->SetEnabled(checked, m_appFileName);
    // Stored at once, so that the box shows at the next start what the session does.
    m_config.options.startWithWindows = checked;
    SaveConfig();
}

void TMainForm::cbStartMinimizedClick() {
    m_config.options.startMinimized = ui->cbStartMinimized->isChecked();
    SaveConfig();
}

void TMainForm::btnConnectClick() {
    ui->lbStatus->hide();
    serverOK = false;
    ShowTrayState();
    ++m_testsPending;
    m_monitor->Post([worker = m_monitor->worker(), host = ui->eServerHost->text(),
                     port = ui->eServerPort->text()] { worker->TestConnection(host, port); });
}

// The window's half of a connection test: the worker has logged its outcome.
void TMainForm::OnConnectionTested(bool ok, const QString& host, quint16 port) {
    --m_testsPending;
    const auto showStatus = qScopeGuard([this] {
        if (m_testsPending == 0)
            ShowStatus();
    });
    if (!ok)
        return;
    serverOK = true;
    AtivarComponentes(true);
    try {
        m_config.server.host = host;
        m_config.server.port = port;
        SaveConfig();
    } catch (...) {
        AddLogLine(QStringLiteral("Erro ao conectar: ") + ErrorMessage(std::current_exception()));
    }
}

void TMainForm::PostManualSend(std::function<void(TMonitorWorker&)> send,
                               const QString& nothingSent) {
    ShowManualSendStatus(QStringLiteral("Enviando..."));
    const std::shared_ptr<TManualSendRelay> relay(new TManualSendRelay,
                                                  [](QObject* object) { object->deleteLater(); });
    connect(relay.get(), &TManualSendRelay::ended, this,
            [this, nothingSent](const QStringList& lines) {
                ShowManualSendStatus(lines.isEmpty() ? nothingSent : lines.join(u'\n'));
            });
    m_monitor->Post([worker = m_monitor->worker(), send = std::move(send), relay] {
        // The worker does one thing at a time: what it says meanwhile is this send's.
        QStringList lines;
        const auto keep = [&lines](const QString& text) { lines << text; };
        const QMetaObject::Connection connections[] = {
            connect(worker, &TMonitorWorker::plainLogged, worker, keep, Qt::DirectConnection),
            connect(worker, &TMonitorWorker::boxRequested, worker, keep, Qt::DirectConnection),
            connect(
                worker, &TMonitorWorker::logged, worker,
                [&keep](const QDateTime&, const QString& text) { keep(text); },
                Qt::DirectConnection),
        };
        send(*worker);
        for (const QMetaObject::Connection& connection : connections)
            disconnect(connection);
        Q_EMIT relay->ended(lines);
    });
}

void TMainForm::ShowManualSendStatus(const QString& text) {
    QLabel* status = ui->lbManualSendStatus;
    status->setText(text);
    // No layout on the tab: the label takes the tab's width and the lines it needs.
    const int width = status->parentWidget()->width() - 2 * status->x();
    status->resize(width, status->heightForWidth(width));
}

void TMainForm::btnSendTextMessageClick() {
    PostManualSend([host = ui->eServerHost->text(), port = ui->eServerPort->text(),
                    text = ui->eTextMessage->text()](
                       TMonitorWorker& worker) { worker.SendText(host, port, text); },
                   QString());
}

void TMainForm::btnSelectFileMessageClick() {
    const QString file = m_dialogs->ChooseFile(this);
    if (!file.isEmpty())
        ui->eFileMessage->setText(file);
}

void TMainForm::btnSendFileMessageClick() {
    const QString path = ui->eFileMessage->text();
    PostManualSend([host = ui->eServerHost->text(), port = ui->eServerPort->text(),
                    path](TMonitorWorker& worker) { worker.SendFile(host, port, path); },
                   path.isEmpty()
                       ? QStringLiteral("Nenhum arquivo indicado.")
                       : QStringLiteral("Nada enviado: o arquivo não existe: %1").arg(path));
}

void TMainForm::btnHideClick() {
    // Without a notification area a hidden window could never come back.
    if (m_trayAvailable)
        hide();
    else
        showMinimized();
}

void TMainForm::btnExitClick() {
    close();
}

void TMainForm::Encerrar1Click() {
    close();
}

void TMainForm::TrayIcon1DblClick() {
    show();
    raise();
    activateWindow();
}

void TMainForm::Abrir1Click() {
    BringToFront();
}

void TMainForm::btnSendNowClick() {
    // Offline, the tick asks the agent first; held jobs are tried again at once.
    m_monitor->Post([worker = m_monitor->worker()] { worker->RetryHeldNow(); });
}

void TMainForm::tvQueueDoubleClick(const QModelIndex& index) {
    const QString folder = m_queueModel->FolderAt(index.row());
    if (folder.isEmpty())
        return;
    if (!m_openFolder(folder))
        DoLog(QStringLiteral("Não foi possível abrir a pasta %1")
                  .arg(QDir::toNativeSeparators(folder)));
}

void TMainForm::closeEvent(QCloseEvent* event) {
    // The program ends: a send under way stops now, and nothing new starts.
    m_monitor->RequestStop();
    TrayIcon1->hide();
    event->accept();
    Q_EMIT closed();
}
