/*
 * Builds JSON text as a list of lines that ToUtf8 joins at the end; keeping them apart lets
 * StartMember still add a comma to one already written. The m_hasMember stack drives both the
 * commas and the indentation, so calls must nest: an object is open before a member is added, and
 * EndObject matches a BeginObject.
 */
#include "config/UJsonWriter.h"

void TJsonLayoutWriter::BeginObject() {
    m_lines.append(QStringLiteral("{"));
    m_hasMember.push_back(false);
}

void TJsonLayoutWriter::BeginObject(const QString& key) {
    // StartMember runs before the push, so the enclosing object, not the new one, decides the
    // key's indentation and comma.
    m_lines.append(StartMember(key) + u'{');
    m_hasMember.push_back(false);
}

void TJsonLayoutWriter::EndObject() {
    // Popping first puts the brace at the enclosing level: with two objects open, the inner one
    // closes behind four spaces.
    m_hasMember.pop_back();
    m_lines.append(Indent() + u'}');
}

void TJsonLayoutWriter::AddString(const QString& key, const QString& value) {
    m_lines.append(StartMember(key) + JsonStringLiteral(value));
}

void TJsonLayoutWriter::AddInteger(const QString& key, qint64 value) {
    m_lines.append(StartMember(key) + QString::number(value));
}

void TJsonLayoutWriter::AddBoolean(const QString& key, bool value) {
    m_lines.append(StartMember(key) + (value ? QStringLiteral("true") : QStringLiteral("false")));
}

QByteArray TJsonLayoutWriter::ToUtf8() const {
    QString text;
    for (const QString& line : m_lines) {
        text += line;
        text += QStringLiteral("\r\n");
    }
    return text.toUtf8();
}

// The comma belongs to the previous member's last line, known only once another member follows.
QString TJsonLayoutWriter::StartMember(const QString& key) {
    // The last line may be a nested object's closing brace, which then becomes "},".
    if (m_hasMember.back())
        m_lines.last() += u',';
    m_hasMember.back() = true;
    return Indent() + JsonStringLiteral(key) + QStringLiteral(": ");
}

QString TJsonLayoutWriter::Indent() const {
    return QString(qsizetype(m_hasMember.size()) * 4, u' ');
}

QString JsonStringLiteral(const QString& text) {
    QString out;
    out.reserve(text.size() + 2);
    out += u'"';
    for (const QChar c : text) {
        switch (c.unicode()) {
        case u'"':
            out += QStringLiteral("\\\"");
            break;
        case u'\\':
            out += QStringLiteral("\\\\");
            break;
        case u'/':
            out += QStringLiteral("\\/");
            break;
        case u'\b':
            out += QStringLiteral("\\b");
            break;
        case u'\t':
            out += QStringLiteral("\\t");
            break;
        case u'\n':
            out += QStringLiteral("\\n");
            break;
        case u'\f':
            out += QStringLiteral("\\f");
            break;
        case u'\r':
            out += QStringLiteral("\\r");
            break;
        default:
            // Surrogate halves pass one by one but stay adjacent, so a pair survives.
            out += c;
        }
    }
    out += u'"';
    return out;
}
