#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QMetaType>
#include <QString>

// One printer folder of the monitored tree as the monitor last saw it.
struct TQueueRow {
    // The folder that names the printer: the monitored folder itself for files sent without one.
    QString folderPath;
    // Empty for the monitored folder itself.
    QString printer;
    // Found and not yet under way.
    int waiting = 0;
    // Sent and not yet confirmed.
    int underway = 0;
    QDateTime lastDelivery;
    QDateTime lastFailure;
    // In the words of the log line (or the box) that told of it.
    QString lastFailureReason;
    // When the oldest of its waiting files was first found waiting; invalid when none waits.
    QDateTime oldestWaiting;

    // The printer as the window shows it.
    QString DisplayName() const;
    bool operator==(const TQueueRow&) const = default;
};

// A file whose connection the agent took and broke: it waits for its next try while the others go.
struct TQueueHeld {
    QString filePath;
    // Its printer folder.
    QString folderPath;
    // Empty for the monitored folder itself.
    QString printer;
    int attempts = 0;
    // In the words of the log.
    QString reason;
    // Its first failure.
    QDateTime since;
    // Invalid while it is tried again at once.
    QDateTime nextTry;

    bool operator==(const TQueueHeld&) const = default;
};

// What the folder monitor has to do, per printer folder: rows stay for every folder that had
// work since monitoring of this folder began, in the order they first had some.
struct TQueueSnapshot {
    QList<TQueueRow> rows;
    // Oldest failure first.
    QList<TQueueHeld> held;
    QString monitoredFolder;
    bool folderFound = false;
    bool agentOnline = false;
    // When a tick last counted the files; invalid before the first one.
    QDateTime updated;

    // Files not yet delivered: waiting and under way, all printers.
    int Pending() const;
    // Files that wait for a later try after their connections broke.
    int Held() const;
    bool operator==(const TQueueSnapshot&) const = default;
};

// The display name of files without a printer folder.
inline constexpr QStringView kNoPrinterName = u"(sem impressora)";

// The order in which rows are shown: the monitored folder's own files first, then the printers by
// name as the user's language sorts them.
void SortForDisplay(QList<TQueueRow>& rows);

// ISO 8601 with the offset from UTC; null for an invalid time.
QJsonValue QueueTimeJson(const QDateTime& when);
// For the running program's answer to ZorvoClient --status.
QJsonObject QueueToJson(const TQueueSnapshot& snapshot);
// Reads what QueueToJson wrote; what is missing or of the wrong type stays empty.
TQueueSnapshot QueueFromJson(const QJsonObject& object);

Q_DECLARE_METATYPE(TQueueSnapshot)
