#include "util/UErrors.h"

EZorvoError::EZorvoError(const QString& message) : m_message(message), m_utf8(message.toUtf8()) {}
