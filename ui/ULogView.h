#pragma once

#include <QString>

class QPlainTextEdit;

// How many lines the log view holds: it grows to lines + slack, then drops the oldest lines
// down to lines in one edit, so that a program left running for months holds a bounded text and
// pays for the trim once per slack lines, not at every line.
struct TLogViewLimit {
    int lines = 20000;
    int slack = 2000;
};

// The window's log view, bounded by a TLogViewLimit. Once lines have been dropped, the first
// line says so (it counts among the lines kept). Lines are added as QPlainTextEdit adds them;
// a trim keeps the lines in sight where they are, or the view at the bottom when it was there.
class TLogView {
public:
    explicit TLogView(QPlainTextEdit* view, TLogViewLimit limit = {});

    // The text as one or more lines at the bottom (a line break inside starts another).
    void Append(const QString& text);

    static QString DroppedNote();

private:
    void DropOldest();

    QPlainTextEdit* m_view;
    TLogViewLimit m_limit;
    bool m_dropped = false;
};
