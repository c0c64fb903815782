/*
 * Checks the text that the Windows service support builds and sorts: its command line, its warning
 * about mapped drives and the event log level of a log line. The command line is split again by a
 * local parser and compared with the arguments that went in, so the quoting is judged by its
 * effect. The other tests are tables of inputs and expected results, with the drive lookup
 * replaced by a fixed map, so they need no real drives.
 */
#include "platform/UEventLog.h"
#include "platform/UService.h"

#include <QStringList>

#include <gtest/gtest.h>

#include <map>

namespace {

// As CommandLineToArgvW reads a command line back (the rules of the Microsoft C run-time).
QStringList WindowsArguments(const QString& line) {
    // Walks the line once, gathering characters in `current` and moving them to the list at a
    // space outside quotes. Backslashes are counted as a run, because their meaning depends on
    // whether a quote follows.
    QStringList arguments;
    QString current;
    bool inQuotes = false;
    // Tells an empty quoted argument from a mere gap: `""` sets it and yields one empty string,
    // while two spaces in a row add nothing.
    bool any = false;
    for (qsizetype i = 0; i < line.size(); ++i) {
        const QChar c = line[i];
        if (c == u'\\') {
            qsizetype count = 0;
            while (i < line.size() && line[i] == u'\\') {
                ++count;
                ++i;
            }
            if (i < line.size() && line[i] == u'"') {
                // Before a quote, each pair of backslashes stands for one. Three and a quote give
                // one backslash and a literal quote; two and a quote give one backslash, and the
                // quote then opens or closes a quoted part.
                current += QString(count / 2, u'\\');
                if (count % 2 == 1) {
                    current += u'"';
                    // The index is on the literal quote here, and the loop's own increment steps
                    // past it, so it does not toggle `inQuotes`.
                    continue;
                }
            } else {
                // With no quote after them, backslashes are ordinary characters: the two that
                // begin a UNC path stay two.
                current += QString(count, u'\\');
            }
            // The inner loop stopped one past the run and the outer loop will add one more, so
            // without this step the character after the run would be skipped.
            --i;
            any = true;
            continue;
        }
        if (c == u'"') {
            inQuotes = !inQuotes;
            any = true;
        } else if (c == u' ' && !inQuotes) {
            if (any)
                arguments << current;
            current.clear();
            any = false;
        } else {
            current += c;
            any = true;
        }
    }
    // The last argument has no space after it to push it into the list.
    if (any)
        arguments << current;
    return arguments;
}

TEST(ServiceCommandLine, QuotesEveryPathSoTheServiceGetsItsArgumentsBackWhole) {
    const struct {
        const char* exe;
        const char* config;
    } cases[] = {
        {R"(C:\Program Files\ZorvoClient\ZorvoClient.exe)", ""},
        {R"(C:\Program Files\ZorvoClient\ZorvoClient.exe)", R"(C:\Dados da Loja\loja.json)"},
        {"C:/Ferramentas/ZorvoClient.exe", "D:/config/loja 2.json"},
        // A folder name ending in backslashes, and a quote the C run-time would take apart.
        {R"(C:\a b\ZorvoClient.exe)", R"(\\servidor\etiquetas\x\)"},
        {R"(C:\a\ZorvoClient.exe)", R"(C:\a\"b".json)"},
    };
    for (const auto& c : cases) {
        const QString exe = QString::fromUtf8(c.exe);
        const QString config = QString::fromUtf8(c.config);
        const QString line = ServiceCommandLine(exe, config);
        SCOPED_TRACE(line.toStdString());
        // The executable alone is quoted: an unquoted path with spaces starts another program.
        EXPECT_TRUE(line.startsWith(u'"'));
        // Forward slashes are expected back as backslashes, so C:/Ferramentas/ZorvoClient.exe
        // returns as C:\Ferramentas\ZorvoClient.exe.
        QStringList expected{QString(exe).replace(u'/', u'\\'), QStringLiteral("--service")};
        // An empty configuration path must leave out `--config` altogether, not pass it with an
        // empty value.
        if (!config.isEmpty())
            expected << QStringLiteral("--config") << QString(config).replace(u'/', u'\\');
        EXPECT_EQ(WindowsArguments(line), expected);
    }
    // The round trip would accept any quoting that parses back to the same arguments; this pins
    // the exact text, with the paths quoted and the switches bare.
    EXPECT_EQ(ServiceCommandLine(QStringLiteral(R"(C:\Program Files\Z\ZorvoClient.exe)"),
                                 QStringLiteral(R"(C:\dados\loja.json)")),
              QStringLiteral(R"("C:\Program Files\Z\ZorvoClient.exe" --service --config )"
                             R"("C:\dados\loja.json")"));
}

TEST(MappedDriveWarning, NamesFoldersOnLettersTheServiceCannotSeeAndLeavesOthersAlone) {
    const std::map<QChar, DriveKind> drives = {
        {u'C', DriveKind::Local}, {u'Z', DriveKind::Remote}, {u'M', DriveKind::Missing}};
    // A letter that is not in the map counts as Missing. The keys are capitals, so a lower-case
    // letter passed in here would be Missing too.
    const auto kind = [&drives](QChar letter) {
        const auto found = drives.find(letter);
        return found == drives.end() ? DriveKind::Missing : found->second;
    };
    const struct {
        const char* folder;
        const char* expected; // in the warning; empty for none
    } cases[] = {
        {R"(C:\etiquetas)", ""},
        {R"(\\servidor\etiquetas)", ""},
        {"//servidor/etiquetas", ""},
        {"/srv/fila", ""},
        {"", ""},
        {"etiquetas", ""},
        {"Z:", "unidade Z:, que é uma unidade de rede mapeada"},
        {R"(z:\etiquetas\loja)", R"(z:\etiquetas\loja está na unidade Z:)"},
        {"Z:/etiquetas", R"(Z:\etiquetas está na unidade Z:, que é uma unidade de rede)"},
        {R"(M:\fila)", "unidade M:, que não existe para o serviço"},
        // A relative path on a drive is no mapped share of its own.
        {"Zx", ""},
    };
    for (const auto& c : cases) {
        const QString warning = MappedDriveWarning(QString::fromUtf8(c.folder), kind);
        SCOPED_TRACE(c.folder);
        // An empty expectation asks for no warning at all, and the text checks below are skipped.
        if (*c.expected == '\0') {
            EXPECT_TRUE(warning.isEmpty()) << warning.toStdString();
            continue;
        }
        EXPECT_TRUE(warning.startsWith(QStringLiteral("Pasta monitorada em unidade mapeada: ")));
        EXPECT_TRUE(warning.contains(QString::fromUtf8(c.expected))) << warning.toStdString();
        // The advice: the share's UNC path.
        EXPECT_TRUE(warning.contains(QStringLiteral(R"(caminho UNC)")));
        // This share is named in the warning even for Z: and M: folders, whose inputs do not
        // contain it.
        EXPECT_TRUE(warning.contains(QStringLiteral(R"(\\servidor\etiquetas)")));
        // And it goes to the event log as an error.
        EXPECT_EQ(EventLevelOfLogLine(warning), EventLevel::Error);
    }
}

// The table pairs near misses with real matches: "Monitoramento encerrado" is an Information line,
// but with "agora" added it has no level, and "Arquivo ... retido" loses its Warning once "O"
// stands before it. A match on loose fragments would fail here.
TEST(EventLogLines, TheStartStopOutagesAndHeldJobsGoThereAndNothingElse) {
    using L = EventLevel;
    const struct {
        const char* line;
        std::optional<EventLevel> level;
    } cases[] = {
        {"Monitorando C:/fila (.etq) para o agente 127.0.0.1:6000", L::Information},
        {"Monitoramento encerrado", L::Information},
        {"Encerrado", L::Information},
        {"Envio automático desativado nas configurações (automaticSend.active = false): nenhum "
         "arquivo será enviado",
         L::Warning},
        {"Serviço online", L::Information},
        {"Serviço offline", L::Error},
        {"Serviço offline: não foi possível enviar para 10.0.0.2:6000. Erro: Socket Error # 10061",
         L::Error},
        {"Arquivo a.etq retido após 5 tentativas: Socket Error # 10054", L::Warning},
        {"Erro ao ler configurações: arquivo inválido", L::Error},
        {"Application Error: EZorvoError: falhou", L::Error},
        {"Zorvo Client já está em execução com C:/ProgramData/ZorvoClient/ZorvoClient.json",
         L::Error},
        // Everyday lines stay in the program's own log only.
        {"Arquivo a.etq enviado com sucesso para 127.0.0.1:6000", std::nullopt},
        {"Arquivo a.etq não pôde ser enviado", std::nullopt},
        {"O arquivo a.etq retido após 5 tentativas", std::nullopt},
        {"Monitoramento encerrado agora", std::nullopt},
        {"Linhas que ficaram fora da saída padrão: 3", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(EventLevelOfLogLine(QString::fromUtf8(c.line)), c.level) << c.line;
}

} // namespace
