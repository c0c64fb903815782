/*
 * Turns the list of held jobs into a flat, read-only table for a Qt view. SetHeld sorts a copy,
 * stores it in m_held and signals the view, which then pulls the texts through data. A row number
 * is an index into m_held, so it is valid only until the next SetHeld, and FileAt must be asked
 * with a current one.
 */
#include "ui/UHeldModel.h"

#include "platform/UPathRules.h"
#include "ui/UQueueModel.h"

#include <QDir>

#include <algorithm>

THeldModel::THeldModel(QObject* parent) : QAbstractTableModel(parent) {}

void THeldModel::SetHeld(const QList<TQueueHeld>& held) {
    QList<TQueueHeld> sorted = held;
    // Under its printer, as the queue above lists the printers; oldest failure first.
    std::stable_sort(sorted.begin(), sorted.end(), [](const TQueueHeld& a, const TQueueHeld& b) {
        // Jobs without a printer come first: "B", "", "A" become "", "A", "B". Jobs of one printer
        // compare equal, so the stable sort leaves them in the order they were given.
        if (a.printer.isEmpty() != b.printer.isEmpty())
            return a.printer.isEmpty();
        return a.printer.localeAwareCompare(b.printer) < 0;
    });
    // Compared after sorting, since m_held is stored sorted; an unchanged list causes no repaint.
    if (sorted == m_held)
        return;
    // With the same number of rows the view keeps its selection and scroll position, by row
    // number, even if another job now fills that row.
    if (sorted.size() == m_held.size()) {
        m_held = std::move(sorted);
        if (!m_held.isEmpty())
            Q_EMIT dataChanged(index(0, 0), index(int(m_held.size()) - 1, ColumnCount - 1));
        return;
    }
    beginResetModel();
    m_held = std::move(sorted);
    endResetModel();
}

QString THeldModel::FileAt(int row) const {
    return row >= 0 && row < m_held.size() ? m_held[row].filePath : QString();
}

int THeldModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(m_held.size());
}

int THeldModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : ColumnCount;
}

QList<int> THeldModel::ColumnWidths() {
    return {110, 120, 70, 95};
}

QVariant THeldModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= m_held.size())
        return {};
    const TQueueHeld& job = m_held[index.row()];
    // Keeps a cell to one line; a CR LF pair becomes two spaces. The tooltip shows the reason with
    // its breaks.
    const auto oneLine = [](QString text) {
        return text.replace(u'\r', u' ').replace(u'\n', u' ');
    };
    switch (role) {
    case Qt::DisplayRole:
        switch (index.column()) {
        case Printer:
            return job.printer.isEmpty() ? kNoPrinterName.toString() : oneLine(job.printer);
        case File:
            return oneLine(FileNamePart(job.filePath, NativePathStyle()));
        case Attempts:
            return job.attempts;
        case NextTry:
            return job.nextTry.isValid()
                       ? TQueueModel::ShortTime(job.nextTry, QDateTime::currentDateTime())
                       : QStringLiteral("agora");
        case Reason:
            return oneLine(job.reason);
        }
        break;
    case Qt::ToolTipRole:
        switch (index.column()) {
        case Printer:
        case File:
            return QDir::toNativeSeparators(job.filePath);
        case NextTry:
        case Reason:
            // Both values go into one arg call, so a "%1" inside the reason is not replaced.
            return QStringLiteral("Falhou pela primeira vez em %1\n%2")
                .arg(job.since.toString(QStringLiteral("dd/MM/yyyy HH:mm:ss")), job.reason);
        }
        break;
    case Qt::TextAlignmentRole:
        if (index.column() == Attempts)
            return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
        break;
    }
    return {};
}

QVariant THeldModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, orientation, role);
    switch (section) {
    case Printer:
        return QStringLiteral("Impressora");
    case File:
        return QStringLiteral("Arquivo retido");
    case Attempts:
        return QStringLiteral("Tentativas");
    case NextTry:
        return QStringLiteral("Próxima");
    case Reason:
        return QStringLiteral("Motivo");
    }
    return {};
}
