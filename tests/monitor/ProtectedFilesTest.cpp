#include "monitor/UProtectedFiles.h"
#include "platform/UNativeFile.h"
#include "tests/support/TempDir.h"

#include <QFile>

#include <gtest/gtest.h>

namespace {

TFileId IdOf(const QString& path) {
    TFileId id;
    NativeFileStamp(path, id);
    return id;
}

// The program's own file is known by any spelling of its path, and by the file itself where the
// system tells which file a name leads to.
TEST(ProtectedFiles, KnowsTheFileByAnySpellingOfItsPathAndByItsId) {
    TempDir dir;
    const QString settings = dir.write(QStringLiteral("cfg/ZorvoClient.json"), "{}");
    const QString other = dir.write(QStringLiteral("cfg/pedido.json"), "{}");
    TProtectedFiles files(PathStyle::Posix);
    files.Set({QString(), dir.filePath(QStringLiteral("cfg/../cfg/./ZorvoClient.json"))});
    files.Identify();

    EXPECT_TRUE(files.Contains(settings, IdOf(settings)));
    // Where the system tells no id, the path alone decides.
    EXPECT_TRUE(files.Contains(settings, TFileId{}));
    EXPECT_TRUE(files.Contains(dir.filePath(QStringLiteral("cfg//ZorvoClient.json")), TFileId{}));
    EXPECT_FALSE(files.Contains(other, IdOf(other)));
    // Names are compared as the system compares them: POSIX tells case apart.
    EXPECT_FALSE(files.Contains(dir.filePath(QStringLiteral("cfg/zorvoclient.json")), TFileId{}));

#ifndef _WIN32
    // Another name of the same file (a link) is the same file.
    const QString link = dir.filePath(QStringLiteral("ligacao.json"));
    ASSERT_TRUE(TempDir::link(settings, link));
    if (IdOf(settings).known) {
        EXPECT_TRUE(files.Contains(link, IdOf(link)));
    }
#endif
}

TEST(ProtectedFiles, OnWindowsPathsDifferingInCaseAreTheSame) {
    TempDir dir;
    const QString settings = dir.write(QStringLiteral("ZorvoClient.json"), "{}");
    TProtectedFiles files(PathStyle::Windows);
    files.Set({settings});
    EXPECT_TRUE(files.Contains(dir.filePath(QStringLiteral("ZORVOCLIENT.JSON")), TFileId{}));
}

// A save may put a new file in the old one's place: Identify takes the file that is there now.
TEST(ProtectedFiles, IdentifyTakesTheFileNowUnderTheName) {
    TempDir dir;
    const QString settings = dir.write(QStringLiteral("ZorvoClient.json"), "old");
    const QString elsewhere = dir.write(QStringLiteral("sub/x.json"), "x");
    TProtectedFiles files(PathStyle::Posix);
    files.Set({settings});
    files.Identify();
    const TFileId oldId = IdOf(settings);
    if (!oldId.known)
        GTEST_SKIP() << "the system tells no file ids here";
    const QString saved = dir.write(QStringLiteral("novo.json"), "new");
    ASSERT_TRUE(QFile::remove(settings));
    ASSERT_TRUE(QFile::rename(saved, settings));
    const TFileId newId = IdOf(settings);
    ASSERT_FALSE(newId.sameFileAs(oldId));
    // By its id alone, under another name: not yet.
    EXPECT_FALSE(files.Contains(elsewhere, newId));
    files.Identify();
    EXPECT_TRUE(files.Contains(elsewhere, newId));
    files.Set({});
    EXPECT_FALSE(files.Contains(settings, newId));
}

} // namespace
