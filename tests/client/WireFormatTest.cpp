#include "client/UWireFormat.h"

#include <gtest/gtest.h>

namespace {

TEST(WireFormat, TextLinesAreSevenBitWithCrLf) {
    const struct {
        QString text;
        QByteArray line;
    } cases[] = {
        {QString(), QByteArray("\r\n")},
        {QStringLiteral("[FILE]"), QByteArray("[FILE]\r\n")},
        {QStringLiteral("cotação.pdf"), QByteArray("cota??o.pdf\r\n")},
        {QString::fromUtf16(u"\U0001F600"), QByteArray("??\r\n")},
        {QString(QChar(0x7F)) + QChar(0x80), QByteArray("\x7F?\r\n")},
        {QString(QChar(0)) + QChar(u'a'), QByteArray("\0a\r\n", 4)},
        // Line breaks inside the text are not inspected.
        {QStringLiteral("a\r\nb"), QByteArray("a\r\nb\r\n")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(WireFormat::TextLine(c.text), c.line) << c.text.toStdString();
}

// What a warning shows is what the line carries: the same text, whatever the line does to it.
TEST(WireFormat, AsSentIsTheLineAndSaysWhenItDiffers) {
    const struct {
        QString text;
        QString asSent;
        bool loses;
    } cases[] = {
        {QString(), QString(), false},
        {QStringLiteral("Balcao 2"), QStringLiteral("Balcao 2"), false},
        // A "?" of its own is no loss, though it reads like one.
        {QStringLiteral("quem?"), QStringLiteral("quem?"), false},
        {QStringLiteral("Impressão"), QStringLiteral("Impress?o"), true},
        {QStringLiteral("ação.etq"), QStringLiteral("a??o.etq"), true},
        // Decomposed: the letter goes, its accent becomes "?".
        {QStringLiteral("a\u0301"), QStringLiteral("a?"), true},
        // One character outside the BMP is two units, so two "?".
        {QString::fromUtf16(u"r\U0001F5A8"), QStringLiteral("r??"), true},
        {QString(QChar(0x7F)), QString(QChar(0x7F)), false},
        {QString(QChar(0x80)), QStringLiteral("?"), true},
        {QStringLiteral("\u00A0nbsp"), QStringLiteral("?nbsp"), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_EQ(WireFormat::AsSent(c.text), c.asSent);
        EXPECT_EQ(WireFormat::LosesCharacters(c.text), c.loses);
        EXPECT_EQ(WireFormat::TextLine(c.text), c.asSent.toLatin1() + "\r\n");
    }
}

TEST(WireFormat, ContentLengthIsBigEndianSixtyFourBit) {
    const struct {
        qint64 size;
        QByteArray bytes;
    } cases[] = {
        {0, QByteArray(8, '\0')},
        {5, QByteArray::fromHex("0000000000000005")},
        {0x80000001LL, QByteArray::fromHex("0000000080000001")},
        {0x0102030405060708LL, QByteArray::fromHex("0102030405060708")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(WireFormat::ContentLength(c.size), c.bytes) << c.size;
}

} // namespace
