#pragma once

#include <QByteArray>
#include <QString>

#include <exception>

// Base of every failure the program raises: what() is the message in UTF-8, kind() names the
// sort of failure for the last-resort error box.
class EZorvoError : public std::exception {
public:
    explicit EZorvoError(const QString& message);
    const char* what() const noexcept override { return m_utf8.constData(); }
    const QString& message() const noexcept { return m_message; }
    virtual const char* kind() const noexcept { return "EZorvoError"; }

private:
    QString m_message;
    QByteArray m_utf8;
};

#define ZORVO_DECLARE_ERROR(Name)                                                                  \
    class Name : public EZorvoError {                                                              \
    public:                                                                                        \
        using EZorvoError::EZorvoError;                                                            \
        const char* kind() const noexcept override { return #Name; }                               \
    };

// A text that cannot be read as the value a field needs.
ZORVO_DECLARE_ERROR(EConvertError)
// A number outside the range of its destination.
ZORVO_DECLARE_ERROR(ERangeError)
// A value of another kind than the one expected.
ZORVO_DECLARE_ERROR(EInvalidCast)
// A file that cannot be opened, created or written.
ZORVO_DECLARE_ERROR(EFileError)
// Bytes that are not valid in their encoding.
ZORVO_DECLARE_ERROR(EEncodingError)
// A text that is not one well-formed JSON value, or a member that is missing.
ZORVO_DECLARE_ERROR(EJsonError)
// A transport failure.
ZORVO_DECLARE_ERROR(ESocketError)

#undef ZORVO_DECLARE_ERROR

// A failure's message: the program's own text where there is one (what() would lose a name's
// escaped bytes), else what() read as UTF-8; "Unknown error" for what is no std::exception.
QString ErrorMessage(const std::exception& failure);
QString ErrorMessage(const std::exception_ptr& failure);

// The system's own sentence for an errno value, in its language.
QString SystemErrorText(int code);
