/*
 * Checks the command line at two levels: parsing and texts by direct calls in this process, then
 * the built executable run as a child. The table of cases goes through ProgramCommand, which
 * parses one argument list and compares the resulting fields with the row. The process test sends
 * its runs through RunProgram, which points the home and XDG folders at a temporary directory and
 * hands back exit code and output. Those runs share one directory, so the check at its end covers
 * all of them. Messages are compared in Portuguese, so rewording one means changing it here too.
 */
#include "app/UCommandLine.h"

#include "tests/support/TempDir.h"

#include <QDir>
#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include <ostream>

namespace {

// Rows fill this by position, so a new field belongs at the end, with a default, or the existing
// rows shift. A row that needs a late field must spell out those before it: "Service" gives "",
// "", false, true just to reach service.
struct ParseCase {
    const char* name;
    QStringList arguments; // after the program's name
    ProgramMode mode;
    // Empty when the arguments are accepted; otherwise the whole message, not a part of it.
    const char* error;
    // Expected even where the mode makes no use of a file at first sight: "HelpWithConfig" wants
    // Help and still "a.json". A refused command carries none, as in "UninstallServiceWithConfig",
    // which passes loja.json and expects "".
    const char* configFile = "";
    // False for a refused command too: "JsonAlone" passes --json, yet expects BadUsage with this
    // unset.
    bool json = false;
    // The service's files rather than the user's.
    bool service = false;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ParseCase. Without it a failing case would be printed as the raw bytes of the struct.
void PrintTo(const ParseCase& c, std::ostream* os) {
    *os << c.name;
}

class ProgramCommand : public testing::TestWithParam<ParseCase> {};

TEST_P(ProgramCommand, IsReadByTheUsualConventions) {
    const ParseCase& c = GetParam();
    // The parser takes the list as QCoreApplication::arguments() gives it, program name first, so
    // the name is put before the case's own arguments.
    const TProgramCommand command =
        ParseProgramCommand(QStringList{QStringLiteral("ZorvoClient")} + c.arguments);
    EXPECT_EQ(command.mode, c.mode);
    // Decoded as UTF-8 because the messages hold accented letters. A null QString equals an empty
    // one, so "" matches an error that was never set.
    EXPECT_EQ(command.error, QString::fromUtf8(c.error));
    EXPECT_EQ(command.configFile, QString::fromUtf8(c.configFile));
    EXPECT_EQ(command.json, c.json);
    // Set by the install and uninstall options as well as by --service; with --status it selects
    // whose status is meant. "HeadlessAsService" expects it unset, since that command is refused.
    EXPECT_EQ(command.service, c.service);
}

// The last argument turns each row's name into the test's suffix, so names must be unique and hold
// only letters, digits and underscores. Order on the command line does not decide the mode:
// "HelpWins" gives --help after --version, "HelpBeforeHeadless" after --headless, and both want
// Help. Two conflict messages exist: --headless with --status gets the short one, while a conflict
// involving a service option lists all five.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProgramCommand,
    testing::Values(
        ParseCase{"None", {}, ProgramMode::Window, ""},
        ParseCase{"Help", {"--help"}, ProgramMode::Help, ""},
        ParseCase{"ShortHelp", {"-h"}, ProgramMode::Help, ""},
        ParseCase{"Version", {"--version"}, ProgramMode::Version, ""},
        ParseCase{"ShortVersion", {"-v"}, ProgramMode::Version, ""},
        ParseCase{"HelpWins", {"--version", "--help"}, ProgramMode::Help, ""},
        ParseCase{"Headless", {"--headless"}, ProgramMode::Headless, ""},
        ParseCase{"HelpBeforeHeadless", {"--headless", "--help"}, ProgramMode::Help, ""},
        ParseCase{"WindowWithConfig", {"--config", "a.json"}, ProgramMode::Window, "", "a.json"},
        ParseCase{"HeadlessWithConfig",
                  {"--headless", "-c", "/srv/loja.json"},
                  ProgramMode::Headless,
                  "",
                  "/srv/loja.json"},
        ParseCase{"HelpWithConfig", {"--config=a.json", "-h"}, ProgramMode::Help, "", "a.json"},
        ParseCase{"Status", {"--status"}, ProgramMode::Status, ""},
        ParseCase{
            "StatusWithConfig", {"--status", "--config=b.json"}, ProgramMode::Status, "", "b.json"},
        ParseCase{"StatusAsJson",
                  {"--json", "--status", "-c", "b.json"},
                  ProgramMode::Status,
                  "",
                  "b.json",
                  true},
        ParseCase{"JsonAlone", {"--json"}, ProgramMode::BadUsage, "--json só vale com --status"},
        ParseCase{"HeadlessAsJson",
                  {"--headless", "--json"},
                  ProgramMode::BadUsage,
                  "--json só vale com --status"},
        ParseCase{"HeadlessAndStatus",
                  {"--headless", "--status"},
                  ProgramMode::BadUsage,
                  "dê --headless ou --status, só um deles"},
        ParseCase{"Service", {"--service"}, ProgramMode::Service, "", "", false, true},
        ParseCase{"ServiceWithConfig",
                  {"--service", "--config", "C:/dados/loja.json"},
                  ProgramMode::Service,
                  "",
                  "C:/dados/loja.json",
                  false,
                  true},
        ParseCase{"ServiceStatus",
                  {"--status", "--json", "--service"},
                  ProgramMode::Status,
                  "",
                  "",
                  true,
                  true},
        ParseCase{"InstallService",
                  {"--install-service"},
                  ProgramMode::InstallService,
                  "",
                  "",
                  false,
                  true},
        ParseCase{"InstallServiceWithConfig",
                  {"--install-service", "-c", "loja.json"},
                  ProgramMode::InstallService,
                  "",
                  "loja.json",
                  false,
                  true},
        ParseCase{"UninstallService",
                  {"--uninstall-service"},
                  ProgramMode::UninstallService,
                  "",
                  "",
                  false,
                  true},
        ParseCase{"UninstallServiceWithConfig",
                  {"--uninstall-service", "-c", "loja.json"},
                  ProgramMode::BadUsage,
                  "--config não vale com --uninstall-service"},
        ParseCase{"InstallAndUninstall",
                  {"--install-service", "--uninstall-service"},
                  ProgramMode::BadUsage,
                  "dê só um de --headless, --status, --service, --install-service e "
                  "--uninstall-service"},
        ParseCase{"HeadlessAsService",
                  {"--headless", "--service"},
                  ProgramMode::BadUsage,
                  "dê só um de --headless, --status, --service, --install-service e "
                  "--uninstall-service"},
        ParseCase{"InstallServiceAsJson",
                  {"--install-service", "--json"},
                  ProgramMode::BadUsage,
                  "--json só vale com --status"},
        ParseCase{"ConfigTwice",
                  {"-c", "a.json", "--config", "b.json"},
                  ProgramMode::BadUsage,
                  "--config foi dada mais de uma vez"},
        ParseCase{"EmptyConfig",
                  {"--headless", "--config", ""},
                  ProgramMode::BadUsage,
                  "--config espera o caminho de um arquivo"},
        // Qt's own window options reach the window's application object.
        ParseCase{"QtPlatform", {"-platform", "offscreen"}, ProgramMode::Window, ""},
        ParseCase{"QtStyleAndSession",
                  {"-style", "Fusion", "-session", "abc", "-reverse"},
                  ProgramMode::Window,
                  ""},
        ParseCase{"Unknown", {"--bogus"}, ProgramMode::BadUsage, "opção desconhecida: --bogus"},
        ParseCase{"UnknownSingleDash", {"-x"}, ProgramMode::BadUsage, "opção desconhecida: -x"},
        ParseCase{"UnknownWithValue",
                  {"--bogus=1"},
                  ProgramMode::BadUsage,
                  "opção desconhecida: --bogus"},
        ParseCase{
            "Positional", {"file.pdf"}, ProgramMode::BadUsage, "argumento inesperado: file.pdf"},
        ParseCase{"AfterDoubleDash",
                  {"--", "--help"},
                  ProgramMode::BadUsage,
                  "argumento inesperado: --help"}),
    [](const testing::TestParamInfo<ParseCase>& info) { return info.param.name; });

TEST(ProgramCommandText, HelpNamesTheFilesInUseAndVersionTheRelease) {
    TFileLocations files;
    files.configFileName = QStringLiteral("/home/ana/.config/ZorvoClient/ZorvoClient.json");
    files.logFileName = QStringLiteral("/home/ana/.local/state/ZorvoClient/ZorvoClient.txt");
    const QString help = ProgramHelpText(files);
    EXPECT_TRUE(help.startsWith(QStringLiteral("Uso: ZorvoClient [opções]\n")));
    EXPECT_TRUE(
        help.contains(QStringLiteral("  -h, --help            Mostra esta ajuda e termina.\n")));
    // The trailing spaces are part of the check: descriptions start at column 24, whether the
    // option is as short as --json or as long as this one.
    EXPECT_TRUE(help.contains(QStringLiteral("  -c, --config ARQUIVO  ")));
    EXPECT_TRUE(help.contains(QStringLiteral("  --json                Com --status: ")));
    // Size counts UTF-16 units, so an accented letter is one, where UTF-8 bytes would count two.
    // The sample paths are under the limit too: the log line has a 15-character label and a
    // 50-character path, 65 before any indent. Much longer samples would fail here.
    for (const QString& line : help.split(u'\n'))
        EXPECT_LE(line.size(), 80) << line.toStdString();
    // Shown as the system writes paths.
    EXPECT_TRUE(help.contains(
        QStringLiteral("configurações  %1\n").arg(QDir::toNativeSeparators(files.configFileName))));
    EXPECT_TRUE(help.contains(
        QStringLiteral("log            %1\n").arg(QDir::toNativeSeparators(files.logFileName))));
    EXPECT_TRUE(help.contains(QStringLiteral("(escrito pela janela e por --headless)\n")));
    EXPECT_EQ(ProgramVersionText(), QStringLiteral("ZorvoClient %1\n").arg(ZORVO_VERSION));
    EXPECT_EQ(ProgramUsageErrorText(QStringLiteral("opção desconhecida: --x")),
              "ZorvoClient: opção desconhecida: --x\n"
              "Uso: ZorvoClient [--headless | --status] [--config ARQUIVO]\n"
              "Mais informações: ZorvoClient --help\n");
}

// An exitCode of -1 means the program did not start or did not finish in time, -2 that it crashed;
// both differ from the 0 and 2 the tests expect.
struct ProgramRun {
    int exitCode = -1;
    QString out;
    QString err;
};

// The real program with no display at all: nothing in its environment names one.
ProgramRun RunProgram(const QStringList& arguments, const QString& home) {
    // Starts from the caller's environment, since the child may need its search paths to load
    // libraries.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        env.remove(QString::fromLatin1(name));
    env.insert(QStringLiteral("HOME"), home);
    // HOME alone would not do: where the caller has the XDG variables set, they take precedence
    // and would lead to the real user's folders.
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/config"));
    env.insert(QStringLiteral("XDG_STATE_HOME"), home + QStringLiteral("/state"));
    QProcess process;
    process.setProcessEnvironment(env);
    // Text: what a Windows program writes into a pipe ends its lines with CR LF.
    process.start(QStringLiteral(ZORVO_CLIENT_EXE), arguments,
                  QIODevice::ReadWrite | QIODevice::Text);
    ProgramRun run;
    // Also false when the program could not be started. After the kill a second wait lets the
    // child end before the QProcess is destroyed; the result keeps its -1 and empty texts.
    if (!process.waitForFinished(30000)) {
        process.kill();
        process.waitForFinished();
        return run;
    }
    // QProcess gives a meaningful exit code only after a normal exit, so a crash gets its own
    // value.
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -2;
    run.out = QString::fromUtf8(process.readAllStandardOutput());
    run.err = QString::fromUtf8(process.readAllStandardError());
    return run;
}

TEST(ProgramProcess, AnswersWithoutADisplayAndCreatesNothing) {
    // Declared first and kept for the whole test, so whatever any run leaves behind is still there
    // for the last check.
    const TempDir home;
    const ProgramRun help = RunProgram({QStringLiteral("--help")}, home.path());
    EXPECT_EQ(help.exitCode, 0) << help.err.toStdString();
    EXPECT_TRUE(help.out.startsWith(QStringLiteral("Uso: ZorvoClient"))) << help.out.toStdString();
    EXPECT_TRUE(help.out.contains(QStringLiteral("ZorvoClient.json")));
    // Catches warnings too: a complaint about the absent display would land here even with exit
    // code 0.
    EXPECT_TRUE(help.err.isEmpty()) << help.err.toStdString();

    const ProgramRun version = RunProgram({QStringLiteral("--version")}, home.path());
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_EQ(version.out, QStringLiteral("ZorvoClient %1\n").arg(ZORVO_VERSION));

    const ProgramRun bad = RunProgram({QStringLiteral("--bogus")}, home.path());
    // Usage errors end with 2 and write to standard error alone, so a script reading the output
    // gets nothing to mistake for an answer.
    EXPECT_EQ(bad.exitCode, 2);
    EXPECT_TRUE(bad.out.isEmpty());
    EXPECT_EQ(bad.err, "ZorvoClient: opção desconhecida: --bogus\n"
                       "Uso: ZorvoClient [--headless | --status] [--config ARQUIVO]\n"
                       "Mais informações: ZorvoClient --help\n");

    // Qt's own message for an option without its value, in Portuguese.
    const ProgramRun missing = RunProgram({QStringLiteral("-platform")}, home.path());
    EXPECT_EQ(missing.exitCode, 2);
    // Just the prefix is compared, as the rest is worded by Qt and its translation.
    EXPECT_TRUE(missing.err.startsWith(QStringLiteral("ZorvoClient: ")))
        << missing.err.toStdString();

    // --help names the files of --config, made absolute.
    const ProgramRun named =
        RunProgram({QStringLiteral("--config"), home.filePath(QStringLiteral("s/loja.json")),
                    QStringLiteral("--help")},
                   home.path());
    EXPECT_EQ(named.exitCode, 0);
    // The log sits beside the named settings file with its suffix exchanged: s/loja.json gives
    // s/loja.txt. The line feed added to each path shows that nothing follows it on its line. The
    // folder s does not exist, and naming it must not create it.
    for (const char* file : {"s/loja.json", "s/loja.txt"})
        EXPECT_TRUE(named.out.contains(
            QDir::toNativeSeparators(home.filePath(QString::fromUtf8(file))) + u'\n'))
            << file;

    // None of them wrote a settings file anywhere.
    EXPECT_TRUE(QDir(home.path()).isEmpty());
}

} // namespace
