#pragma once

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QList>
#include <QString>

// The options part of a help text: one line per option not hidden from help, its names (short
// ones first) and value, then its description in a column.
QString OptionsHelpText(const QList<QCommandLineOption>& options);

// What went wrong in a failed parse of arguments, as one line without the program's name: an
// unknown option is named as it was typed; anything else is Qt's own text (in the language of the
// installed translation).
QString CommandLineErrorText(const QCommandLineParser& parser, const QStringList& arguments);
