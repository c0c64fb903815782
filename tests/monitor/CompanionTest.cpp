#include "monitor/UCompanion.h"
#include "monitor/UFileRemover.h"
#include "monitor/UFolderScan.h"
#include "platform/UNativeFile.h"
#include "tests/support/TempDir.h"

#include <QFile>
#include <QFileInfo>
#include <QLocale>

#include <gtest/gtest.h>

namespace {

TEST(CompanionPath, SwapsOnlyTheFinalExtension) {
    const struct {
        const char* file;
        PathStyle style;
        const char* companion;
    } cases[] = {
        {"/m/pedido.etq", PathStyle::Posix, "/m/pedido.txt"},
        {"/m/pedido.txt", PathStyle::Posix, "/m/pedido.etq"},
        {"/m/dados.etq/pedido.etq", PathStyle::Posix, "/m/dados.etq/pedido.txt"},
        {"/m/dados.txt/pedido.pdf", PathStyle::Posix, ""},
        {"/m/nota.etq.pdf", PathStyle::Posix, ""},
        {"/m/nota.txt.etq", PathStyle::Posix, "/m/nota.txt.txt"},
        {"/m/PEDIDO.ETQ", PathStyle::Posix, ""},
        {"/m/.etq", PathStyle::Posix, "/m/.txt"},
        {"C:\\m\\a.etq", PathStyle::Windows, "C:\\m\\a.txt"},
        {"/m/a.etq/", PathStyle::Posix, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CompanionPath(QString::fromUtf8(c.file), c.style), QString::fromUtf8(c.companion))
            << c.file;
}

// A companion whose own extension is monitored is left to the scan; the others go with their file.
TEST(CompanionRule, LeavesACompanionWithAMonitoredExtensionToBeSentOnItsOwn) {
    const struct {
        const char* extensions;
        const char* file;
        const char* companion;
    } cases[] = {
        {".etq", "/m/a.etq", "/m/a.txt"},
        {".etq,.txt", "/m/a.etq", ""},
        {".etq,.txt", "/m/a.txt", ""},
        {".txt", "/m/a.txt", "/m/a.etq"},
        {".pdf,.txt", "/m/a.etq", ""},
        // Items are compared as typed with lower-cased extensions: ".TXT" matches nothing.
        {".etq,.TXT", "/m/a.etq", "/m/a.txt"},
        {" .txt , .etq ", "/m/a.etq", ""},
        {".pdf", "/m/a.pdf", ""},
    };
    for (const auto& c : cases) {
        const TCompanionRule rule(GetExtensions(QString::fromUtf8(c.extensions)), QLocale::c());
        EXPECT_EQ(rule.CompanionOf(QString::fromUtf8(c.file), PathStyle::Posix),
                  QString::fromUtf8(c.companion))
            << c.extensions << " " << c.file;
    }
}

struct RecordingRemover : IFileRemover {
    QStringList asked;
    bool Remove(const QString& path) override {
        asked.append(path);
        return NativeRemoveFile(path);
    }
};

// Only the companion seen before the send goes: one put in its place meanwhile belongs to a
// version not sent yet.
TEST(RemoveCompanion, RemovesOnlyTheCompanionSeenBeforeTheSend) {
    TempDir dir;
    const QString companion = dir.write(QStringLiteral("a.txt"), "seen");
    TFileId seen;
    ASSERT_TRUE(NativeFileStamp(companion, seen).exists());
    if (!seen.known)
        GTEST_SKIP() << "the system tells no file ids here";

    // Replaced: a new file under the same name.
    const QString other = dir.write(QStringLiteral("novo.txt"), "new");
    ASSERT_TRUE(QFile::remove(companion));
    ASSERT_TRUE(QFile::rename(other, companion));
    TFileId now;
    NativeFileStamp(companion, now);
    ASSERT_FALSE(now.sameFileAs(seen));
    RecordingRemover remover;
    RemoveCompanion(remover, companion, seen);
    EXPECT_TRUE(remover.asked.isEmpty());
    EXPECT_TRUE(QFileInfo::exists(companion));

    // The same file: removed.
    RemoveCompanion(remover, companion, now);
    EXPECT_EQ(remover.asked, QStringList{companion});
    EXPECT_FALSE(QFileInfo::exists(companion));

    // Not there before the send (no id): removed without a look, whatever is there now.
    remover.asked.clear();
    dir.write(QStringLiteral("a.txt"), "came during the send");
    RemoveCompanion(remover, companion, TFileId{});
    EXPECT_EQ(remover.asked, QStringList{companion});
    EXPECT_FALSE(QFileInfo::exists(companion));

    // None: nothing is asked.
    remover.asked.clear();
    RemoveCompanion(remover, QString(), TFileId{});
    EXPECT_TRUE(remover.asked.isEmpty());
}

} // namespace
