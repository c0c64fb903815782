/*
 * Checks how a program path becomes a launch command, how that command goes into a desktop entry,
 * and how the entry is written to and removed from an autostart folder. The layers build on each
 * other: a table fixes the quoting, the entry tests fix the extra escaping on top of it, and the
 * file test compares the bytes on disk with the text that AutostartDesktopEntry gives. An error in
 * the entry text itself therefore shows in the entry tests, not in the file test.
 */
#include "platform/UAutostart.h"
#include "tests/support/TempDir.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

namespace {

// The style is part of the case rather than taken from the system, so the rules of both platforms
// are checked wherever the tests run.
struct CommandCase {
    const char* path;
    PathStyle style;
    const char* command;
};

class LaunchCommands : public testing::TestWithParam<CommandCase> {};

TEST_P(LaunchCommands, QuoteThePathForTheirPlatform) {
    EXPECT_EQ(LaunchCommand(QString::fromUtf8(GetParam().path), GetParam().style),
              QString::fromUtf8(GetParam().command));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LaunchCommands,
    testing::Values(
        CommandCase{"C:\\Program Files\\Zorvo\\ZorvoClient.exe", PathStyle::Windows,
                    "\"C:\\Program Files\\Zorvo\\ZorvoClient.exe\""},
        CommandCase{"C:/Zorvo/ZorvoClient.exe", PathStyle::Windows,
                    "\"C:\\Zorvo\\ZorvoClient.exe\""},
        CommandCase{"/opt/zorvo/ZorvoClient", PathStyle::Posix, "\"/opt/zorvo/ZorvoClient\""},
        CommandCase{"/home/ana/Meus programas/Zorvo Client", PathStyle::Posix,
                    "\"/home/ana/Meus programas/Zorvo Client\""},
        // The four characters that keep a meaning inside double quotes take a backslash.
        CommandCase{"/opt/a\"b`c$d\\e/Zorvo", PathStyle::Posix,
                    "\"/opt/a\\\"b\\`c\\$d\\\\e/Zorvo\""},
        // A percent sign would start a field code.
        CommandCase{"/opt/100%/Zorvo", PathStyle::Posix, "\"/opt/100%%/Zorvo\""}));

// Two escapings stack. Quoting turns a\b into a\\b and $x into \$x; the entry then doubles every
// backslash, which gives four before b and two before $x.
TEST(AutostartDesktopEntry, DoublesTheBackslashesOfTheQuotedCommand) {
    EXPECT_EQ(AutostartDesktopEntry(QStringLiteral("/opt/a\\b $x/Zorvo")),
              "[Desktop Entry]\n"
              "Type=Application\n"
              "Name=Zorvo Client\n"
              "Exec=\"/opt/a\\\\\\\\b \\\\$x/Zorvo\"\n");
}

TEST(AutostartDesktopEntry, KeepsALineBreakInThePathOnItsLine) {
    // The path holds a real line break. It comes out as one backslash and an n, not two
    // backslashes, so it must not pass through the doubling that the quoted command gets.
    const QString entry = AutostartDesktopEntry(QStringLiteral("/opt/a\nb/Zorvo"));
    EXPECT_TRUE(entry.endsWith(QStringLiteral("Exec=\"/opt/a\\nb/Zorvo\"\n")))
        << entry.toStdString();
}

TEST(XdgAutostart, WritesTheEntryAndRemovesItOnDisable) {
    TempDir dir;
    const QString folder = dir.filePath(QStringLiteral("config/autostart"));
    TXdgAutostart autostart(folder);
    EXPECT_EQ(autostart.entryPath(), folder + QStringLiteral("/ZorvoClient.desktop"));

    ASSERT_TRUE(autostart.SetEnabled(true, QStringLiteral("/opt/old/ZorvoClient")));
    // Enabling again with another path must replace the entry, not add to it.
    ASSERT_TRUE(autostart.SetEnabled(true, QStringLiteral("/opt/new place/ZorvoClient")));
    EXPECT_EQ(TempDir::read(autostart.entryPath()),
              AutostartDesktopEntry(QStringLiteral("/opt/new place/ZorvoClient")).toUtf8());
    // Nothing but the entry is left behind by the atomic write.
    EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden),
              QStringList{"ZorvoClient.desktop"});

    EXPECT_TRUE(autostart.SetEnabled(false, QString()));
    EXPECT_FALSE(QFile::exists(autostart.entryPath()));
    // Removing a missing entry is no failure.
    EXPECT_TRUE(autostart.SetEnabled(false, QString()));
}

TEST(XdgAutostart, ReportsAFolderThatCannotBeMade) {
    TempDir dir;
    // A regular file stands where the parent folder would have to be, so making the folder fails
    // for every user, root included.
    const QString blocker = dir.write(QStringLiteral("file"), "x");
    TXdgAutostart autostart(blocker + QStringLiteral("/autostart"));
    EXPECT_FALSE(autostart.SetEnabled(true, QStringLiteral("/opt/ZorvoClient")));
}

#ifndef Q_OS_WIN
// XDG folders are where Linux desktops look; Windows uses the Run key.
TEST(XdgAutostart, DefaultFolderFollowsXdgConfigHome) {
    // The variable belongs to the whole process, so it is put back at the end. The checks in
    // between are EXPECT, not ASSERT, so that a mismatch doesn't skip the restoring.
    const QByteArray saved = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", "/tmp/zorvo-xdg-config");
    EXPECT_EQ(TXdgAutostart::DefaultFolder(), QStringLiteral("/tmp/zorvo-xdg-config/autostart"));
    qunsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(TXdgAutostart::DefaultFolder(),
              QDir::homePath() + QStringLiteral("/.config/autostart"));
    if (!saved.isNull())
        qputenv("XDG_CONFIG_HOME", saved);
}
#endif

} // namespace
