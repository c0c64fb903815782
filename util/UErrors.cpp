#include "util/UErrors.h"

#include <system_error>

EZorvoError::EZorvoError(const QString& message) : m_message(message), m_utf8(message.toUtf8()) {}

QString SystemErrorText(int code) {
    return QString::fromStdString(std::generic_category().message(code));
}
