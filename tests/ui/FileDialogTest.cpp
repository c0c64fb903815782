/*
 * Builds the program's file picker on a temporary folder holding one PDF and checks what its tree
 * view shows for that file. The default locale is switched before the dialog is made and put back
 * when the test ends, so that later tests keep theirs. Events are run until the row has arrived;
 * the texts and then the column widths are read from that row.
 */
#include "platform/UTranslations.h"
#include "tests/support/TempDir.h"
#include "ui/UDialogs.h"

#include <QAbstractItemModel>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFileDialog>
#include <QHeaderView>
#include <QLocale>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QStyle>
#include <QTreeView>

#include <gtest/gtest.h>

namespace {

// The picker as the window opens it, with the default locale the window program sets: types
// and dates in Portuguese whatever the system's regional settings, and no column cut short.
TEST(FileDialog, SpeaksTheProgramsLanguageWithWholeColumns) {
    const TempDir dir;
    dir.write(QStringLiteral("pedido.pdf"), "%PDF-1.4\n");
    const QLocale before;
    QLocale::setDefault(ProgramLanguage());
    const auto restore = qScopeGuard([&] { QLocale::setDefault(before); });

    const auto dialog = MakeFileDialog(nullptr, false);
    dialog->setDirectory(dir.path());
    dialog->show();
    auto* view = dialog->findChild<QTreeView*>(QStringLiteral("treeView"));
    ASSERT_NE(view, nullptr);
    const QAbstractItemModel* model = view->model();
    // The folder is listed in the background, so its row appears only after events have run. The
    // 20 s limit turns a listing that does not come into a failed row count instead of an endless
    // loop.
    const QDeadlineTimer deadline(20000);
    while (model->rowCount(view->rootIndex()) == 0 && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    ASSERT_EQ(model->rowCount(view->rootIndex()), 1);

    const auto text = [&](int column) {
        return model->index(0, column, view->rootIndex()).data().toString();
    };
    EXPECT_EQ(text(0), QStringLiteral("pedido.pdf"));
    EXPECT_EQ(text(2), QStringLiteral("Documento PDF"));
    static const QRegularExpression date(QStringLiteral("^\\d\\d/\\d\\d/\\d{4} \\d\\d:\\d\\d$"));
    EXPECT_TRUE(date.match(text(3)).hasMatch()) << text(3).toStdString();

    const QHeaderView* header = view->header();
    const QFontMetrics metrics(view->font());
    const int margin = view->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, view);
    for (int column = 1; column < 4; ++column) {
        SCOPED_TRACE(column);
        const QString caption = model->headerData(column, Qt::Horizontal).toString();
        // The caption needs a margin on both sides, the cell below it one: with a margin of 4, a
        // caption 40 pixels wide asks for 48.
        EXPECT_GE(header->sectionSize(column), metrics.horizontalAdvance(caption) + 2 * margin);
        EXPECT_GE(header->sectionSize(column), metrics.horizontalAdvance(text(column)) + margin);
    }
}

} // namespace
