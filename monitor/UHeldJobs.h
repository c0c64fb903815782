#pragma once

#include "monitor/UFolderScan.h"
#include "monitor/UQueueSnapshot.h"
#include "platform/UNativeFile.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>

#include <chrono>
#include <functional>

// The file beside the log that keeps the held jobs across runs: the log's name with ".held.json"
// in place of its ".txt".
QString HeldStoreBeside(const QString& logFileName);

// How long a job that keeps failing waits before its next try: the first wait, doubled with each
// try that fails again, up to the cap.
struct TBackoff {
    std::chrono::seconds first{30};
    std::chrono::seconds cap{600};

    // The wait after the job was held this many times (1 for the first).
    std::chrono::seconds After(int holds) const;
};

// A file whose connection the agent took and broke.
struct THeldJob {
    QString filePath;
    // Its printer folder: its row of the queue.
    QString folderPath;
    // Broken connections in all, across ticks and runs.
    int attempts = 0;
    // How often it was held: each hold waits twice as long as the one before.
    int holds = 0;
    // In the words of the log.
    QString reason;
    QDateTime since;
    // Invalid while it is tried again at once; otherwise it waits until then.
    QDateTime nextTry;
    // The version that failed: another version is a new job.
    TFileStamp stamp;

    bool Held() const { return nextTry.isValid(); }
};

// The agent as a breaker: closed while jobs go through; open once several jobs in a row were
// broken after it took their connections (it takes connections, so a probe proves nothing); while
// open, one job at a time is tried, at growing intervals, and only one that goes through closes it.
struct TAgentBreaker {
    bool open = false;
    // Trials that failed since it opened.
    int trials = 0;
    QDateTime nextTrial;
    // The agent it is about: another address starts closed.
    QString remoteHost;
    // Jobs that used up their attempts since the last one that went through.
    int brokenInARow = 0;
};

// The jobs that failed, kept across ticks and, in a small file beside the log, across runs: each
// with its attempts, its reason and when it is tried next, while the queue goes on around it.
class THeldJobs {
public:
    using Clock = std::function<QDateTime()>;
    // Jobs broken in a row, each after all its attempts, that make the agent count as out.
    static constexpr int kBrokenJobsForOutage = 3;

    explicit THeldJobs(Clock clock = {}, TBackoff backoff = {});

    // Where the state is kept; reads what a run before left there. An empty path keeps nothing.
    // A file that cannot be read counts as empty, and is replaced at the next change.
    void SetStore(const QString& path);
    const QString& Store() const { return m_store; }

    QDateTime Now() const;
    const TBackoff& Backoff() const { return m_backoff; }

    // Whether the file waits for its next try. A version other than the one that failed starts
    // afresh.
    bool Waits(const QString& filePath, const TFileStamp& stamp);
    // The job of a file that is held, or failing; null when there is none.
    const THeldJob* Find(const QString& filePath) const;

    // A broken connection of the file: its attempt counted. The job is created on its first
    // failure (firstFailure then says so).
    THeldJob& Failed(const QString& filePath, const QString& folderPath, const TFileStamp& stamp,
                     const QString& reason, bool* firstFailure = nullptr);
    // The job waits for its next try, which comes later with each hold.
    void Hold(THeldJob& job);
    // It went through, or is gone: nothing is kept of it.
    void Forget(const QString& filePath);
    // Jobs whose files the scan no longer finds.
    void ForgetAllBut(const QList<TFoundFile>& found);

    // Every held job, and the breaker's trial, due at once ("Enviar agora").
    void RetryNow();

    TAgentBreaker& Breaker() { return m_breaker; }
    const TAgentBreaker& Breaker() const { return m_breaker; }
    // The breaker for this agent: reset when the address changed, and the held jobs then tried
    // at once.
    void UseAgent(const QString& remoteHost);
    bool TrialDue() const;
    // Opens the breaker, or keeps it open after a trial that failed: the next trial later.
    void TrialFailed();
    void Close();

    // Oldest failure first.
    QList<TQueueHeld> Snapshot() const;

    // Writes the state where it is kept, when it changed. The reason when it could not be
    // written (it is kept in memory and written again at the next change); empty otherwise.
    QString Save();

private:
    void Load();

    Clock m_clock;
    TBackoff m_backoff;
    QString m_store;
    QHash<QString, THeldJob> m_jobs;
    TAgentBreaker m_breaker;
    bool m_dirty = false;
};
