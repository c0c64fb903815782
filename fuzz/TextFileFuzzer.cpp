// Whole-file text: decoding keeps every byte of an unmarked file (it writes back alike), loses
// bytes of a marked one only where it shows a replacement character, and the line rules of
// FromFile leave CR LF after every line and change nothing else.
#include "util/UString.h"
#include "util/UTextFile.h"
#include "util/UTextLines.h"

#include "FuzzCheck.h"

#include <QFile>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>

namespace {

QString WithoutBreaks(QString text) {
    text.remove(u'\r');
    text.remove(u'\n');
    return text;
}

bool OnlyCrLfBreaks(const QString& text) {
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text.at(i) == u'\r' && (i + 1 >= text.size() || text.at(i + 1) != u'\n'))
            return false;
        if (text.at(i) == u'\n' && (i == 0 || text.at(i - 1) != u'\r'))
            return false;
    }
    return true;
}

QString FromFileOf(const QByteArray& bytes) {
    static const QTemporaryDir dir;
    static const QString path = dir.path() + QStringLiteral("/text.txt");
    QFile file(path);
    FUZZ_CHECK(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    FUZZ_CHECK(file.write(bytes) == bytes.size());
    file.close();
    return TString::FromFile(path);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray bytes = FuzzBytes(data, size);
    const TextFileContent content = DecodeText(bytes);
    const QByteArray back = EncodeText(content.text, content.encoding, content.byteOrderMark);
    if (!content.byteOrderMark)
        FUZZ_CHECK(back == bytes);
    else
        FUZZ_CHECK(back == bytes || content.text.contains(QChar::ReplacementCharacter));
    // UTF-16: one character per two bytes after the mark, and one for an odd last byte.
    if (content.encoding == QStringConverter::Utf16LE ||
        content.encoding == QStringConverter::Utf16BE)
        FUZZ_CHECK(content.text.size() == (bytes.size() - 2 + 1) / 2);

    const QString lines = JoinLinesCrLf(SplitLines(content.text));
    FUZZ_CHECK(lines.isEmpty() || lines.endsWith(QStringLiteral("\r\n")));
    FUZZ_CHECK(OnlyCrLfBreaks(lines));
    FUZZ_CHECK(WithoutBreaks(lines) == WithoutBreaks(content.text));
    FUZZ_CHECK(JoinLinesCrLf(SplitLines(lines)) == lines);
    FUZZ_CHECK(FromFileOf(bytes) == lines);
    return 0;
}
