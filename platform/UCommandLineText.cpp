/*
 * Builds the two texts a command line program shows about its options: the aligned help list and
 * the one-line message for a failed parse. Both write names through Dashed, which gives one-letter
 * names a single dash and longer ones two.
 */
#include "platform/UCommandLineText.h"

#include <QStringList>

namespace {

QString Dashed(const QString& name) {
    return (name.size() == 1 ? QStringLiteral("-") : QStringLiteral("--")) + name;
}

QString NamesColumn(const QCommandLineOption& option) {
    QStringList names;
    for (const QString& name : option.names())
        names << Dashed(name);
    QString column = names.join(QStringLiteral(", "));
    if (!option.valueName().isEmpty())
        column += u' ' + option.valueName();
    return column;
}

} // namespace

QString OptionsHelpText(const QList<QCommandLineOption>& options) {
    // The first pass finds the widest names column among the visible options, so a hidden long
    // name does not push the descriptions to the right.
    qsizetype width = 0;
    for (const QCommandLineOption& option : options)
        if (!(option.flags() & QCommandLineOption::HiddenFromHelp))
            width = qMax(width, NamesColumn(option).size());
    QString text;
    for (const QCommandLineOption& option : options) {
        if (option.flags() & QCommandLineOption::HiddenFromHelp)
            continue;
        // Both values go into one arg call, so a %1 inside a name or description is not taken for
        // a placeholder.
        text += QStringLiteral("  %1  %2\n")
                    .arg(NamesColumn(option).leftJustified(width), option.description());
    }
    return text;
}

QString CommandLineErrorText(const QCommandLineParser& parser, const QStringList& arguments) {
    const QStringList unknown = parser.unknownOptionNames();
    if (unknown.isEmpty())
        return parser.errorText();
    // The parser reports names without dashes, so this is the fallback when no argument matches
    // whole, as with an unknown letter inside a group such as -xyz.
    QString typed = Dashed(unknown.first());
    for (const QString& argument : arguments.mid(1)) {
        if (argument == QLatin1String("--"))
            break;
        // --colour=red is cut to --colour, then compared as colour without its dashes; the message
        // shows --colour.
        const QString name = argument.section(u'=', 0, 0);
        if (name.startsWith(u'-') &&
            QString(name).remove(0, name.startsWith(QLatin1String("--")) ? 2 : 1) ==
                unknown.first()) {
            typed = name;
            break;
        }
    }
    return QStringLiteral("opção desconhecida: %1").arg(typed);
}
