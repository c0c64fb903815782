#pragma once

#include <QString>
#include <QStringList>
#include <QStringView>

// The line rules shared by every whole-text operation: a break is CR LF, a lone CR or a lone LF
// (LF CR is two breaks), and a break at the very end starts no empty last line.
QStringList SplitLines(QStringView text);

// Each line followed by CR LF, the last one included.
QString JoinLinesCrLf(const QStringList& lines);
