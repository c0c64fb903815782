#include "platform/UNativeFile.h"
#include "platform/UNativePath.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

namespace {

TEST(NativeFile, LooksAtAndRemovesFilesByTheirExactBytes) {
    TempDir dir;
    const QByteArray latin1 = NativePath(dir.path()) + "/r\xe9sum\xe9.pdf";
    const int fd = ::open(latin1.constData(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "abc", 3), 3);
    ::close(fd);
    const QString path = PathFromNative(latin1);
    const QString link = dir.filePath(QStringLiteral("elo.pdf"));
    ASSERT_EQ(::symlink(latin1.constData(), NativePath(link).constData()), 0);

    const TNativeFileInfo info = NativeFileInfo(path);
    EXPECT_TRUE(info.exists);
    EXPECT_EQ(info.size, 3);
    EXPECT_GT(info.modifiedNs, 0);
    EXPECT_EQ(NativeFileInfo(link), info); // links are followed

    // Removing the link leaves its target.
    EXPECT_TRUE(RemoveNativeFile(link));
    EXPECT_TRUE(NativeFileExists(path));
    EXPECT_TRUE(RemoveNativeFile(path));
    EXPECT_FALSE(NativeFileExists(path));
    EXPECT_FALSE(RemoveNativeFile(path));
    EXPECT_EQ(NativeFileInfo(path), TNativeFileInfo());

    // A broken link does not exist, but can be removed.
    ASSERT_EQ(::symlink("sumiu.pdf", NativePath(link).constData()), 0);
    EXPECT_FALSE(NativeFileExists(link));
    EXPECT_TRUE(RemoveNativeFile(link));
    EXPECT_FALSE(NativeFileExists(QString()));
    EXPECT_FALSE(RemoveNativeFile(QString()));
}

} // namespace
