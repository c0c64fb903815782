#include "util/UTextFile.h"

#include "util/UErrors.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>

#include <cerrno>
#include <optional>

namespace {

// Only the UTF-8 and UTF-16 marks count: FF FE 00 00 is UTF-16 LE text that starts with U+0000,
// and 00 00 FE FF carries no mark at all.
struct Mark {
    QStringConverter::Encoding encoding;
    qsizetype length;
};

std::optional<Mark> ByteOrderMark(const QByteArray& bytes) {
    const auto found = QStringConverter::encodingForData(bytes);
    if (!found)
        return std::nullopt;
    switch (*found) {
    case QStringConverter::Utf8:
        return Mark{QStringConverter::Utf8, 3};
    case QStringConverter::Utf16LE:
    case QStringConverter::Utf32LE:
        return Mark{QStringConverter::Utf16LE, 2};
    case QStringConverter::Utf16BE:
        return Mark{QStringConverter::Utf16BE, 2};
    default:
        return std::nullopt;
    }
}

} // namespace

EFileError CannotOpenFile(const QString& fileName, const QString& reason) {
    return EFileError(QStringLiteral("Cannot open file \"%1\". %2")
                          .arg(QDir::toNativeSeparators(fileName), reason));
}

EFileError CannotCreateFile(const QString& fileName, const QString& reason) {
    return EFileError(QStringLiteral("Cannot create file \"%1\". %2")
                          .arg(QDir::toNativeSeparators(fileName), reason));
}

QByteArray ReadFileBytes(const QString& fileName) {
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        throw CannotOpenFile(fileName, file.errorString());
    QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        throw CannotOpenFile(fileName, file.errorString());
    return bytes;
}

TextFileContent DecodeText(const QByteArray& bytes) {
    TextFileContent content;
    QByteArrayView body(bytes);
    if (const auto mark = ByteOrderMark(bytes)) {
        content.encoding = mark->encoding;
        content.byteOrderMark = true;
        body = body.sliced(mark->length);
    }
    // The mark is already gone: a second U+FEFF belongs to the text. Stateless: a sequence cut
    // short at the end becomes a replacement character instead of vanishing.
    QStringDecoder decoder(content.encoding, QStringConverter::Flag::ConvertInitialBom |
                                                 QStringConverter::Flag::Stateless);
    content.text = decoder(body);
    // Qt's UTF-16 decoder marks an odd last byte with a replacement character, except when that
    // byte is all there is: then it vanishes without a trace.
    const bool utf16 = content.encoding == QStringConverter::Utf16LE ||
                       content.encoding == QStringConverter::Utf16BE;
    if (utf16 && body.size() % 2 != 0 && content.text.size() == body.size() / 2)
        content.text.append(QChar::ReplacementCharacter);
    if (!content.byteOrderMark && decoder.hasError()) {
        // Unmarked bytes that the system encoding refuses come from another code page (a Windows
        // ANSI file on a UTF-8 system): Latin-1 keeps every byte, so they are written back alike.
        content.encoding = QStringConverter::Latin1;
        content.text = QString::fromLatin1(body);
    }
    return content;
}

QByteArray EncodeText(const QString& text, QStringConverter::Encoding encoding,
                      bool byteOrderMark) {
    // The encoder puts its mark only in front of some text; an empty text keeps its mark too.
    if (byteOrderMark && text.isEmpty())
        return QStringEncoder(encoding)(QStringView(u"\uFEFF"));
    const auto flags =
        byteOrderMark ? QStringConverter::Flag::WriteBom : QStringConverter::Flag::Default;
    QStringEncoder encoder(encoding, flags);
    return encoder(text);
}

TextFileContent ReadTextFile(const QString& fileName) {
    return DecodeText(ReadFileBytes(fileName));
}

void ReplaceFileContent(const QString& fileName, const QByteArray& bytes) {
    QSaveFile file(fileName);
    if (!file.open(QIODevice::WriteOnly))
        throw CannotCreateFile(fileName, file.errorString());
    // QSaveFile::commit() overlooks a short write while it empties its buffer (a full disk, a
    // file size limit) and would put a cut file in place: push the bytes out and check first.
    errno = 0;
    if (file.write(bytes) != bytes.size() || !file.flush()) {
        const int code = errno;
        throw CannotCreateFile(fileName, code != 0 ? SystemErrorText(code) : file.errorString());
    }
    if (!file.commit())
        throw CannotCreateFile(fileName, file.errorString());
}
