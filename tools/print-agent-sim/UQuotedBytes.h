#pragma once

#include <QByteArray>
#include <QString>

// Bytes shown in double quotes on one line: printable ASCII as it is, the quote and backslash
// escaped, every other byte as \r, \n, \t or \xNN. Peers cannot break a log line with it.
QString QuotedBytes(const QByteArray& bytes);
