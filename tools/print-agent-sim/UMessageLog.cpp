/*
 * Appends one UTF-8 line per call, opening the file anew each time and flushing it, so that a
 * failed write raises EFileError instead of passing silently.
 */
#include "tools/print-agent-sim/UMessageLog.h"

#include "util/UErrors.h"

#include <QDateTime>
#include <QFile>

void TMessageLog::append(const QString& line) const {
    const QByteArray bytes =
        (QDateTime::currentDateTime().toString(Qt::ISODateWithMs) + u' ' + line + u'\n').toUtf8();
    QFile file(m_path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append) || file.write(bytes) != bytes.size() ||
        !file.flush())
        throw EFileError(QStringLiteral("cannot append to %1: %2").arg(m_path, file.errorString()));
}
