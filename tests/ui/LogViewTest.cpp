#include "ui/ULogView.h"

#include <QCoreApplication>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextDocument>

#include <gtest/gtest.h>

#include <memory>
#include <ostream>

namespace {

QString Line(int n) {
    return QStringLiteral("linha %1").arg(n);
}

// A shown view, small enough that a few lines fill it and long lines wrap.
std::unique_ptr<QPlainTextEdit> ShownView() {
    auto view = std::make_unique<QPlainTextEdit>();
    view->setReadOnly(true);
    view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view->resize(200, 120);
    view->show();
    QCoreApplication::processEvents();
    return view;
}

// The first block drawn at the top of the view.
QString TopLine(QPlainTextEdit& view) {
    QCoreApplication::processEvents();
    return view.cursorForPosition(QPoint(4, 4)).block().text();
}

struct BoundCase {
    TLogViewLimit limit;
    int linesPerAppend;
    int appends;
};

// Every line ever added, oldest first.
QStringList Added(const BoundCase& c) {
    QStringList all;
    for (int i = 0; i < c.appends * c.linesPerAppend; ++i)
        all << Line(i);
    return all;
}

TEST(LogView, HoldsAtMostTheBoundPlusOneBlockAndKeepsTheNewestLinesInOrder) {
    const BoundCase cases[] = {
        {{10, 3}, 1, 100}, // trims every few lines
        {{2, 1}, 1, 20},   // the note and one line
        {{10, 3}, 4, 30},  // several lines per call
        {{50, 20}, 1, 40}, // never reaches the bound: nothing dropped, no note
    };
    for (const BoundCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.limit.lines << "+" << c.limit.slack << ", "
                                        << c.linesPerAppend << " per call");
        QPlainTextEdit view;
        TLogView log(&view, c.limit);
        int trims = 0;
        QObject::connect(view.document(), &QTextDocument::contentsChange,
                         [&](int, int removed, int) { trims += removed > 0 ? 1 : 0; });
        const QStringList all = Added(c);
        for (int i = 0; i < c.appends; ++i) {
            log.Append(all.mid(i * c.linesPerAppend, c.linesPerAppend).join(u'\n'));
            ASSERT_LE(view.document()->blockCount(), c.limit.lines + c.limit.slack);
        }
        const QStringList shown = view.toPlainText().split(u'\n');
        if (all.size() <= c.limit.lines + c.limit.slack) {
            EXPECT_EQ(shown, all);
            EXPECT_EQ(trims, 0);
            continue;
        }
        ASSERT_GE(shown.size(), c.limit.lines);
        EXPECT_EQ(shown.first(), TLogView::DroppedNote());
        EXPECT_EQ(shown.count(TLogView::DroppedNote()), 1);
        EXPECT_EQ(shown.mid(1), all.mid(all.size() - (shown.size() - 1)));
        // Lines leave a slack at a time, not one by one.
        EXPECT_LE(trims, all.size() / c.limit.slack);
    }
}

TEST(LogView, KeepsNoUndoHistoryThatWouldHoldTheDroppedLines) {
    QPlainTextEdit view;
    TLogView log(&view, {10, 3});
    for (int i = 0; i < 50; ++i)
        log.Append(Line(i));
    EXPECT_FALSE(view.document()->isUndoAvailable());
    EXPECT_FALSE(view.document()->isUndoRedoEnabled());
}

TEST(LogView, ATrimKeepsTheViewAtTheBottomWhenItWasThere) {
    auto view = ShownView();
    TLogView log(view.get(), {40, 10});
    QScrollBar* bar = view->verticalScrollBar();
    for (int i = 0; i < 200; ++i) {
        log.Append(Line(i));
        ASSERT_EQ(bar->value(), bar->maximum()) << i;
    }
    EXPECT_EQ(view->document()->lastBlock().text(), Line(199));
}

TEST(LogView, ATrimKeepsTheLinesTheReaderScrolledToInSight) {
    // Long lines wrap into several visual lines, which the view counts when it scrolls.
    const QString wide = QStringLiteral(" - uma linha longa que ocupa mais de uma linha na tela");
    for (const bool wrapped : {false, true}) {
        SCOPED_TRACE(wrapped ? "wrapped lines" : "short lines");
        auto view = ShownView();
        TLogView log(view.get(), {40, 10});
        QScrollBar* bar = view->verticalScrollBar();
        int n = 0;
        for (; n < 45; ++n)
            log.Append(Line(n) + (wrapped && n % 3 == 0 ? wide : QString()));
        // Drawn from top to bottom, so that every line knows how many it takes on screen.
        for (int v = 0; v <= bar->maximum(); v += 2) {
            bar->setValue(v);
            view->viewport()->repaint();
        }
        bar->setValue(0);
        const QString reading = view->document()->findBlockByNumber(30).text();
        while (TopLine(*view) != reading && bar->value() < bar->maximum())
            bar->setValue(bar->value() + 1);
        ASSERT_EQ(TopLine(*view), reading);
        for (; n < 60; ++n) {
            log.Append(Line(n));
            ASSERT_EQ(TopLine(*view), reading) << n;
        }
        EXPECT_EQ(view->document()->firstBlock().text(), TLogView::DroppedNote());
    }
}

TEST(LogView, AReaderAmongTheDroppedLinesSeesTheNoteAtTheTop) {
    auto view = ShownView();
    TLogView log(view.get(), {40, 10});
    int n = 0;
    for (; n < 45; ++n)
        log.Append(Line(n));
    view->verticalScrollBar()->setValue(2);
    ASSERT_EQ(TopLine(*view), Line(2));
    for (; n < 60; ++n)
        log.Append(Line(n));
    EXPECT_EQ(view->verticalScrollBar()->value(), 0);
    EXPECT_EQ(TopLine(*view), TLogView::DroppedNote());
}

} // namespace
