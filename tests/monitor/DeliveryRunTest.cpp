// A tick's run on its own: given a reporter, a remover, the queue, its memory and a batch, it
// concludes each outcome.
#include "monitor/UDeliveryRun.h"
#include "monitor/UFileRemover.h"
#include "monitor/UMonitorReporter.h"
#include "monitor/UProtectedFiles.h"
#include "monitor/UQueueBook.h"
#include "tests/support/TempDir.h"

#include <QFileInfo>

#include <gtest/gtest.h>

#include <vector>

namespace {

using Kind = TDeliveryOutcome::Kind;

struct Reporter : IMonitorReporter {
    QStringList logs;
    QStringList boxes;
    QList<bool> states;
    void DoLog(const QString& text) override { logs.append(text); }
    void ShowSendError(const QString& text) override { boxes.append(text); }
    void ServerStateChanged(bool online) override { states.append(online); }
};

// Each delivery over at once with the next scripted outcome; Delivered once the script is out.
struct ScriptedBatch : IDeliveryBatch {
    std::vector<TDeliveryOutcome> script;
    std::size_t begun = 0;
    TDeliveryStart Begin(const QString&, const QString&) override {
        const std::size_t i = begun++;
        return {nullptr, i < script.size() ? script[i] : TDeliveryOutcome::Success()};
    }
};

TDeliveryOutcome Broken() {
    TDeliveryOutcome reset{Kind::Reset, {}, QStringLiteral("Socket Error # 104\r\nReset.")};
    reset.connected = true;
    return reset;
}

// A connection the agent broke is tried again at once, up to kAttempts times in a tick, then its
// job is held, said once and without a box; any other failure of the way to the agent ends the
// tick with one box.
TEST(DeliveryRun, RetriesBrokenConnectionsAndEndsTheTickOnAnOutage) {
    const TDeliveryOutcome refused{Kind::Refused, {}, QStringLiteral("Connection refused.")};
    const struct {
        const char* label;
        std::vector<TDeliveryOutcome> script;
        bool online;
        int failureLines;
        bool delivered;
        const char* box;
    } cases[] = {
        {"broken twice, then delivered", {Broken(), Broken()}, true, 1, true, nullptr},
        {"broken every time", {Broken(), Broken(), Broken()}, true, 1, false, nullptr},
        {"refused",
         {refused},
         false,
         0,
         false,
         "Houve um erro ao tentar enviar para 127.0.0.1:9100.\rVerifique se o Zorvo está ativo "
         "no IP/porta informado."},
        // The one failure that lies with the file: a box, and the agent stays online.
        {"cut short",
         {TDeliveryOutcome::Shrank()},
         true,
         0,
         false,
         "Houve um erro ao tentar enviar para 127.0.0.1:9100. Erro: No data to read."},
    };
    static_assert(TDeliveryRun::kAttempts == 3);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        const QString file = dir.write(QStringLiteral("Balcao/a.pdf"), "A");
        Reporter reporter;
        TNativeFileRemover remover;
        TQueueBook queue(reporter, NativePathStyle());
        TDeliveryMemory memory;
        TProtectedFiles protectedFiles;
        // Spelled as the scan spells it on this system.
        QList<TFoundFile> found;
        SearchFilesInMonitoredFolder(dir.path(), {QStringLiteral(".pdf")}, found);
        ASSERT_EQ(found.size(), 1);
        queue.StartFolder(dir.path());
        queue.Count(found, [](const QString&) { return false; });
        auto batch = std::make_unique<ScriptedBatch>();
        batch->script = c.script;
        ScriptedBatch& script = *batch;
        TDeliveryRun run({reporter, remover, queue, memory, protectedFiles, nullptr},
                         TAgentAddress(QStringLiteral("127.0.0.1"), QStringLiteral("9100")),
                         std::move(batch), std::stop_token());

        EXPECT_EQ(run.SendFiles(found, dir.path(), {QStringLiteral(".pdf")}), c.online);
        EXPECT_EQ(script.begun, std::min<std::size_t>(c.script.size() + (c.delivered ? 1 : 0),
                                                      TDeliveryRun::kAttempts));
        EXPECT_EQ(reporter.logs.filter(QStringLiteral("Falha ao enviar o arquivo a.pdf")).size(),
                  c.failureLines)
            << reporter.logs.join(u'\n').toStdString();
        EXPECT_EQ(reporter.logs.contains(
                      QStringLiteral("Arquivo a.pdf enviado com sucesso para 127.0.0.1:9100")),
                  c.delivered);
        // Held once its attempts are used up.
        EXPECT_EQ(
            reporter.logs.filter(QStringLiteral("Arquivo a.pdf retido após 3 tentativas")).size(),
            c.failureLines > 0 && !c.delivered ? 1 : 0);
        EXPECT_EQ(QFileInfo::exists(file), !c.delivered) << "back under its name when not sent";
        EXPECT_EQ(reporter.boxes, c.box ? QStringList{QString::fromUtf8(c.box)} : QStringList());
        EXPECT_EQ(reporter.states, c.online ? QList<bool>() : QList<bool>{false});
        EXPECT_EQ(queue.Snapshot().Pending(), c.delivered ? 0 : 1);
    }
}

} // namespace
