/*
 * Keeps the latest queue snapshot in display order for a table view, along with a hash from folder
 * path to row position. A new snapshot either overwrites the changed rows where they stand or,
 * when the set of folders differs, replaces and sorts them all again. Cell texts are worked out
 * from the stored row at each request. The row list and the hash must change together, since
 * updates in place write at the positions the hash gives.
 */
#include "ui/UQueueModel.h"

#include <QDir>
#include <QLocale>

#include <algorithm>

namespace {

QString FullTime(const QDateTime& when) {
    return when.toString(QStringLiteral("dd/MM/yyyy HH:mm:ss"));
}

} // namespace

TQueueModel::TQueueModel(QObject* parent) : QAbstractTableModel(parent) {}

void TQueueModel::SetSnapshot(const TQueueSnapshot& snapshot) {
    // With no path listed twice, equal counts and every incoming folder already known mean the
    // same set, whatever order the snapshot has. Two empty queues match too, and no signal goes
    // out.
    const bool sameFolders =
        snapshot.rows.size() == m_rows.size() &&
        std::all_of(snapshot.rows.cbegin(), snapshot.rows.cend(),
                    [this](const TQueueRow& row) { return m_rowOf.contains(row.folderPath); });
    if (sameFolders) {
        // An empty range to begin with: for 5 rows, first is 5 and last is -1. Changes at rows 1
        // and 3 give one signal for rows 1 to 3, the unchanged row 2 included; without a change
        // last stays -1.
        int first = int(m_rows.size());
        int last = -1;
        for (const TQueueRow& row : snapshot.rows) {
            const int at = m_rowOf.value(row.folderPath);
            if (m_rows[at] == row)
                continue;
            m_rows[at] = row;
            first = std::min(first, at);
            last = std::max(last, at);
        }
        if (last >= 0)
            Q_EMIT dataChanged(index(first, 0), index(last, ColumnCount - 1));
        return;
    }
    // Views lose their selection on a reset, which the update in place spares them. The positions
    // are taken after sorting, as they must be the rows shown.
    beginResetModel();
    m_rows = snapshot.rows;
    SortForDisplay(m_rows);
    m_rowOf.clear();
    for (int i = 0; i < m_rows.size(); ++i)
        m_rowOf.insert(m_rows[i].folderPath, i);
    endResetModel();
}

QString TQueueModel::FolderAt(int row) const {
    return row >= 0 && row < m_rows.size() ? m_rows[row].folderPath : QString();
}

// A valid parent is a cell, and the cells of a flat table have no children.
int TQueueModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(m_rows.size());
}

int TQueueModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : ColumnCount;
}

// 14:05:09 on 3 May shows as "14:05:09" that day and as "03/05 14:05" on another.
QString TQueueModel::ShortTime(const QDateTime& when, const QDateTime& now) {
    if (!when.isValid())
        return QString();
    return when.toString(when.date() == now.date() ? QStringLiteral("HH:mm:ss")
                                                   : QStringLiteral("dd/MM HH:mm"));
}

QVariant TQueueModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= m_rows.size())
        return {};
    const TQueueRow& row = m_rows[index.row()];
    switch (role) {
    case Qt::DisplayRole:
        switch (index.column()) {
        case Printer:
            return row.DisplayName();
        case Waiting:
            return row.waiting;
        case Underway:
            return row.underway;
        case LastDelivery:
            return ShortTime(row.lastDelivery, QDateTime::currentDateTime());
        case LastFailure:
            if (!row.lastFailure.isValid())
                return QString();
            // One line in the cell; the whole text is in its tool tip.
            return QStringLiteral("%1 %2").arg(
                ShortTime(row.lastFailure, QDateTime::currentDateTime()),
                QString(row.lastFailureReason).replace(u'\r', u' ').replace(u'\n', u' '));
        }
        break;
    case Qt::ToolTipRole:
        switch (index.column()) {
        case Printer:
            return QDir::toNativeSeparators(row.folderPath);
        case LastDelivery:
            return row.lastDelivery.isValid() ? FullTime(row.lastDelivery) : QVariant();
        case LastFailure:
            // The pair \r\n is replaced before the lone \r; the other way round, "a\r\nb" would
            // get two line breaks.
            return row.lastFailure.isValid()
                       ? QVariant(QStringLiteral("%1\n%2").arg(
                             FullTime(row.lastFailure),
                             QString(row.lastFailureReason)
                                 .replace(QStringLiteral("\r\n"), QStringLiteral("\n"))
                                 .replace(u'\r', u'\n')))
                       : QVariant();
        }
        break;
    case Qt::TextAlignmentRole:
        if (index.column() == Waiting || index.column() == Underway)
            return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
        break;
    }
    return {};
}

QVariant TQueueModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, orientation, role);
    switch (section) {
    case Printer:
        return QStringLiteral("Impressora");
    case Waiting:
        return QStringLiteral("Na fila");
    case Underway:
        return QStringLiteral("Enviando");
    case LastDelivery:
        return QStringLiteral("Último envio");
    case LastFailure:
        return QStringLiteral("Última falha");
    }
    return {};
}
