/*
 * Prints Qt texts quoted and lists in braces for GoogleTest, and builds QString values from UTF-16
 * literals.
 */
#pragma once

#include <QString>
#include <QStringList>

#include <ostream>

// Readable failure messages for Qt texts in the utility tests.
inline void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}

inline void PrintTo(const QStringList& list, std::ostream* os) {
    *os << '{';
    for (qsizetype i = 0; i < list.size(); ++i) {
        if (i > 0)
            *os << ", ";
        PrintTo(list.at(i), os);
    }
    *os << '}';
}

// Reads up to the first NUL, so a text that contains one cannot be built this way.
inline QString Q(const char16_t* text) {
    return QString::fromUtf16(text);
}

inline QStringList QList16(std::initializer_list<const char16_t*> items) {
    QStringList list;
    for (const char16_t* item : items)
        list.append(Q(item));
    return list;
}
