#pragma once

#include "monitor/UQueueSnapshot.h"

#include <QAbstractTableModel>
#include <QHash>
#include <QList>

// The "Fila" tab's table: one row per printer folder of the monitor's queue, the monitored
// folder's own files first, then the printers by name. A snapshot with the same folders updates
// the rows in place in one change; another one resets the table.
class TQueueModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { Printer, Waiting, Underway, LastDelivery, LastFailure, ColumnCount };

    explicit TQueueModel(QObject* parent = nullptr);

    void SetSnapshot(const TQueueSnapshot& snapshot);
    // The folder of a row; empty outside the table.
    QString FolderAt(int row) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

    // A time as a cell shows it: only the time of day for today.
    static QString ShortTime(const QDateTime& when, const QDateTime& now);

private:
    QList<TQueueRow> m_rows;
    QHash<QString, int> m_rowOf;
};
