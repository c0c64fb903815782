/*
 * Checks the native file calls against real files, with names and file kinds that Qt's own classes
 * treat differently. Each test builds its files in a fresh scratch folder, turns raw names into
 * text with PathFromNative where needed, and then compares stamps, existence and removal with what
 * the system itself reports.
 */
#include "platform/UNativeFile.h"
#include "platform/UNativePath.h"
#include "tests/support/TempDir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

#ifndef Q_OS_WIN
// Creates a file from raw name bytes, as a Windows share or a zip file leaves them.
void WriteRaw(const QByteArray& path, const QByteArray& content) {
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, content.constData(), size_t(content.size())), content.size());
    ::close(fd);
}

// Names are bytes only on POSIX; Windows names are UTF-16.
TEST(NativeFile, NamesThatAreNotUtf8AreStampedAndRemovedByTheirOwnBytes) {
    TempDir dir;
    // 0xE9 opens a three-byte UTF-8 sequence, but "s" and "." follow it, so neither one decodes
    // and the name cannot be held as plain text.
    const QByteArray raw = QFile::encodeName(dir.path()) + "/r\xe9sum\xe9.pdf";
    WriteRaw(raw, "12345");
    const QString path = PathFromNative(raw);
    // Qt's own classes look for another name.
    EXPECT_FALSE(QFileInfo::exists(path));

    const TFileStamp stamp = NativeFileStamp(path);
    EXPECT_TRUE(stamp.exists());
    // Five bytes were written, "12345", so the stamp was read from this very file.
    EXPECT_EQ(stamp.size, 5);
    EXPECT_TRUE(NativeExists(path));
    EXPECT_TRUE(NativeRemoveFile(path));
    // access is asked with the raw bytes, so the removal is confirmed without going through the
    // path conversion under test.
    EXPECT_NE(::access(raw.constData(), F_OK), 0);
    // Removing a missing file reports false, unlike RemoveDeadSocket, which takes a missing file
    // as success.
    EXPECT_FALSE(NativeRemoveFile(path));
    EXPECT_FALSE(NativeFileStamp(path).exists());
}
#endif

#ifndef _WIN32 // pipes and permission modes are POSIX
TEST(NativeFile, OnlyRegularFilesHaveStampsAndFoldersAreNeverRemoved) {
    TempDir dir;
    const QString file = dir.write(QStringLiteral("a.pdf"), "abc");
    const QString folder = dir.filePath(QStringLiteral("pasta.pdf"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString link = dir.filePath(QStringLiteral("link.pdf"));
    ASSERT_TRUE(QFile::link(file, link));
    const QString broken = dir.filePath(QStringLiteral("broken.pdf"));
    ASSERT_TRUE(QFile::link(dir.filePath(QStringLiteral("nowhere")), broken));
    const QString fifo = dir.filePath(QStringLiteral("fila.pdf"));
    // A named pipe blocks a plain open for reading until a writer comes, and this one never gets a
    // writer.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);

    EXPECT_EQ(NativeFileStamp(link), NativeFileStamp(file)) << "a link stands for its target";
    for (const QString& notAFile : {folder, broken, fifo})
        EXPECT_FALSE(NativeFileStamp(notAFile).exists()) << notAFile.toStdString();
    // Existing and having a stamp are separate answers: the pipe exists without a stamp, while the
    // broken link has neither because links are followed to their target.
    EXPECT_TRUE(NativeExists(fifo));
    EXPECT_FALSE(NativeExists(broken));
    EXPECT_TRUE(NativeIsDir(folder));
    EXPECT_FALSE(NativeIsDir(file));

    EXPECT_FALSE(NativeRemoveFile(folder));
    EXPECT_TRUE(QFileInfo(folder).isDir());
    // Removing a link leaves its target.
    EXPECT_TRUE(NativeRemoveFile(link));
    EXPECT_TRUE(QFileInfo::exists(file));
}
#endif

TEST(NativeFile, StampMovesWithTheContent) {
    TempDir dir;
    const QString file = dir.write(QStringLiteral("a.pdf"), "abc");
    const TFileStamp before = NativeFileStamp(file);
    dir.write(QStringLiteral("a.pdf"), "abcd");
    // The size goes from 3 to 4 bytes, so the stamps can differ even if both writes fall within
    // one tick of the file system's clock.
    EXPECT_NE(NativeFileStamp(file), before);
    EXPECT_EQ(NativeFileStamp(file), NativeFileStamp(file));
}

} // namespace
