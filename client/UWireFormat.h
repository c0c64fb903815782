#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

// The bytes of the print agent's messages. Every line is one byte per UTF-16 code unit, "?" for
// any unit above 0x7F, followed by CR LF.
namespace WireFormat {

inline constexpr qint64 kContentPieceSize = 32768;

QByteArray TextLine(const QString& text);
// The same line, added to the end of bytes.
void AppendTextLine(QByteArray& bytes, const QString& text);
// The text as the agent reads it from its line: "?" for each unit above 0x7F, so that a
// warning can show both spellings.
QString AsSent(const QString& text);
// Whether the line would not carry the text as it is (the agent reads another name).
bool LosesCharacters(const QString& text);
// Whether the text fits on one line of the wire: a CR or LF in it would break the message's
// framing, so such a name or text is never sent.
bool FitsOnOneLine(const QString& text);
// The 64-bit content length, most significant byte first.
QByteArray ContentLength(qint64 size);
void AppendContentLength(QByteArray& bytes, qint64 size);

inline const QString kFileHeader = QStringLiteral("[FILE]");
inline const QString kTextHeader = QStringLiteral("[TEXT]");
inline const QString kTestText = QStringLiteral("Mensagem teste");

} // namespace WireFormat
