/*
 * Checks how ReadRegularFile reports its result: the outcome, the bytes and the reason text.
 * Temporary folders supply ordinary, empty and missing files and a folder, and outside Windows
 * also a pipe, a device and links.
 */
#include "platform/URegularFile.h"

#include "tests/support/TempDir.h"

#include <QFile>

#include <gtest/gtest.h>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <sys/stat.h>

#include <cerrno>
#endif

namespace {

using Outcome = TRegularFileRead::Outcome;

TEST(RegularFile, ReadsAFileUpToTheLimitAndRefusesOneByteMore) {
    const TempDir dir;
    const QByteArray content(1000, 'x');
    const QString path = dir.write(QStringLiteral("a.json"), content);
    const TRegularFileRead read = ReadRegularFile(path, 1000);
    EXPECT_EQ(read.outcome, Outcome::Read);
    EXPECT_EQ(read.bytes, content);
    // The limit is inclusive: 1000 bytes pass with a limit of 1000, and the same file with 999
    // gives TooLarge, not a shortened read.
    EXPECT_EQ(ReadRegularFile(path, 999).outcome, Outcome::TooLarge);
    EXPECT_EQ(ReadRegularFile(dir.write(QStringLiteral("empty"), ""), 10).bytes, QByteArray());
}

TEST(RegularFile, MissingFileGivesTheSystemsReason) {
    const TempDir dir;
    const TRegularFileRead read = ReadRegularFile(dir.filePath(QStringLiteral("none")), 10);
    EXPECT_EQ(read.outcome, Outcome::CannotOpen);
#ifdef Q_OS_WIN
    const int missing = ERROR_FILE_NOT_FOUND;
#else
    const int missing = ENOENT;
#endif
    // The reason must be the system's own text for the error code, so the expected string is built
    // from the code and holds in whatever language the system speaks.
    EXPECT_EQ(read.reason, qt_error_string(missing));
}

TEST(RegularFile, FolderIsNotARegularFile) {
    const TempDir dir;
    EXPECT_EQ(ReadRegularFile(dir.path(), 10).outcome, Outcome::NotRegular);
}

#ifndef Q_OS_WIN
TEST(RegularFile, PipesAndDevicesAreRefusedWithoutWaitingOrReading) {
    const TempDir dir;
    const QString fifo = dir.filePath(QStringLiteral("fifo.json"));
    // Stops the test if the pipe cannot be made, since the next call would then meet a missing
    // file.
    ASSERT_EQ(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    // No writer ever comes: reading it would wait for ever.
    EXPECT_EQ(ReadRegularFile(fifo, 1024).outcome, Outcome::NotRegular);

    // Endless zeros behind a link.
    const QString zero = dir.filePath(QStringLiteral("zero.json"));
    ASSERT_TRUE(QFile::link(QStringLiteral("/dev/zero"), zero));
    const TRegularFileRead read = ReadRegularFile(zero, 1024);
    EXPECT_EQ(read.outcome, Outcome::NotRegular);
    EXPECT_EQ(read.reason, "Not a regular file.");

    // A link to a regular file is read through.
    const QString target = dir.write(QStringLiteral("real.json"), "{}");
    const QString link = dir.filePath(QStringLiteral("link.json"));
    ASSERT_TRUE(QFile::link(target, link));
    // The type that counts is the target's: the link to /dev/zero is refused, this one is read.
    EXPECT_EQ(ReadRegularFile(link, 1024).bytes, "{}");
}
#endif

} // namespace
