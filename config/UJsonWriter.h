#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <vector>

// Writes objects in the settings file's fixed layout: one member per line, four spaces of
// indentation per level, ": " after each key, a comma right after every member but the last,
// and CR LF after every line including the last. Strings use the eight short escapes only.
class TJsonLayoutWriter {
public:
    // Opens the top-level object, or an object-valued member.
    void BeginObject();
    void BeginObject(const QString& key);
    void EndObject();

    void AddString(const QString& key, const QString& value);
    void AddInteger(const QString& key, qint64 value);
    void AddBoolean(const QString& key, bool value);

    // The lines so far as UTF-8 without a byte-order mark.
    QByteArray ToUtf8() const;

private:
    QString StartMember(const QString& key);
    QString Indent() const;

    QStringList m_lines;
    // One entry per open object: whether it already holds a member.
    std::vector<bool> m_hasMember;
};

// text between double quotation marks, with ", \, /, backspace, tab, line feed, form feed and
// carriage return escaped and every other character left as it is.
QString JsonStringLiteral(const QString& text);
