#pragma once

#include <QByteArray>
#include <QString>
#include <QStringConverter>

#include "util/UErrors.h"

// A text file's content with the encoding it came in, so that it can be written back alike.
struct TextFileContent {
    QString text;
    QStringConverter::Encoding encoding = QStringConverter::System;
    bool byteOrderMark = false;
};

// Bytes decoded by their byte-order mark (UTF-8, UTF-16 LE or BE; the mark is not part of the
// text) or, without one, in the system encoding, or in Latin-1 when they are not valid in it.
TextFileContent DecodeText(const QByteArray& bytes);

// The text encoded, with the encoding's byte-order mark in front when asked.
QByteArray EncodeText(const QString& text, QStringConverter::Encoding encoding, bool byteOrderMark);

// "Cannot open file "<name>". <reason>" and "Cannot create file "<name>". <reason>", with the
// path written as the platform writes it.
EFileError CannotOpenFile(const QString& fileName, const QString& reason);
EFileError CannotCreateFile(const QString& fileName, const QString& reason);

// The whole file's bytes. Throws EFileError "Cannot open file "<name>". <reason>".
QByteArray ReadFileBytes(const QString& fileName);

// The whole file, decoded. Throws EFileError "Cannot open file "<name>". <reason>".
TextFileContent ReadTextFile(const QString& fileName);

// Writes bytes beside fileName and puts them in its place only once all are written, so a failure
// leaves the old file as it was. Throws EFileError "Cannot create file "<name>". <reason>".
void ReplaceFileContent(const QString& fileName, const QByteArray& bytes);
