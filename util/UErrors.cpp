/*
 * Keeps each error's text both as a QString and as UTF-8, and turns caught exceptions and errno
 * values into text for display.
 */
#include "util/UErrors.h"

#include <system_error>

EZorvoError::EZorvoError(const QString& message) : m_message(message), m_utf8(message.toUtf8()) {}

QString ErrorMessage(const std::exception& failure) {
    if (const auto* own = dynamic_cast<const EZorvoError*>(&failure))
        return own->message();
    return QString::fromUtf8(failure.what());
}

QString ErrorMessage(const std::exception_ptr& failure) {
    try {
        // Rethrowing recovers the object behind the pointer, which must not be null here.
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        return ErrorMessage(e);
    } catch (...) {
        return QStringLiteral("Unknown error");
    }
}

QString SystemErrorText(int code) {
    return QString::fromStdString(std::generic_category().message(code));
}
