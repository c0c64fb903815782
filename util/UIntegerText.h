#pragma once

#include <QStringView>
#include <QtGlobal>

#include <optional>

// The one integer syntax of the program: optional leading spaces, an optional sign, then decimal
// digits or hexadecimal digits introduced by $, x, X, 0x or 0X; nothing after the last digit.
// Hexadecimal digits may fill the whole width, sign bit included ($FFFFFFFF is -1 in 32 bits).
enum class IntegerWidth { Bits32, Bits64 };

std::optional<qint64> ParseInteger(QStringView text, IntegerWidth width);

// The conversion used for port texts and settings: 32 bits, or EConvertError with the message
// "'<text>' is not a valid integer value".
qint32 StrToInt(const QString& text);
