#pragma once

#include "monitor/UFolderScan.h"
#include "monitor/UQueueSnapshot.h"
#include "platform/UPathRules.h"

#include <QHash>
#include <QList>
#include <QString>

#include <functional>

class IMonitorReporter;

// Keeps the queue (TQueueSnapshot) as a tick goes: counted per printer folder from the tick's own
// scan, then changed as files are sent and confirmed. Each change of the counts is reported with
// the files still pending.
class TQueueBook {
public:
    TQueueBook(IMonitorReporter& reporter, PathStyle style);

    const TQueueSnapshot& Snapshot() const { return m_queue; }

    // A new monitored folder starts a queue of its own.
    void StartFolder(const QString& folder);
    void SetFolderFound(bool found) { m_queue.folderFound = found; }
    void SetAgentOnline(bool online) { m_queue.agentOnline = online; }

    // The files of the scan, counted per folder in one pass (a folder's files come together);
    // those for which waitsNot holds are left out.
    void Count(const QList<TFoundFile>& found,
               const std::function<bool(const QString& filePath)>& waitsNot);

    // Adds to a folder's waiting and under-way files; neither goes below zero.
    void Adjust(const QString& folderPath, int waiting, int underway);
    // A found file that turned out to have nothing to send.
    void Unqueue(const QString& folderPath) { Adjust(folderPath, -1, 0); }
    // One that turned out to wait after all.
    void Requeue(const QString& folderPath) { Adjust(folderPath, 1, 0); }
    void Started(const QString& folderPath) { Adjust(folderPath, -1, 1); }
    // A delivery over; stillWaiting: its file is to be sent at a later try.
    void Ended(const QString& folderPath, bool stillWaiting) {
        Adjust(folderPath, stillWaiting ? 1 : 0, -1);
    }

    // The jobs that failed, each named with its printer.
    void SetHeld(QList<TQueueHeld> held);

    void Delivered(const QString& folderPath);
    // text: the words of the log line (or the box) that tells of it.
    void Failed(const QString& folderPath, const QString& text);

private:
    TQueueRow& Row(const QString& folderPath);

    IMonitorReporter& m_reporter;
    const PathStyle m_style;
    TQueueSnapshot m_queue;
    // Each folder's row.
    QHash<QString, qsizetype> m_rows;
    // Its waiting and under-way files, all rows.
    int m_pending = 0;
    // When each waiting file was first counted: how long a printer's oldest file has waited.
    QHash<QString, QDateTime> m_firstSeen;
};
