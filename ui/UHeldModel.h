#pragma once

#include "monitor/UQueueSnapshot.h"

#include <QAbstractTableModel>
#include <QList>

// The "Fila" tab's list of jobs the agent broke: each file under its printer, with its attempts,
// when it is tried next and why it failed, in the words of the log.
class THeldModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { Printer, File, Attempts, NextTry, Reason, ColumnCount };

    explicit THeldModel(QObject* parent = nullptr);

    void SetHeld(const QList<TQueueHeld>& held);
    // The file of a row; empty outside the table.
    QString FileAt(int row) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    // The columns' widths, in the order of Column; the last one takes what is left.
    static QList<int> ColumnWidths();

private:
    QList<TQueueHeld> m_held;
};
