#pragma once

#include <QString>

// The text file to which the agent appends its text and test messages, one line each, preceded
// by the local time.
class TMessageLog {
public:
    explicit TMessageLog(const QString& path) : m_path(path) {}

    const QString& path() const { return m_path; }
    // Throws EFileError when the line cannot be appended.
    void append(const QString& line) const;

private:
    QString m_path;
};
