#include "monitor/UMonitorWorker.h"

#include "client/UAgentAddress.h"
#include "monitor/UClaim.h"
#include "monitor/UFolderScan.h"
#include "monitor/UHeldJobs.h"
#include "monitor/UZorvoDeliveryClient.h"
#include "platform/UChangeWatcher.h"
#include "platform/UNativeFile.h"
#include "platform/UPathRules.h"
#include "util/UErrors.h"

#include <QDeadlineTimer>
#include <QLocale>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <exception>

namespace {

// However busy the tree, a change waits at most this long for its tick.
constexpr std::chrono::milliseconds kLongestSettle{250};

} // namespace

TMonitorWorker::TMonitorWorker(std::stop_token stopToken, TMonitorServices services)
    : m_stopToken(stopToken),
      m_client(services.deliveryClient ? std::move(services.deliveryClient)
                                       : NewZorvoDeliveryClient(services.limits, stopToken)),
      m_monitor(*this, std::move(services.remover), m_client), tmrMonitor(new QTimer(this)),
      m_settle(new QTimer(this)), m_lookAgain(new QTimer(this)),
      m_manual(new TManualSender(stopToken, services.limits, this)),
      m_queueLater(new QTimer(this)) {
    qRegisterMetaType<TQueueSnapshot>();
    m_queueLater->setSingleShot(true);
    connect(m_queueLater, &QTimer::timeout, this, &TMonitorWorker::ShowQueue);
    m_monitor.stopToken = stopToken;
    m_writes.quietAge = services.quietAge;
    m_monitor.SetReadiness(&m_writes);
    if (services.watchChanges) {
        m_watcher = new TChangeWatcher(this);
        m_watcher->SetWatchLimit(services.watchLimit);
        m_watcher->IgnoreFolderName(kClaimFolderName.toString());
        connect(m_watcher, &TChangeWatcher::changed, this, [this] { TakeChanges(true); });
    }
    m_settle->setSingleShot(true);
    m_settle->setInterval(int(services.settle.count()));
    connect(m_settle, &QTimer::timeout, this, &TMonitorWorker::RunTick);
    m_lookAgain->setSingleShot(true);
    connect(m_lookAgain, &QTimer::timeout, this, &TMonitorWorker::RunTick);
    // Its lines and boxes join the worker's own, in the order they happen.
    connect(m_manual, &TManualSender::logged, this, &TMonitorWorker::plainLogged);
    connect(m_manual, &TManualSender::boxRequested, this, &TMonitorWorker::boxRequested);
    connect(m_manual, &TManualSender::serverStateChanged, this, &TMonitorWorker::SetServerOK);
    connect(m_manual, &TManualSender::connectionTested, this, &TMonitorWorker::connectionTested);
    // Single shot, started again when a tick has ended: ticks never overlap, and the next one
    // comes a whole interval after the last one ended, however long that took.
    tmrMonitor->setSingleShot(true);
    tmrMonitor->setInterval(int(services.interval.count()));
    connect(tmrMonitor, &QTimer::timeout, this, &TMonitorWorker::RunTick);
}

TMonitorWorker::~TMonitorWorker() = default;

void TMonitorWorker::DoLog(const QString& text) {
    Q_EMIT logged(QDateTime::currentDateTime(), text);
}

void TMonitorWorker::ShowSendError(const QString& text) {
    Q_EMIT boxRequested(text);
}

void TMonitorWorker::ServerStateChanged(bool online) {
    SetServerOK(online);
}

void TMonitorWorker::QueueChanged(int pending) {
    // The last file delivered leaves no count behind in the tray while its log line shows.
    const bool emptied = pending == 0 && m_queueShownPending != 0;
    if (emptied || !m_queueShown.isValid() || m_queueShown.hasExpired(kQueueEvery.count())) {
        ShowQueue();
        return;
    }
    // Sent once the time is up, with whatever the queue holds then.
    if (!m_queueLater->isActive())
        m_queueLater->start(int(kQueueEvery.count() - m_queueShown.elapsed()));
}

void TMonitorWorker::ShowQueue() {
    m_queueLater->stop();
    m_queueShown.start();
    m_queueShownPending = m_monitor.Queue().Pending();
    Q_EMIT queueChanged(m_monitor.Queue());
}

void TMonitorWorker::SetServerOK(bool online) {
    m_serverOK = online;
    Q_EMIT serverStateChanged(online);
}

void TMonitorWorker::SetSettings(const TMonitorSettings& settings) {
    const bool wasMonitoring = m_settings.monitoring;
    m_settings = settings;
    m_extensions = GetExtensions(settings.monitoredExtensions);
    if (!settings.monitoring) {
        tmrMonitor->stop();
        StopWatching();
    } else if (!wasMonitoring && !Stopping()) {
        tmrMonitor->start();
    }
}

void TMonitorWorker::SetProtectedFiles(const QStringList& paths, const QString& logFileName) {
    const QString store = HeldStoreBeside(logFileName);
    m_monitor.SetProtectedFiles(store.isEmpty() ? paths : paths + QStringList{store});
    m_monitor.SetHeldStore(store);
}

bool TMonitorWorker::Concerns(const TChangeEvent& event) const {
    using Kind = TChangeEvent::Kind;
    if (event.kind == Kind::Overflow || event.kind == Kind::FolderAdded ||
        event.kind == Kind::Unwatched)
        return true;
    const QString name = FileNamePart(event.path, NativePathStyle());
    // Lower-cased as the scan does it, by the user's own locale (the window sets another default
    // for its texts): a Turkish "I" must match alike in both.
    return IsMonitoredExtension(ExtensionOf(name), m_extensions, QLocale::system());
}

void TMonitorWorker::TakeChanges(bool bringForward) {
    if (!m_watcher)
        return;
    using Kind = TChangeEvent::Kind;
    bool news = false;
    for (const TChangeEvent& event : m_watcher->TakeEvents()) {
        if (!Concerns(event))
            continue;
        m_writes.Note(event);
        // A write alone sends nothing where a close will follow it. A new folder is listed at
        // once: what it held before its watch began came with no event.
        news = news || (event.kind != Kind::Removed && event.kind != Kind::Unwatched &&
                        (event.kind != Kind::Written || !TChangeWatcher::ReportsClose()));
    }
    if (news && bringForward)
        BringTickForward();
}

void TMonitorWorker::BringTickForward() {
    if (!m_settings.monitoring || Stopping())
        return;
    // Each change restarts the settle time, up to a limit, so a burst ends in one tick.
    if (!m_settle->isActive())
        m_burst.start();
    else if (m_burst.hasExpired(kLongestSettle.count()))
        return;
    m_settle->start();
}

void TMonitorWorker::WatchScannedFolders() {
    if (!m_watcher || !m_settings.monitoring || Stopping())
        return;
    const QStringList& folders = m_monitor.ScannedFolders();
    const QString failure = m_watcher->Watch(folders.value(0), folders);
    if (failure.isEmpty()) {
        m_watchFailureNamed = false;
        return;
    }
    if (m_watchFailureNamed)
        return;
    m_watchFailureNamed = true;
    DoLog(QStringLiteral("Não foi possível acompanhar as alterações em %1 (%2): os arquivos "
                         "serão procurados apenas a cada %3 segundos")
              .arg(folders.value(0), failure)
              .arg(QLocale().toString(tmrMonitor->interval() / 1000.0)));
}

void TMonitorWorker::StopWatching() {
    m_settle->stop();
    m_lookAgain->stop();
    if (!m_watcher)
        return;
    m_watcher->Watch(QString(), {});
    m_watcher->TakeEvents();
    m_writes.ForgetWatcher();
    m_watchFailureNamed = false;
}

void TMonitorWorker::Probe(const QString& host, const QString& port) {
    if (Stopping())
        return;
    const bool answered = m_monitor.Probe(TAgentAddress(host, port));
    if (!Stopping())
        SetServerOK(answered);
}

void TMonitorWorker::TickNow() {
    RunTick();
}

void TMonitorWorker::RetryHeldNow() {
    m_monitor.RetryHeldNow();
    RunTick();
}

void TMonitorWorker::RunTick() {
    tmrMonitor->stop();
    m_settle->stop();
    m_lookAgain->stop();
    if (Stopping())
        return;
    // What was written up to now counts for this tick.
    TakeChanges(false);
    try {
        TTickSettings settings{m_settings};
        settings.serverOK = m_serverOK;
        m_monitor.Tick(settings);
    } catch (const std::exception& e) {
        // The top-level error handling of a tick: its box, and the monitor goes on.
        if (!Stopping())
            Q_EMIT boxRequested(ErrorMessage(e));
    } catch (...) {
        if (!Stopping())
            Q_EMIT boxRequested(QStringLiteral("Unknown error"));
    }
    // No event may come for a file that waits for a second look (made before its folder was
    // watched, or linked in whole): that look is not left to the rescan.
    const auto nextLook = m_writes.TakeNextLook();
    WatchScannedFolders();
    // Folders watched only now are listed again at once.
    TakeChanges(true);
    if (m_settings.monitoring && !Stopping()) {
        tmrMonitor->start();
        if (nextLook)
            m_lookAgain->start(
                std::max(*nextLook, std::chrono::milliseconds(m_settle->interval())));
    }
    // The tick's last word on the queue is never lost to the throttle.
    QueueChanged(m_monitor.Queue().Pending());
    Q_EMIT tickFinished();
}

void TMonitorWorker::TestConnection(const QString& host, const QString& port) {
    m_manual->TestConnection(TAgentAddress(host, port));
}

void TMonitorWorker::SendText(const QString& host, const QString& port, const QString& text) {
    m_manual->SendText(TAgentAddress(host, port), text);
}

void TMonitorWorker::SendFile(const QString& host, const QString& port, const QString& path) {
    m_manual->SendFile(TAgentAddress(host, port), path);
}

TMonitorThread::TMonitorThread(TMonitorServices services)
    : m_thread(new QThread), m_worker(new TMonitorWorker(m_stop.get_token(), std::move(services))) {
    m_thread->setObjectName(QStringLiteral("ZorvoMonitor"));
    m_worker->moveToThread(m_thread);
    // The worker and its timer end on their own thread, as it finishes.
    QObject::connect(m_thread, &QThread::finished, m_worker, &QObject::deleteLater);
    m_thread->start();
}

TMonitorThread::~TMonitorThread() {
    Stop();
}

void TMonitorThread::RequestStop() {
    m_stop.request_stop();
}

bool TMonitorThread::Stop(std::chrono::milliseconds deadline) {
    if (!m_thread)
        return true;
    RequestStop();
    // Calls still queued are dropped with the worker; the one under way ends at the stop.
    m_thread->quit();
    const bool ended = m_thread->wait(QDeadlineTimer(deadline));
    if (ended)
        delete m_thread;
    m_thread = nullptr;
    m_worker = nullptr;
    return ended;
}
