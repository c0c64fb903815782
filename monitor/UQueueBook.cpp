/*
 * Keeps one row per printer folder and a running total of pending files. A scan recounts both from
 * scratch through Count, and Adjust then shifts them as files are sent and confirmed, passing the
 * new total to the reporter. Rows are found through an index from folder path to position, so the
 * two containers have to change together.
 */
#include "monitor/UQueueBook.h"

#include "monitor/UMonitorReporter.h"

TQueueBook::TQueueBook(IMonitorReporter& reporter, PathStyle style)
    : m_reporter(reporter), m_style(style) {}

TQueueRow& TQueueBook::Row(const QString& folderPath) {
    // The map holds positions, not pointers, because growing the list may move its rows. For the
    // same reason a returned reference holds only until the next call that adds a row.
    const auto it = m_rows.constFind(folderPath);
    if (it != m_rows.cend())
        return m_queue.rows[*it];
    m_rows.insert(folderPath, m_queue.rows.size());
    TQueueRow& row = m_queue.rows.emplace_back();
    row.folderPath = folderPath;
    row.printer = PrinterNameFor(folderPath, m_queue.monitoredFolder, m_style);
    return row;
}

void TQueueBook::StartFolder(const QString& folder) {
    if (folder == m_queue.monitoredFolder)
        return;
    m_queue.rows.clear();
    m_rows.clear();
    m_queue.monitoredFolder = folder;
}

void TQueueBook::Count(const QList<TFoundFile>& found,
                       const std::function<bool(const QString& filePath)>& waitsNot) {
    for (TQueueRow& row : m_queue.rows) {
        row.waiting = row.underway = 0;
        row.oldestWaiting = QDateTime();
    }
    m_pending = 0;
    const QDateTime now = QDateTime::currentDateTime();
    QHash<QString, QDateTime> firstSeen;
    firstSeen.reserve(found.size());
    const QString* folder = nullptr;
    TQueueRow* row = nullptr;
    for (const TFoundFile& entry : found) {
        if (waitsNot(entry.filePath))
            continue;
        // The row is looked up again at each change of folder, so no pointer outlives an append.
        if (!folder || *folder != entry.folderPath) {
            folder = &entry.folderPath;
            row = &Row(entry.folderPath);
        }
        ++row->waiting;
        ++m_pending;
        const QDateTime seen = m_firstSeen.value(entry.filePath, now);
        firstSeen.insert(entry.filePath, seen);
        if (!row->oldestWaiting.isValid() || seen < row->oldestWaiting)
            row->oldestWaiting = seen;
    }
    // Swapping in the new map forgets files that this scan did not count.
    m_firstSeen = std::move(firstSeen);
    m_queue.updated = now;
    m_reporter.QueueChanged(m_pending);
}

void TQueueBook::Adjust(const QString& folderPath, int waiting, int underway) {
    TQueueRow& row = Row(folderPath);
    const int before = row.waiting + row.underway;
    // The total moves by what the row really changed: from 0 waiting and 1 under way, Adjust(-1,
    // 1) gives 0 and 2, so the total rises by 1.
    row.waiting = qMax(0, row.waiting + waiting);
    row.underway = qMax(0, row.underway + underway);
    m_pending += row.waiting + row.underway - before;
    m_reporter.QueueChanged(m_pending);
}

// Names are filled in before the comparison, since equality covers them too; an unchanged list is
// not reported again.
void TQueueBook::SetHeld(QList<TQueueHeld> held) {
    for (TQueueHeld& job : held)
        job.printer = PrinterNameFor(job.folderPath, m_queue.monitoredFolder, m_style);
    if (held == m_queue.held)
        return;
    m_queue.held = std::move(held);
    m_reporter.QueueChanged(m_pending);
}

void TQueueBook::Delivered(const QString& folderPath) {
    Row(folderPath).lastDelivery = QDateTime::currentDateTime();
}

void TQueueBook::Failed(const QString& folderPath, const QString& text) {
    TQueueRow& row = Row(folderPath);
    row.lastFailure = QDateTime::currentDateTime();
    row.lastFailureReason = text;
}
