#include "ui/ULogView.h"

#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <algorithm>

TLogView::TLogView(QPlainTextEdit* view, TLogViewLimit limit) : m_view(view), m_limit(limit) {
    // Room for the note and one line; a trim removes at least one line.
    m_limit.lines = std::max(m_limit.lines, 2);
    m_limit.slack = std::max(m_limit.slack, 1);
    // A read-only view offers no undo, and its history would keep every dropped line.
    m_view->document()->setUndoRedoEnabled(false);
}

QString TLogView::DroppedNote() {
    // The window keeps its lines in memory only: there is no file to point to.
    return QStringLiteral("(as linhas mais antigas foram descartadas)");
}

void TLogView::Append(const QString& text) {
    m_view->appendPlainText(text);
    if (m_view->document()->blockCount() > m_limit.lines + m_limit.slack)
        DropOldest();
}

void TLogView::DropOldest() {
    QTextDocument* document = m_view->document();
    QScrollBar* bar = m_view->verticalScrollBar();
    const bool atBottom = bar->value() >= bar->maximum();
    const int top = bar->value();

    // The note, once there, stays first; lines - 1 lines are kept below it.
    const int first = m_dropped ? 1 : 0;
    const QTextBlock kept = document->findBlockByNumber(document->blockCount() - m_limit.lines + 1);
    const int keptLineBefore = kept.firstLineNumber();
    QTextCursor cursor(document);
    cursor.beginEditBlock();
    cursor.setPosition(document->findBlockByNumber(first).position());
    cursor.setPosition(kept.position(), QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
    if (!m_dropped) {
        cursor.insertText(DroppedNote());
        cursor.insertBlock();
    }
    cursor.endEditBlock();
    m_dropped = true;

    // The view counts visual lines from the top: the lines in sight moved up by those removed
    // (a wrapped line counts as many), unless the view was at the bottom, where it stays.
    const int removedLines = keptLineBefore - document->findBlockByNumber(1).firstLineNumber();
    bar->setValue(atBottom ? bar->maximum() : std::max(0, top - removedLines));
}
