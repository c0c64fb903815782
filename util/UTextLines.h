#pragma once

#include <QString>
#include <QStringList>
#include <QStringView>

// The line rules shared by every whole-text operation: a break is CR LF, a lone CR or a lone LF
// (LF CR is two breaks), and a break at the very end starts no empty last line.
QStringList SplitLines(QStringView text);

// Each line followed by CR LF, the last one included.
QString JoinLinesCrLf(const QStringList& lines);

// The text on one line: each break (CR LF, CR or LF) becomes one space. For a message that a
// line of a log or of standard error carries whole.
QString OnOneLine(QString text);

// The text on one line with each CR and LF shown as cr and lf: a name stays readable and tells
// its breaks apart.
QString BreaksShown(QString text, QStringView cr, QStringView lf);
