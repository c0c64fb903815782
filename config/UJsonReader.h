#pragma once

#include <QByteArray>
#include <QString>

#include <vector>

enum class JsonKind { Null, Boolean, Number, String, Object, Array };

struct TJsonMember;

// A parsed JSON value keeping what a DOM library drops: every member in file order, so that the
// first of two equal keys can win, and each number exactly as written.
struct TJsonValue {
    JsonKind kind = JsonKind::Null;
    // A string's content, a number's own text, or "true" / "false".
    QString text;
    // An object's members in file order, duplicates included. Arrays keep no elements.
    std::vector<TJsonMember> members;

    // The first member named key (exact, case-sensitive), or nullptr.
    const TJsonValue* Find(const QString& key) const;
};

// A member of an object. Its own type rather than a pair: a pair holding the type that is still
// being defined does not compile with every standard library.
struct TJsonMember {
    QString key;
    TJsonValue value;
};

// Parses UTF-8 text holding exactly one JSON value. Objects keep their members down to keptDepth
// levels of nesting; deeper containers keep only their kind, so that no input can build a deep
// tree. Control characters stand unescaped inside strings, as the settings writer leaves them.
// Throws EJsonError when the text is not one JSON value.
TJsonValue ParseJson(const QByteArray& utf8, int keptDepth);

// "null", "boolean", "number", "string", "object" or "array", for messages.
QString JsonKindName(JsonKind kind);
