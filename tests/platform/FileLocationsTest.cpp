#include "platform/UFileLocations.h"

#include "tests/support/TempDir.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <map>
#include <string>

#ifndef Q_OS_WIN
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

// A scratch tree: bin/ for the executable, config/ and state/ for the user's folders.
class FileLocationsTest : public testing::Test {
protected:
    FileLocationsTest() {
        QDir(dir.path()).mkpath(QStringLiteral("bin"));
        folders.config = dir.filePath(QStringLiteral("config"));
        folders.state = dir.filePath(QStringLiteral("state"));
    }

    QString App() const { return dir.filePath(QStringLiteral("bin/ZorvoClient")); }
    static bool ReadOnly(const QString&) { return false; }
    static bool Writable(const QString&) { return true; }

    TempDir dir;
    TUserFolders folders;
};

TEST_F(FileLocationsTest, BesideTheExecutableWhenItsFolderIsWritable) {
    const TFileLocations files = FileLocations(App(), folders, Writable);
    EXPECT_TRUE(files.besideExecutable);
    EXPECT_EQ(files.configFileName, dir.filePath(QStringLiteral("bin/ZorvoClient.json")));
    EXPECT_EQ(files.logFileName, dir.filePath(QStringLiteral("bin/ZorvoClient.txt")));
}

TEST_F(FileLocationsTest, BesideTheExecutableWhenTheFileIsThereEvenIfTheFolderIsReadOnly) {
    dir.write(QStringLiteral("bin/ZorvoClient.json"), "{}");
    const TFileLocations files = FileLocations(App(), folders, ReadOnly);
    EXPECT_TRUE(files.besideExecutable);
    EXPECT_EQ(files.configFileName, dir.filePath(QStringLiteral("bin/ZorvoClient.json")));
}

TEST_F(FileLocationsTest, UserFoldersWhenTheExecutablesFolderIsReadOnly) {
    const TFileLocations files = FileLocations(App(), folders, ReadOnly);
    EXPECT_FALSE(files.besideExecutable);
    EXPECT_EQ(files.configFileName,
              dir.filePath(QStringLiteral("config/ZorvoClient/ZorvoClient.json")));
    EXPECT_EQ(files.logFileName, dir.filePath(QStringLiteral("state/ZorvoClient/ZorvoClient.txt")));
    // Only named: nothing is created by the rule.
    EXPECT_FALSE(QFile::exists(folders.config));
}

// A settings file named on the command line keeps its log beside it, never in its own place.
TEST_F(FileLocationsTest, NamedSettingsFileHasItsLogBesideIt) {
    const struct {
        const char* settings;
        const char* log;
    } cases[] = {
        {"servicos/loja.json", "servicos/loja.txt"},
        {"servicos/LOJA.JSON", "servicos/LOJA.txt"},
        {"servicos/loja", "servicos/loja.txt"},
        {"servicos/loja.conf", "servicos/loja.conf.txt"},
        // Its own name with .txt would be the settings file itself.
        {"servicos/loja.txt", "servicos/loja.txt.txt"},
        {"servicos/./a/../loja.json", "servicos/loja.txt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.settings);
        const TFileLocations files =
            NamedFileLocations(dir.filePath(QString::fromUtf8(c.settings)));
        EXPECT_TRUE(files.named);
        EXPECT_FALSE(files.besideExecutable);
        EXPECT_EQ(files.configFileName,
                  QDir::cleanPath(dir.filePath(QString::fromUtf8(c.settings))));
        EXPECT_EQ(files.logFileName, dir.filePath(QString::fromUtf8(c.log)));
    }
    // A relative name is taken from the working folder, where the command was typed.
    EXPECT_EQ(NamedFileLocations(QStringLiteral("loja.json")).configFileName,
              QDir::current().filePath(QStringLiteral("loja.json")));
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("servicos"))));
}

TEST_F(FileLocationsTest, InstallersMarkSendsAWritableFolderToTheUserFolders) {
    dir.write(QStringLiteral("bin/ZorvoClient.installed"), "");
    EXPECT_EQ(InstalledMarkFileName(App()),
              dir.filePath(QStringLiteral("bin/ZorvoClient.installed")));
    const TFileLocations installed = FileLocations(App(), folders, Writable);
    EXPECT_FALSE(installed.besideExecutable);
    EXPECT_EQ(installed.configFileName,
              dir.filePath(QStringLiteral("config/ZorvoClient/ZorvoClient.json")));
    EXPECT_EQ(installed.logFileName,
              dir.filePath(QStringLiteral("state/ZorvoClient/ZorvoClient.txt")));

    // A settings file put beside it by hand still makes it a portable copy.
    dir.write(QStringLiteral("bin/ZorvoClient.json"), "{}");
    EXPECT_TRUE(FileLocations(App(), folders, Writable).besideExecutable);
}

TEST_F(FileLocationsTest, ExecutableInAFolderThatCannotBeWrittenGoesToTheUserFolders) {
    // A folder that does not exist is not writable, by the real check too.
    const QString app = dir.filePath(QStringLiteral("missing/ZorvoClient"));
    EXPECT_FALSE(FolderIsWritable(dir.filePath(QStringLiteral("missing"))));
    EXPECT_FALSE(FileLocations(app, folders).besideExecutable);
    EXPECT_TRUE(FolderIsWritable(dir.filePath(QStringLiteral("bin"))));
    EXPECT_TRUE(FileLocations(App(), folders).besideExecutable);
}

#ifndef Q_OS_WIN
TEST_F(FileLocationsTest, ReadOnlyFolderByItsPermissionsEvenForTheSuperuser) {
    const QString bin = dir.filePath(QStringLiteral("bin"));
    ASSERT_EQ(chmod(QFile::encodeName(bin).constData(), 0555), 0);
    EXPECT_FALSE(FolderIsWritable(bin));
    EXPECT_FALSE(FileLocations(App(), folders).besideExecutable);
    ASSERT_EQ(chmod(QFile::encodeName(bin).constData(), 0755), 0);
    EXPECT_TRUE(FolderIsWritable(bin));
}

TEST_F(FileLocationsTest, InstalledAmongTheSystemsProgramsNeverWritesBesideItself) {
    for (const char* folder : {"/usr/bin", "/usr/local/bin", "/bin", "/sbin", "/usr"})
        EXPECT_TRUE(IsSystemProgramFolder(QString::fromLatin1(folder))) << folder;
    for (const char* folder : {"/opt/zorvo", "/home/ana/bin", "/usrlocal/bin", "/tmp"})
        EXPECT_FALSE(IsSystemProgramFolder(QString::fromLatin1(folder))) << folder;
    // Even where the folder could be written (the superuser's /usr/bin).
    const TFileLocations files =
        FileLocations(QStringLiteral("/usr/bin/ZorvoClient"), folders, Writable);
    EXPECT_FALSE(files.besideExecutable);
    EXPECT_EQ(files.configFileName,
              dir.filePath(QStringLiteral("config/ZorvoClient/ZorvoClient.json")));
}

TEST_F(FileLocationsTest, UserFoldersFollowTheXdgVariables) {
    const QByteArray oldConfig = qgetenv("XDG_CONFIG_HOME");
    const QByteArray oldState = qgetenv("XDG_STATE_HOME");
    const QByteArray oldHome = qgetenv("HOME");
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(dir.filePath(QStringLiteral("xdg-config"))));
    qputenv("XDG_STATE_HOME", QFile::encodeName(dir.filePath(QStringLiteral("xdg-state"))));
    TUserFolders set = TUserFolders::FromSystem();
    EXPECT_EQ(set.config, dir.filePath(QStringLiteral("xdg-config")));
    EXPECT_EQ(set.state, dir.filePath(QStringLiteral("xdg-state")));

    // Unset (or relative, which the base directory rules ignore): below the home folder.
    qunsetenv("XDG_CONFIG_HOME");
    qputenv("XDG_STATE_HOME", "relative/state");
    qputenv("HOME", QFile::encodeName(dir.path()));
    TUserFolders defaults = TUserFolders::FromSystem();
    EXPECT_EQ(defaults.config, dir.filePath(QStringLiteral(".config")));
    EXPECT_EQ(defaults.state, dir.filePath(QStringLiteral(".local/state")));

    qputenv("XDG_CONFIG_HOME", oldConfig);
    qputenv("XDG_STATE_HOME", oldState);
    qputenv("HOME", oldHome);
    if (oldConfig.isEmpty())
        qunsetenv("XDG_CONFIG_HOME");
    if (oldState.isEmpty())
        qunsetenv("XDG_STATE_HOME");
}
#endif

} // namespace

namespace {

// A service's files without --config: %ProgramData% on Windows, systemd's folders for the
// system unit elsewhere; both styles read here, whatever system runs the test.
TEST(ServiceFileLocations, ProgramDataOnWindowsAndTheSystemUnitsFoldersOnLinux) {
    using Env = std::map<std::string, QString>;
    const struct {
        PathStyle style;
        Env environment;
        const char* config;
        const char* log;
    } cases[] = {
        {PathStyle::Windows,
         {{"ProgramData", QStringLiteral(R"(C:\ProgramData)")}},
         R"(C:\ProgramData\ZorvoClient\ZorvoClient.json)",
         R"(C:\ProgramData\ZorvoClient\ZorvoClient.txt)"},
        {PathStyle::Windows,
         {{"ProgramData", QStringLiteral(R"(D:\Dados\)")}},
         R"(D:\Dados\ZorvoClient\ZorvoClient.json)",
         R"(D:\Dados\ZorvoClient\ZorvoClient.txt)"},
        // Never the user's folders, whatever the environment says of them.
        {PathStyle::Windows,
         {{"LOCALAPPDATA", QStringLiteral(R"(C:\Users\ana\AppData\Local)")}},
         R"(C:\ProgramData\ZorvoClient\ZorvoClient.json)",
         R"(C:\ProgramData\ZorvoClient\ZorvoClient.txt)"},
        {PathStyle::Posix,
         {},
         "/etc/zorvo-client/ZorvoClient.json",
         "/var/log/zorvo-client/ZorvoClient.txt"},
        {PathStyle::Posix,
         {{"CONFIGURATION_DIRECTORY", QStringLiteral("/etc/zorvo-client")},
          {"LOGS_DIRECTORY", QStringLiteral("/var/log/zorvo-client")},
          {"XDG_CONFIG_HOME", QStringLiteral("/home/ana/.config")}},
         "/etc/zorvo-client/ZorvoClient.json",
         "/var/log/zorvo-client/ZorvoClient.txt"},
        // A unit naming more folders lists them with ":"; the first is ours.
        {PathStyle::Posix,
         {{"CONFIGURATION_DIRECTORY", QStringLiteral("/etc/loja/:/etc/outra")},
          {"LOGS_DIRECTORY", QStringLiteral("/var/log/loja:/var/log/outra")}},
         "/etc/loja/ZorvoClient.json",
         "/var/log/loja/ZorvoClient.txt"},
        // A relative value is no folder systemd made.
        {PathStyle::Posix,
         {{"CONFIGURATION_DIRECTORY", QStringLiteral("etc")}, {"LOGS_DIRECTORY", QString()}},
         "/etc/zorvo-client/ZorvoClient.json",
         "/var/log/zorvo-client/ZorvoClient.txt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.config);
        const auto environment = [&c](const char* name) {
            const auto found = c.environment.find(name);
            return found == c.environment.end() ? QString() : found->second;
        };
        const TFileLocations files =
            ServiceFileLocations(ServiceFolders(c.style, environment), c.style);
        EXPECT_EQ(files.configFileName, QString::fromUtf8(c.config));
        EXPECT_EQ(files.logFileName, QString::fromUtf8(c.log));
        // Made at the first start like the user's folder, and never taken for a portable copy.
        EXPECT_FALSE(files.besideExecutable);
        EXPECT_FALSE(files.named);
    }
}

} // namespace
