/*
 * Checks start-up from the outside: a scratch folder plays the executable's folder, and a fake
 * user interface takes the place of the dialogs and the window. RunStartup works out the files'
 * places, loads or creates the settings and then runs the window step; a failure on the way
 * becomes one fatal message and exit code 1. The parameterised cases vary what the settings file
 * holds, and the tests after them vary where the files go. RunMainBlock is called directly for
 * settings that failed to load without an exception. The dialog tests inspect the boxes without
 * running them, so no one has to press a button.
 */
#include "app/UGlobal.h"
#include "app/UStartup.h"
#include "app/UStartupDialogs.h"
#include "tests/support/TempDir.h"

#include <QDir>
#include <QFile>

#include <functional>
#include <ostream>
#include <stdexcept>

#ifndef Q_OS_WIN
#include <sys/stat.h>
#endif

#include <gtest/gtest.h>

namespace {

// Records what start-up shows; the window step runs a given action instead of a window.
class FakeStartupUi final : public TStartupUi {
public:
    void ShowConfigError(const QString& text) override { configErrors << text; }
    void ShowFatalError(const QString& text) override { fatalErrors << text; }
    // Copies the port while the window would be open, because the tests that call RunStartup have
    // no other way to see the settings it loaded. With no action set the window ends at once with
    // 0, so a test that only needs to reach the window sets nothing.
    int RunMainWindow(TGlobal& global) override {
        ++windowRuns;
        portAtWindow = global.config.server.port;
        return window ? window() : 0;
    }

    std::function<int()> window;
    QStringList configErrors;
    QStringList fatalErrors;
    int windowRuns = 0;
    // -1 is no valid port, so a run that did not reach the window cannot pass for one that loaded
    // a port.
    qint32 portAtWindow = -1;
};

TEST(Global, DerivesTheFileNamesAndLoadsTheSettings) {
    const TempDir dir;
    const QString app = dir.filePath(QStringLiteral("ZorvoClient.exe"));
    const TGlobal global(app);
    EXPECT_EQ(global.appFileName, app);
    // The extension is replaced, not added to: "ZorvoClient.exe" gives "ZorvoClient.txt" and not
    // "ZorvoClient.exe.txt".
    EXPECT_EQ(global.logFileName, dir.filePath(QStringLiteral("ZorvoClient.txt")));
    EXPECT_EQ(global.configFileName, dir.filePath(QStringLiteral("ZorvoClient.json")));
    EXPECT_EQ(global.config.fileName, global.configFileName);
    // The folder was empty before, so constructing the context has both written the default
    // settings and loaded them. The log gets a name at this point but no file.
    EXPECT_TRUE(global.IsOK());
    EXPECT_TRUE(QFile::exists(global.configFileName));
    EXPECT_FALSE(QFile::exists(global.logFileName));
}

// The executable itself has no extension here, so ".json" is simply added. A replacement of ".exe"
// anywhere in the path would change the folder's name too and point to a folder that does not
// exist.
TEST(Global, FolderNamedLikeAnExecutableIsLeftAlone) {
    const TempDir dir;
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("tools.exe")));
    const TGlobal global(dir.filePath(QStringLiteral("tools.exe/ZorvoClient")));
    EXPECT_EQ(global.configFileName, dir.filePath(QStringLiteral("tools.exe/ZorvoClient.json")));
    EXPECT_TRUE(QFile::exists(global.configFileName));
}

struct StartupCase {
    const char* name;
    // Settings file beside the executable; none when null.
    const char* settings;
    // The executable's path inside the scratch folder.
    const char* app;
    // The exception comes from inside the window step, so such a case expects one window run and
    // exit code 1 together.
    bool windowThrows;
    int exitCode;
    int windowRuns;
    // What the last-resort box must mention; empty when it must not appear.
    QStringList fatalParts;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// StartupCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const StartupCase& c, std::ostream* os) {
    *os << c.name;
}

// The TEST(Startup, ...) tests further down do not use this fixture. They run as "Startup.", while
// the parameterised ones run as "Cases/Startup.".
class Startup : public testing::TestWithParam<StartupCase> {};

TEST_P(Startup, EndsAsExpected) {
    const StartupCase& c = GetParam();
    const TempDir dir;
    // Null and "" are different cases: null writes no file and gives a good first start, "" writes
    // an empty file that fails to parse. The text in angle brackets is a marker for 1024 * 1024 +
    // 1 = 1048577 spaces, one byte past the limit of 1048576 that the message names.
    if (c.settings != nullptr)
        dir.write(QStringLiteral("ZorvoClient.json"),
                  QByteArrayView(c.settings) == "<1 MiB and one byte>"
                      ? QByteArray(1024 * 1024 + 1, ' ')
                      : QByteArray(c.settings));
    FakeStartupUi ui;
    ui.window = [&] {
        if (c.windowThrows)
            throw std::runtime_error("window failed");
        return 0;
    };

    EXPECT_EQ(RunStartup(dir.filePath(QString::fromUtf8(c.app)), ui), c.exitCode);
    EXPECT_EQ(ui.windowRuns, c.windowRuns);
    // Settings that fail during RunStartup arrive as an exception and go to the fatal box; the
    // other box belongs to the case that RunMainBlock is tested with below.
    EXPECT_TRUE(ui.configErrors.isEmpty());
    if (c.fatalParts.isEmpty()) {
        EXPECT_TRUE(ui.fatalErrors.isEmpty()) << ui.fatalErrors.join(u'\n').toStdString();
        return;
    }
    // Has to be an assertion that ends the test, because the loop reads element 0, which an empty
    // list does not have.
    ASSERT_EQ(ui.fatalErrors.size(), 1);
    // The part is copied first because replace() works in place and the case is const. The
    // separators are converted after the folder is filled in, so "<dir>/ZorvoClient.json" has
    // backslashes throughout on Windows.
    for (const QString& part : c.fatalParts) {
        // Paths in messages are the system's own.
        const QString expected =
            QDir::toNativeSeparators(QString(part).replace(QStringLiteral("<dir>"), dir.path()));
        EXPECT_TRUE(ui.fatalErrors[0].contains(expected))
            << ui.fatalErrors[0].toStdString() << " lacks " << expected.toStdString();
    }
}

// Port 9100 differs from the default of 6000, so a test can tell settings that were read from
// settings that were made up.
const char* const GoodSettings =
    "{\"server\": {\"host\": \"h\", \"port\": 9100}, \"automaticSend\": {\"active\": false,"
    " \"monitoredFolder\": \"\", \"monitoredExtensions\": \"\"}, \"options\": {"
    "\"startWithWindows\": false, \"startMinimized\": false}}";

// Each case's name becomes part of the test's name, so it must be unique and made of letters and
// digits. The expected parts are fragments, not whole messages: the class name of the error and
// the words that identify its cause.
INSTANTIATE_TEST_SUITE_P(
    Cases, Startup,
    testing::Values(StartupCase{"FirstStart", nullptr, "ZorvoClient", false, 0, 1, {}},
                    StartupCase{"SavedSettings", GoodSettings, "ZorvoClient", false, 0, 1, {}},
                    StartupCase{"MissingPort",
                                "{\"server\": {\"host\": \"\"}}",
                                "ZorvoClient",
                                false,
                                1,
                                0,
                                {"EJsonError", "Value 'port' not found"}},
                    StartupCase{"TopLevelArray",
                                "[]",
                                "ZorvoClient",
                                false,
                                1,
                                0,
                                {"EInvalidCast", "Invalid class typecast"}},
                    StartupCase{"EmptyFile", "", "ZorvoClient", false, 1, 0, {"EJsonError"}},
                    StartupCase{"SettingsTooLarge",
                                "<1 MiB and one byte>",
                                "ZorvoClient",
                                false,
                                1,
                                0,
                                {"EFileError", "Cannot open file \"<dir>/ZorvoClient.json\". ",
                                 "larger than 1048576 bytes"}},
                    StartupCase{"WindowThrows",
                                nullptr,
                                "ZorvoClient",
                                true,
                                1,
                                1,
                                {"std::runtime_error", "window failed"}}),
    [](const testing::TestParamInfo<StartupCase>& info) { return info.param.name; });

// The user's folders in a scratch folder for one test: XDG_CONFIG_HOME and XDG_STATE_HOME point
// there. Windows takes them from the user's profile, never from the environment, so there the
// files' places are made from them directly.
class UserFolders {
public:
    // The old values are read in the initialiser list, before the body overwrites the variables.
    // The variables belong to the whole process, so the object must live as long as the calls that
    // depend on it. The two folders are only named here, not created.
    explicit UserFolders(const QString& base)
        : m_folders{base + QStringLiteral("/config"), base + QStringLiteral("/state")},
          m_oldConfig(qgetenv("XDG_CONFIG_HOME")), m_oldState(qgetenv("XDG_STATE_HOME")) {
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_folders.config));
        qputenv("XDG_STATE_HOME", QFile::encodeName(m_folders.state));
    }
    ~UserFolders() {
        Restore("XDG_CONFIG_HOME", m_oldConfig);
        Restore("XDG_STATE_HOME", m_oldState);
    }

    // Start-up and the shared context for the executable, with these folders.
    int RunStartup(const QString& app, TStartupUi& ui) const {
#ifdef Q_OS_WIN
        // The leading "::" is needed: without it the name would find this member function and not
        // the free one.
        return ::RunStartup(app, FileLocations(app, m_folders), ui);
#else
        return ::RunStartup(app, ui);
#endif
    }
    // Gives the places that a run with these folders uses, so that a test can open the same files
    // again afterwards.
    TFileLocations Locations(const QString& app) const {
#ifdef Q_OS_WIN
        return FileLocations(app, m_folders);
#else
        return FileLocations(app);
#endif
    }

private:
    // qgetenv gives an empty array both for a variable that is unset and for one set to nothing,
    // so both are put back as unset. The XDG rules treat the two alike.
    static void Restore(const char* name, const QByteArray& value) {
        if (value.isEmpty())
            qunsetenv(name);
        else
            qputenv(name, value);
    }
    TUserFolders m_folders;
    QByteArray m_oldConfig;
    QByteArray m_oldState;
};

TEST(Startup, ExecutableFolderThatCannotBeWrittenKeepsTheSettingsInTheUsersFolder) {
    const TempDir dir;
    const UserFolders folders(dir.path());
    FakeStartupUi ui;
    // Not writable by anyone: it does not exist.
    const QString app = dir.filePath(QStringLiteral("missing/ZorvoClient"));
    EXPECT_EQ(folders.RunStartup(app, ui), 0);
    EXPECT_TRUE(ui.fatalErrors.isEmpty()) << ui.fatalErrors.join(u'\n').toStdString();
    EXPECT_EQ(ui.windowRuns, 1);
    const QString settings = dir.filePath(QStringLiteral("config/ZorvoClient/ZorvoClient.json"));
    // The CR LF pairs are counted in the raw bytes, so this shows on every platform that the new
    // file has contents and Windows line ends.
    EXPECT_EQ(TempDir::read(settings).count("\r\n"), 15);
    // No settings existed, so the window sees the default port.
    EXPECT_EQ(ui.portAtWindow, 6000);

    // The settings file exists by now. A second context must still come to the same two places, or
    // the settings saved by one start would be lost to the next.
    const TGlobal global(app, folders.Locations(app));
    EXPECT_EQ(global.configFileName, settings);
    EXPECT_EQ(global.logFileName,
              dir.filePath(QStringLiteral("state/ZorvoClient/ZorvoClient.txt")));
}

// --config: a new file is made with the defaults where it was named, its folder is not (a typo
// must not become a tree), and nothing is written beside the executable.
TEST(Startup, NamedSettingsFileIsUsedAsNamed) {
    const TempDir dir;
    const UserFolders folders(dir.path());
    const QString app = dir.filePath(QStringLiteral("ZorvoClient"));
    const QString named = dir.filePath(QStringLiteral("servicos/loja.json"));
    // The run makes the file but not its folder, so the test has to make the folder.
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("servicos")));
    FakeStartupUi ui;
    EXPECT_EQ(RunStartup(app, NamedFileLocations(named), ui), 0);
    EXPECT_TRUE(ui.fatalErrors.isEmpty()) << ui.fatalErrors.join(u'\n').toStdString();
    EXPECT_EQ(ui.portAtWindow, 6000);
    EXPECT_TRUE(QFile::exists(named));
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("ZorvoClient.json"))));
    // UserFolders points the user's configuration at "config" in this folder, so its absence shows
    // that a named file leaves the user's folders alone.
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("config"))));

    const QString nowhere = dir.filePath(QStringLiteral("erro/loja.json"));
    FakeStartupUi missing;
    EXPECT_EQ(RunStartup(app, NamedFileLocations(nowhere), missing), 1);
    EXPECT_EQ(missing.windowRuns, 0);
    ASSERT_EQ(missing.fatalErrors.size(), 1);
    // Only the beginning is compared, since what follows is the reason for the failure. The path
    // must appear with the system's separators.
    EXPECT_TRUE(
        missing.fatalErrors[0].startsWith(QStringLiteral("EFileError: Cannot create file \"%1\". ")
                                              .arg(QDir::toNativeSeparators(nowhere))))
        << missing.fatalErrors[0].toStdString();
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("erro"))));
}

TEST(Startup, UserFolderThatCannotBeMadeEndsWithTheCreateFailure) {
    const TempDir dir;
    const UserFolders folders(dir.path());
    // "config" is a file, so no folder can be made below it.
    dir.write(QStringLiteral("config"), "");
    FakeStartupUi ui;
    // The missing executable folder sends the settings to the user's folder, which cannot be made
    // either. The message names the settings file that was wanted, not the folder that failed.
    EXPECT_EQ(folders.RunStartup(dir.filePath(QStringLiteral("missing/ZorvoClient")), ui), 1);
    ASSERT_EQ(ui.fatalErrors.size(), 1);
    EXPECT_TRUE(ui.fatalErrors[0].startsWith(
        QStringLiteral("EFileError: Cannot create file \"%1\". ")
            .arg(QDir::toNativeSeparators(
                dir.filePath(QStringLiteral("config/ZorvoClient/ZorvoClient.json"))))))
        << ui.fatalErrors[0].toStdString();
}

#ifndef Q_OS_WIN
// Opening a pipe that has no writer blocks, and reading /dev/zero has no end. Both report a size
// of 0, so the size limit would not stop them; the kind of file has to be checked before it is
// opened.
TEST(Startup, SettingsThatAreAPipeOrADeviceEndWithAMessageInsteadOfHanging) {
    for (const bool pipe : {true, false}) {
        SCOPED_TRACE(pipe ? "named pipe" : "link to /dev/zero");
        const TempDir dir;
        const QString settings = dir.filePath(QStringLiteral("ZorvoClient.json"));
        if (pipe)
            ASSERT_EQ(mkfifo(QFile::encodeName(settings).constData(), 0600), 0);
        else
            ASSERT_TRUE(QFile::link(QStringLiteral("/dev/zero"), settings));
        FakeStartupUi ui;
        EXPECT_EQ(RunStartup(dir.filePath(QStringLiteral("ZorvoClient")), ui), 1);
        EXPECT_EQ(ui.windowRuns, 0);
        EXPECT_EQ(ui.fatalErrors,
                  QStringList{QStringLiteral("EFileError: Cannot open file \"%1\". Not a regular "
                                             "file.")
                                  .arg(settings)});
    }
}
#endif

TEST(MainBlock, WindowsExitCodeIsTheProcesses) {
    const TempDir dir;
    dir.write(QStringLiteral("ZorvoClient.json"), GoodSettings);
    FakeStartupUi ui;
    // 3 is neither success nor the failure code 1, so it can only have come from the window.
    ui.window = [] { return 3; };
    EXPECT_EQ(RunStartup(dir.filePath(QStringLiteral("ZorvoClient")), ui), 3);
    EXPECT_EQ(ui.portAtWindow, 9100);
}

TEST(MainBlock, UnusableSettingsShowTheMessageAndEndWithoutWindowOrFile) {
    const TempDir dir;
    // RunStartup cannot be used here, as it would create the missing file again. The context is
    // built first, the file is removed, and the second load then fails without throwing.
    TGlobal global(dir.filePath(QStringLiteral("ZorvoClient")));
    // The file vanishes between the existence check and the load.
    ASSERT_TRUE(QFile::remove(global.configFileName));
    global.config.Load();
    FakeStartupUi ui;

    // The result is 0 although no window was opened: this case is reported in its own box and does
    // not count as a failed start.
    EXPECT_EQ(RunMainBlock(global, ui), 0);
    EXPECT_EQ(
        ui.configErrors,
        QStringList{QStringLiteral("Erro ao ler configurações: Arquivo \"%1\" não encontrado.")
                        .arg(QDir::toNativeSeparators(global.configFileName))});
    EXPECT_EQ(ui.windowRuns, 0);
    EXPECT_TRUE(ui.fatalErrors.isEmpty());
    // An empty folder shows that the missing settings were not written again after the message.
    EXPECT_TRUE(QDir(dir.path()).isEmpty());
}

// The text goes into the box unchanged; title, icon and button are fixed.
TEST(StartupDialogs, ConfigErrorBoxHasNoIconAndAnOkButton) {
    const auto box = MakeConfigErrorBox(QStringLiteral("Erro ao ler configurações: x"));
    EXPECT_EQ(box->icon(), QMessageBox::NoIcon);
    EXPECT_EQ(box->standardButtons(), QMessageBox::Ok);
    EXPECT_EQ(box->text(), QStringLiteral("Erro ao ler configurações: x"));
    EXPECT_EQ(box->windowTitle(), QStringLiteral("Zorvo Client"));
}

// Differs from the box above in its icon and title. The text is the error's class name, a colon
// and its message, as RunStartup hands it over.
TEST(StartupDialogs, FatalErrorBoxIsTheStopBoxTitledApplicationError) {
    const auto box = MakeFatalErrorBox(QStringLiteral("EJsonError: Value 'port' not found"));
    EXPECT_EQ(box->icon(), QMessageBox::Critical);
    EXPECT_EQ(box->standardButtons(), QMessageBox::Ok);
    EXPECT_EQ(box->text(), QStringLiteral("EJsonError: Value 'port' not found"));
    EXPECT_EQ(box->windowTitle(), QStringLiteral("Application Error"));
}

} // namespace
