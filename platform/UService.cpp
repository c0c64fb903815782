#include "platform/UService.h"

namespace {

// The paths here are Windows paths whatever system builds them (tests read both on Linux).
QString WindowsSeparators(QString path) {
    return path.replace(u'/', u'\\');
}

} // namespace

QString QuotedWindowsArgument(const QString& argument) {
    QString quoted = QStringLiteral("\"");
    qsizetype backslashes = 0;
    for (const QChar c : argument) {
        if (c == u'\\') {
            ++backslashes;
            continue;
        }
        // Backslashes count as escapes only before a quote.
        quoted += QString(c == u'"' ? backslashes * 2 + 1 : backslashes, u'\\');
        backslashes = 0;
        quoted += c;
    }
    // The closing quote follows: the backslashes before it are doubled too.
    return quoted + QString(backslashes * 2, u'\\') + u'"';
}

QString ServiceCommandLine(const QString& exeFileName, const QString& configFileName) {
    QString line =
        QuotedWindowsArgument(WindowsSeparators(exeFileName)) + QStringLiteral(" --service");
    if (!configFileName.isEmpty())
        line +=
            QStringLiteral(" --config ") + QuotedWindowsArgument(WindowsSeparators(configFileName));
    return line;
}

QString MappedDriveWarning(const QString& folder,
                           const std::function<DriveKind(QChar)>& driveKind) {
    // A drive letter, then ":" and a separator or nothing; UNC paths (\\server\share) and
    // POSIX paths never match.
    if (folder.size() < 2 || folder[1] != u':' || !folder[0].isLetter() ||
        folder[0].unicode() > 0x7f)
        return QString();
    if (folder.size() > 2 && folder[2] != u'\\' && folder[2] != u'/')
        return QString();
    const QChar letter = folder[0].toUpper();
    const DriveKind kind = driveKind(letter);
    if (kind == DriveKind::Local)
        return QString();
    const QString why = kind == DriveKind::Remote ? QStringLiteral("é uma unidade de rede mapeada")
                                                  : QStringLiteral("não existe para o serviço");
    return QStringLiteral("Pasta monitorada em unidade mapeada: %1 está na unidade %2:, que %3; "
                          "um serviço não vê as unidades que os usuários mapeiam. Use nas "
                          "configurações o caminho UNC do compartilhamento "
                          "(\\\\servidor\\etiquetas).")
        .arg(WindowsSeparators(folder), letter, why);
}
