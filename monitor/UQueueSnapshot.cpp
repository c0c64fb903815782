/*
 * Turns a queue snapshot into JSON and back, sorts its rows for display and derives its totals.
 * Empty printers and invalid times are written as null, and the reader turns null back into empty
 * or invalid values. The key names are the contract between QueueToJson and QueueFromJson, so a
 * key has to be changed in both.
 */
#include "monitor/UQueueSnapshot.h"

#include <QJsonArray>

#include <algorithm>

namespace {

// Null, a missing key and text that is not an ISO date all end as an invalid time, which the rest
// of the code takes as "none".
QDateTime TimeFromJson(const QJsonValue& value) {
    return value.isString() ? QDateTime::fromString(value.toString(), Qt::ISODate) : QDateTime();
}

// A count that a hand-made answer cannot make negative or absurd.
int CountFromJson(const QJsonValue& value) {
    // The range is checked while the value is still a double, because converting one too large for
    // an int is undefined. So 2.7 becomes 2, while -1, 2e9 and anything that is not a number
    // become 0.
    const double count = value.toDouble();
    return count >= 0 && count <= 1e9 ? int(count) : 0;
}

} // namespace

QString TQueueRow::DisplayName() const {
    return printer.isEmpty() ? kNoPrinterName.toString() : printer;
}

int TQueueSnapshot::Pending() const {
    int pending = 0;
    for (const TQueueRow& row : rows)
        pending += row.waiting + row.underway;
    return pending;
}

// A job that is being tried again at once has no valid nextTry and is not counted, so the result
// can be smaller than the size of the held list.
int TQueueSnapshot::Held() const {
    return int(std::count_if(held.cbegin(), held.cend(),
                             [](const TQueueHeld& job) { return job.nextTry.isValid(); }));
}

void SortForDisplay(QList<TQueueRow>& rows) {
    std::stable_sort(rows.begin(), rows.end(), [](const TQueueRow& a, const TQueueRow& b) {
        // When just one of the two has no printer, that one goes first; if both or neither have
        // one, the names decide.
        if (a.printer.isEmpty() != b.printer.isEmpty())
            return a.printer.isEmpty();
        if (const int byName = a.printer.localeAwareCompare(b.printer))
            return byName < 0;
        // Folders whose printer names compare equal still get a fixed order by path, so rows don't
        // swap places between refreshes.
        return a.folderPath < b.folderPath;
    });
}

QJsonValue QueueTimeJson(const QDateTime& when) {
    if (!when.isValid())
        return QJsonValue::Null;
    // Local time, with its offset: a reader elsewhere still knows the moment.
    return when.toOffsetFromUtc(when.offsetFromUtc()).toString(Qt::ISODate);
}

QJsonObject QueueToJson(const TQueueSnapshot& snapshot) {
    // Taken once, so that the waiting times of all rows are measured against the same moment.
    const QDateTime now = QDateTime::currentDateTime();
    QJsonArray printers;
    for (const TQueueRow& row : snapshot.rows) {
        // Without a valid failure time the whole entry stays null, and a reason alone is not
        // written.
        QJsonValue failure = QJsonValue::Null;
        if (row.lastFailure.isValid())
            failure = QJsonObject{{QStringLiteral("time"), QueueTimeJson(row.lastFailure)},
                                  {QStringLiteral("reason"), row.lastFailureReason}};
        // The wait in seconds is derived here and not read back: a file first seen at 10:00:00
        // gives 90 at 10:01:30. If the clock was set back in between, the difference is negative
        // and 0 is written.
        printers.append(QJsonObject{
            {QStringLiteral("printer"),
             row.printer.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(row.printer)},
            {QStringLiteral("folder"), row.folderPath},
            {QStringLiteral("waiting"), row.waiting},
            {QStringLiteral("underway"), row.underway},
            {QStringLiteral("lastDelivery"), QueueTimeJson(row.lastDelivery)},
            {QStringLiteral("lastFailure"), failure},
            {QStringLiteral("oldestWaiting"), QueueTimeJson(row.oldestWaiting)},
            // For monitoring tools: how long its oldest waiting file has waited, in seconds.
            {QStringLiteral("oldestWaitSeconds"),
             row.oldestWaiting.isValid()
                 ? QJsonValue(qMax<qint64>(0, row.oldestWaiting.secsTo(now)))
                 : QJsonValue(QJsonValue::Null)},
        });
    }
    QJsonArray held;
    for (const TQueueHeld& job : snapshot.held) {
        held.append(QJsonObject{
            {QStringLiteral("file"), job.filePath},
            {QStringLiteral("printer"),
             job.printer.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(job.printer)},
            {QStringLiteral("folder"), job.folderPath},
            {QStringLiteral("attempts"), job.attempts},
            {QStringLiteral("reason"), job.reason},
            {QStringLiteral("since"), QueueTimeJson(job.since)},
            {QStringLiteral("nextTry"), QueueTimeJson(job.nextTry)},
        });
    }
    return {
        {QStringLiteral("monitoredFolder"), snapshot.monitoredFolder},
        {QStringLiteral("folderFound"), snapshot.folderFound},
        {QStringLiteral("agentOnline"), snapshot.agentOnline},
        {QStringLiteral("updated"), QueueTimeJson(snapshot.updated)},
        {QStringLiteral("printers"), printers},
        {QStringLiteral("held"), held},
    };
}

// Times come back in whole seconds, as the ISO format used for writing drops the milliseconds, so
// a snapshot read back may not equal the one written.
TQueueSnapshot QueueFromJson(const QJsonObject& object) {
    TQueueSnapshot snapshot;
    snapshot.monitoredFolder = object.value(QStringLiteral("monitoredFolder")).toString();
    snapshot.folderFound = object.value(QStringLiteral("folderFound")).toBool();
    snapshot.agentOnline = object.value(QStringLiteral("agentOnline")).toBool();
    snapshot.updated = TimeFromJson(object.value(QStringLiteral("updated")));
    // A missing or mistyped list reads as an empty array. An element that is not an object still
    // adds a row, with empty texts and zero counts.
    for (const QJsonValue& value : object.value(QStringLiteral("printers")).toArray()) {
        const QJsonObject printer = value.toObject();
        TQueueRow row;
        row.printer = printer.value(QStringLiteral("printer")).toString();
        row.folderPath = printer.value(QStringLiteral("folder")).toString();
        row.waiting = CountFromJson(printer.value(QStringLiteral("waiting")));
        row.underway = CountFromJson(printer.value(QStringLiteral("underway")));
        row.lastDelivery = TimeFromJson(printer.value(QStringLiteral("lastDelivery")));
        // A null failure reads as an empty object, which leaves the time invalid and the reason
        // empty.
        const QJsonObject failure = printer.value(QStringLiteral("lastFailure")).toObject();
        row.lastFailure = TimeFromJson(failure.value(QStringLiteral("time")));
        row.lastFailureReason = failure.value(QStringLiteral("reason")).toString();
        row.oldestWaiting = TimeFromJson(printer.value(QStringLiteral("oldestWaiting")));
        snapshot.rows.append(std::move(row));
    }
    for (const QJsonValue& value : object.value(QStringLiteral("held")).toArray()) {
        const QJsonObject job = value.toObject();
        TQueueHeld held;
        held.filePath = job.value(QStringLiteral("file")).toString();
        held.printer = job.value(QStringLiteral("printer")).toString();
        held.folderPath = job.value(QStringLiteral("folder")).toString();
        held.attempts = CountFromJson(job.value(QStringLiteral("attempts")));
        held.reason = job.value(QStringLiteral("reason")).toString();
        held.since = TimeFromJson(job.value(QStringLiteral("since")));
        // Null gives an invalid time here, so Held() leaves the job out just as it did before
        // writing.
        held.nextTry = TimeFromJson(job.value(QStringLiteral("nextTry")));
        snapshot.held.append(std::move(held));
    }
    return snapshot;
}
