/*
 * Builds a queue snapshot by hand, turns it into JSON text and back, and expects an equal
 * snapshot. Single fields of the JSON are then checked on their own, because a round trip alone
 * would not show how an absent time or name is written. Last, a malformed answer goes through the
 * reader alone, which must fall back to zero counts and invalid times.
 */
#include "monitor/UQueueSnapshot.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>

#include <gtest/gtest.h>

namespace {

// The running program's answer survives its trip through JSON; a hand-made answer with holes or
// nonsense reads as empty values, never as counts below zero.
TEST(QueueSnapshot, GoesThroughJsonWithItsTimesAndReadsBadAnswersAsEmpty) {
    TQueueSnapshot queue;
    queue.monitoredFolder = QStringLiteral("/srv/fila");
    queue.folderFound = true;
    queue.agentOnline = false;
    // Whole seconds, as the answer carries them: one reading of the clock.
    const QDateTime now = QDateTime::currentDateTime();
    // Taking 678 ms from 12:00:05.678 leaves 12:00:05.000. The times below are whole seconds away
    // from this one, so they lose nothing in the text either; a leftover fraction would break the
    // equality check.
    queue.updated = now.addMSecs(-now.time().msec());
    TQueueRow none;
    none.folderPath = QStringLiteral("/srv/fila");
    none.waiting = 3;
    TQueueRow balcao;
    balcao.folderPath = QStringLiteral("/srv/fila/Balcão");
    balcao.printer = QStringLiteral("Balcão");
    balcao.underway = 1;
    balcao.lastDelivery = queue.updated.addSecs(-60);
    balcao.lastFailure = queue.updated.addSecs(-5);
    balcao.lastFailureReason = QStringLiteral("Houve um erro.\rVerifique.");
    // The age in the JSON is checked as at least 90, not exactly 90, since the clock runs on
    // before the conversion.
    balcao.oldestWaiting = queue.updated.addSecs(-90);
    queue.rows = {none, balcao};
    // A held job, and one tried again at once.
    queue.held = {{QStringLiteral("/srv/fila/Balcão/a.etq"), balcao.folderPath, balcao.printer, 4,
                   QStringLiteral("Connection reset by peer"), queue.updated.addSecs(-300),
                   queue.updated.addSecs(120)},
                  {QStringLiteral("/srv/fila/b.etq"), none.folderPath, QString(), 1,
                   QStringLiteral("reset"), queue.updated.addSecs(-1), QDateTime()}};

    const QJsonObject json = QueueToJson(queue);
    // Goes through the serialized bytes, not just the object, so the text form is tested too.
    EXPECT_EQ(QueueFromJson(QJsonDocument::fromJson(QJsonDocument(json).toJson()).object()), queue);
    const QJsonObject printer = json.value(QStringLiteral("printers")).toArray().at(1).toObject();
    // How long its oldest file has waited, for tools that only compare numbers.
    EXPECT_GE(printer.value(QStringLiteral("oldestWaitSeconds")).toInt(), 90);
    // The first row has no oldest waiting time: null, not a wait of zero seconds.
    EXPECT_TRUE(json.value(QStringLiteral("printers"))
                    .toArray()
                    .at(0)
                    .toObject()
                    .value(QStringLiteral("oldestWaitSeconds"))
                    .isNull());
    EXPECT_TRUE(json.value(QStringLiteral("held"))
                    .toArray()
                    .at(1)
                    .toObject()
                    .value(QStringLiteral("nextTry"))
                    .isNull());
    // Two entries are listed, but the one without a next try is not counted.
    EXPECT_EQ(queue.Held(), 1);
    EXPECT_TRUE(json.value(QStringLiteral("printers"))
                    .toArray()
                    .at(0)
                    .toObject()
                    .value(QStringLiteral("printer"))
                    .isNull());
    // ISO 8601 with the offset.
    EXPECT_TRUE(
        QRegularExpression(
            QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d(Z|[+-]\\d\\d:\\d\\d)$"))
            .match(printer.value(QStringLiteral("lastDelivery")).toString())
            .hasMatch())
        << printer.value(QStringLiteral("lastDelivery")).toString().toStdString();

    const TQueueSnapshot bad =
        QueueFromJson(QJsonDocument::fromJson(R"({"printers": [{"waiting": -4, "underway": "x",
            "lastDelivery": "ontem", "lastFailure": 7}, 3], "updated": null})")
                          .object());
    // The bare 3 is no object, yet it still yields a row, an empty one.
    ASSERT_EQ(bad.rows.size(), 2);
    for (const TQueueRow& row : bad.rows) {
        EXPECT_EQ(row.waiting, 0);
        EXPECT_EQ(row.underway, 0);
        EXPECT_FALSE(row.lastDelivery.isValid());
        EXPECT_FALSE(row.lastFailure.isValid());
    }
    EXPECT_FALSE(bad.updated.isValid());
}

} // namespace
