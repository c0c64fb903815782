#pragma once

#include "client/UTransportLimits.h"
#include "monitor/UFolderMonitor.h"
#include "monitor/UManualSender.h"
#include "monitor/UMonitorSettings.h"
#include "monitor/UWriteTracker.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QMetaObject>
#include <QObject>
#include <QString>

#include <chrono>
#include <memory>
#include <stop_token>
#include <utility>

class QThread;
class QTimer;
class TChangeWatcher;

// What the worker uses; anything left empty is the real thing.
struct TMonitorServices {
    // How the monitor probes the agent and delivers a file.
    std::shared_ptr<IDeliveryClient> deliveryClient;
    std::unique_ptr<IFileRemover> remover;
    TTransportLimits limits;
    // From the end of one tick to the start of the next.
    std::chrono::milliseconds interval{3000};
    // Changes in the tree bring the next tick forward, once this long has passed without more.
    bool watchChanges = true;
    std::chrono::milliseconds settle{50};
    // A file younger than this that the watcher knows nothing about waits for a second look.
    std::chrono::milliseconds quietAge{2000};
    // At most this many folders watched (-1: as many as the system allows).
    int watchLimit = -1;
};

// The program's network and disk work, away from the window: the folder monitor with its
// timer and the start-up probe; the connection test and the manual sends go to a TManualSender
// on the same thread. Work arrives as calls
// queued on the worker's thread, one at a time in the order sent; results leave as signals in
// the order in which they happened. It never waits for anybody: an error box is a request. The
// window and a run without one drive it alike.
class TMonitorWorker : public QObject, private IMonitorReporter {
    Q_OBJECT
public:
    // However busy the monitor, the queue reaches the window no more often than this.
    static constexpr std::chrono::milliseconds kQueueEvery{250};

    explicit TMonitorWorker(std::stop_token stopToken, TMonitorServices services = {});
    ~TMonitorWorker() override;

    // Everything below runs on the worker's thread.

    // The controls as they stand; the next tick reads them. Ticking the box starts the timer
    // (the first tick comes one interval later); unticking it stops the timer.
    void SetSettings(const TMonitorSettings& settings);
    // The program's settings and log files: the monitor never sends nor removes them. The log's
    // name also says where the held jobs are kept across runs (beside it).
    void SetProtectedFiles(const QStringList& paths, const QString& logFileName = {});
    // The start-up probe of host:port; the answer comes as serverStateChanged.
    void Probe(const QString& host, const QString& port);
    // One tick at once; the timer runs on from its end while the box is ticked.
    void TickNow();
    // One tick at once in which every held job is tried again ("Enviar agora").
    void RetryHeldNow();
    // The test message; the agent is offline until it went through.
    void TestConnection(const QString& host, const QString& port);
    void SendText(const QString& host, const QString& port, const QString& text);
    void SendFile(const QString& host, const QString& port, const QString& path);

Q_SIGNALS:
    // A line for the log view, stamped with the moment it happened.
    void logged(const QDateTime& when, const QString& text);
    // A line for the log view as it is.
    void plainLogged(const QString& line);
    // An error box to show.
    void boxRequested(const QString& text);
    void serverStateChanged(bool online);
    // The end of a connection test: the host and port reached, or the failure's message.
    void connectionTested(bool ok, const QString& host, quint16 port, const QString& error);
    void tickFinished();
    // The monitor's queue: after each tick, and during a long one, at most every kQueueEvery;
    // a queue that has just emptied at once, before what the tick says next.
    void queueChanged(const TQueueSnapshot& queue);

private:
    void DoLog(const QString& text) override;
    void ShowSendError(const QString& text) override;
    void ServerStateChanged(bool online) override;
    void QueueChanged(int pending) override;
    void ShowQueue();

    void RunTick();
    // Takes the watcher's news; with bringForward, news of a finished file starts a tick soon.
    void TakeChanges(bool bringForward);
    void BringTickForward();
    bool Concerns(const TChangeEvent& event) const;
    void WatchScannedFolders();
    void StopWatching();
    void SetServerOK(bool online);
    bool Stopping() const { return m_stopToken.stop_requested(); }

    std::stop_token m_stopToken;
    std::shared_ptr<IDeliveryClient> m_client;
    TFolderMonitor m_monitor;
    // The monitor's timer.
    QTimer* tmrMonitor;
    // Changes in the tree and what they say about files being written.
    TChangeWatcher* m_watcher = nullptr;
    TWriteTracker m_writes;
    QTimer* m_settle;
    QElapsedTimer m_burst;
    // A second look at files that may be finished but came with no news that would bring it.
    QTimer* m_lookAgain;
    QStringList m_extensions;
    bool m_watchFailureNamed = false;
    TManualSender* m_manual;
    TMonitorSettings m_settings;
    bool m_serverOK = false;
    // When the queue was last sent, and the send of a change that came sooner.
    QElapsedTimer m_queueShown;
    int m_queueShownPending = 0;
    QTimer* m_queueLater;
};

// A TMonitorWorker on a thread of its own. Ending it stops every wait under one deadline.
class TMonitorThread {
public:
    // Room for the transport's stop grace (messages already out confirmed for 1.5 s), and for the
    // rest of the exit: the program is gone within 2 s of its end.
    static constexpr std::chrono::milliseconds kStopDeadline{1750};

    explicit TMonitorThread(TMonitorServices services = {});
    // Stop(kStopDeadline).
    ~TMonitorThread();
    TMonitorThread(const TMonitorThread&) = delete;
    TMonitorThread& operator=(const TMonitorThread&) = delete;

    // For connecting to its signals; its functions run only through Post.
    TMonitorWorker* worker() const { return m_worker; }

    // Runs call on the worker's thread after everything posted before it.
    template <class Call> void Post(Call&& call) {
        if (m_worker)
            QMetaObject::invokeMethod(m_worker, std::forward<Call>(call), Qt::QueuedConnection);
    }

    // The token that the worker's waits watch; a client given to the worker may watch it too.
    std::stop_token stopToken() const { return m_stop.get_token(); }

    // Asks the work under way to end now: a send in progress fails, nothing else starts.
    void RequestStop();
    // RequestStop, then waits for the thread at most deadline. False when it did not end in
    // time: it is then left to the end of the process rather than hold up the exit.
    bool Stop(std::chrono::milliseconds deadline = kStopDeadline);

private:
    std::stop_source m_stop;
    QThread* m_thread;
    TMonitorWorker* m_worker;
};
