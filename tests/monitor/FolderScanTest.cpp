/*
 * Checks how typed settings and a folder tree become a list of files ready to send. Typed text is
 * split into extension items, the walk collects matching files together with the folder holding
 * each one, and that list is then put into delivery order in place. The folder kept with a file is
 * also the kind of value from which a printer name is taken. Cases that touch the disk build their
 * own temporary tree and share nothing. Sibling folders may be listed in any order, so
 * expectations either sort the result or accept both orders.
 */
#include "monitor/UClaim.h"
#include "monitor/UFolderScan.h"
#include "tests/support/TempDir.h"
#include "tests/support/Wine.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QLocale>

#include <gtest/gtest.h>

namespace {

// Splitting keeps the typed order and case, so ".PDF" stays upper case here; what that means for
// matching shows up only in the scan. Text made of nothing but commas and spaces gives an empty
// list, not a list holding an empty item.
TEST(GetExtensions, RemovesSpacesAndDropsEmptyItems) {
    const struct {
        QString text;
        QStringList items;
    } cases[] = {
        {QString(), {}},
        {QStringLiteral("   "), {}},
        {QStringLiteral(".pdf, .etq"), {QStringLiteral(".pdf"), QStringLiteral(".etq")}},
        {QStringLiteral(".pdf, .etq,"), {QStringLiteral(".pdf"), QStringLiteral(".etq")}},
        {QStringLiteral(".pdf,,.etq"), {QStringLiteral(".pdf"), QStringLiteral(".etq")}},
        {QStringLiteral(", .etq"), {QStringLiteral(".etq")}},
        {QStringLiteral(", ,"), {}},
        {QStringLiteral(".PDF"), {QStringLiteral(".PDF")}},
        // Only spaces go; other white space stays.
        {QStringLiteral("\t.pdf"), {QStringLiteral("\t.pdf")}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(GetExtensions(c.text), c.items) << c.text.toStdString();
}

// The dot belongs to the extension. So "a.tar.gz" gives ".gz", a name that starts with its only
// dot is all extension, a final dot gives just ".", and only a name without a dot gives the empty
// string.
TEST(ExtensionOf, TakesFromTheLastDot) {
    const struct {
        const char* name;
        const char* extension;
    } cases[] = {{"a.pdf", ".pdf"}, {"a.tar.gz", ".gz"}, {".bashrc", ".bashrc"},
                 {"semponto", ""},  {"fim.", "."},       {"RELATORIO.PDF", ".PDF"}};
    for (const auto& c : cases)
        EXPECT_EQ(ExtensionOf(QString::fromUtf8(c.name)), QString::fromUtf8(c.extension)) << c.name;
}

// Makes results comparable whatever order the disk lists names in. The sort is case-sensitive by
// character code, so expected lists must be written with '.' before capitals and capitals before
// small letters: ".pdf", "RELATORIO.PDF", "a.pdf".
QStringList FoundNames(const QList<TFoundFile>& found, const QString& root) {
    QStringList names;
    for (const TFoundFile& f : found)
        names.append(QDir(root).relativeFilePath(f.filePath));
    names.sort();
    return names;
}

TEST(SearchFiles, MatchesLowerCasedExtensionsAgainstTheItemsAsTyped) {
    TempDir dir;
    // ".pdf" is a name whose only dot is its first character.
    for (const char* name : {"a.pdf", "RELATORIO.PDF", ".oculto.pdf", ".pdf", "semponto",
#ifndef _WIN32 // Windows drops a name's final dot
                             "fim.",
#endif
                             "b.etq", "c.txt", "pdf", "x.Pdf"})
        dir.write(QString::fromUtf8(name), "x");
    // Only the file's side is lower-cased. ".pdf" therefore finds "RELATORIO.PDF" and "x.Pdf",
    // while ".PDF" finds nothing, not even the file spelled that way. "pdf" without its dot finds
    // nothing either, because an extension taken from a name starts with a dot.
    const struct {
        QString extensions;
        QStringList found;
    } cases[] = {
        {QStringLiteral(".pdf"),
         {QStringLiteral(".oculto.pdf"), QStringLiteral(".pdf"), QStringLiteral("RELATORIO.PDF"),
          QStringLiteral("a.pdf"), QStringLiteral("x.Pdf")}},
        {QStringLiteral(".PDF"), {}},
        {QStringLiteral("pdf"), {}},
        // An empty item, as left while typing ".etq, .pdf", finds no name without a dot.
        {QStringLiteral(".etq,"), {QStringLiteral("b.etq")}},
#ifndef _WIN32
        {QStringLiteral("."), {QStringLiteral("fim.")}},
#endif
        {QString(), {}},
    };
    for (const auto& c : cases) {
        QList<TFoundFile> found;
        SearchFilesInMonitoredFolder(dir.path(), GetExtensions(c.extensions), found);
        EXPECT_EQ(FoundNames(found, dir.path()), c.found) << c.extensions.toStdString();
        for (const TFoundFile& f : found)
            EXPECT_EQ(f.folderPath, dir.path());
    }
    // Nor does an empty item handed over directly.
    QList<TFoundFile> found;
    // This list skips GetExtensions, which would have dropped the empty item. "semponto" and "pdf"
    // have an empty extension, so a plain comparison would match both; the scan itself has to
    // refuse it.
    SearchFilesInMonitoredFolder(dir.path(), {QString()}, found);
    EXPECT_TRUE(found.isEmpty());
}

// The scan and the watcher's filter both ask this, so a user's locale cannot make them differ;
// where the locale lower-cases otherwise (Turkish "I" is dotless "ı"), the list is matched as it
// lower-cases there.
TEST(IsMonitoredExtension, LowerCasesByTheLocaleGiven) {
    const QLocale turkish(QLocale::Turkish, QLocale::Turkey);
    // Asks Qt itself whether its Turkish lower-casing differs, since that depends on how Qt was
    // built. Without the difference the two locale columns below could not both hold.
    if (turkish.toLower(QStringLiteral("I")) != QStringLiteral("ı"))
        GTEST_SKIP() << "this Qt lower-cases without regard to the locale";
    const struct {
        const char* extension;
        const char* list;
        bool c;
        bool tr;
    } cases[] = {
        {".PDF", ".pdf", true, true},
        {".IMG", ".img", true, false},
        {".IMG", ".ımg", false, true},
        {".img", ".img", true, true},
    };
    for (const auto& c : cases) {
        // Names the case in the output of both expectations below, which would otherwise not tell
        // which row failed.
        SCOPED_TRACE(std::string(c.extension) + " in " + c.list);
        const QStringList list = GetExtensions(QString::fromUtf8(c.list));
        EXPECT_EQ(IsMonitoredExtension(QString::fromUtf8(c.extension), list, QLocale::c()), c.c);
        EXPECT_EQ(IsMonitoredExtension(QString::fromUtf8(c.extension), list, turkish), c.tr);
    }
}

TEST(SearchFiles, WalksDepthFirstWithEachFilesFolder) {
    TempDir dir;
    dir.write(QStringLiteral("top.pdf"), "x");
    dir.write(QStringLiteral("Balcao/b.pdf"), "x");
    dir.write(QStringLiteral("Balcao/Lote/l.pdf"), "x");
    dir.write(QStringLiteral("Balcao/Lote/Fundo/f.pdf"), "x");
    dir.write(QStringLiteral("Caixa/c.pdf"), "x");
    dir.write(QStringLiteral(".oculta/h.pdf"), "x");
    // The typed folder text is kept as typed, a trailing separator included.
    const QString typed = dir.path() + u'/';
    QList<TFoundFile> found;
    // The Posix style is asked for explicitly because the expected paths below are built with '/'
    // and compared as plain text.
    SearchFilesInMonitoredFolder(typed, {QStringLiteral(".pdf")}, found, PathStyle::Posix);
    ASSERT_EQ(found.size(), 6);
    // The root's own file must come first, whatever order the subfolders take. Its folder is the
    // typed text with the trailing separator, and the file path joins on without doubling it.
    EXPECT_EQ(found[0], (TFoundFile{typed + "top.pdf", typed}));
    // Gives the position of a file in the scan result, or -1 when it was not found. The cast on
    // the last return keeps both return types the same, which the lambda's deduced type requires.
    auto indexOf = [&](const QString& relative) {
        for (qsizetype i = 0; i < found.size(); ++i)
            if (found[i].filePath == typed + relative)
                return i;
        return qsizetype(-1);
    };
    const qsizetype b = indexOf(QStringLiteral("Balcao/b.pdf"));
    const qsizetype l = indexOf(QStringLiteral("Balcao/Lote/l.pdf"));
    const qsizetype f = indexOf(QStringLiteral("Balcao/Lote/Fundo/f.pdf"));
    const qsizetype c = indexOf(QStringLiteral("Caixa/c.pdf"));
    // Hidden folders are walked too, and their files come after the root's file at position 0.
    ASSERT_GE(indexOf(QStringLiteral(".oculta/h.pdf")), 1);
    // A folder's files come before its subfolders', and a subtree is finished before the next.
    EXPECT_LT(b, l);
    // "Fundo" is the only subfolder of "Lote" and each holds one file, so nothing may stand
    // between the two.
    EXPECT_EQ(f, l + 1);
    // "Caixa" may be listed before or after "Balcao", but its file must not fall inside the
    // "Balcao" subtree.
    EXPECT_TRUE(c < b || c > f);
    EXPECT_EQ(found[l].folderPath, typed + "Balcao/Lote");
}

// Three links are set up: "loop" leads back to the root from below, "atalho" leads to a sibling
// folder, and "Externo" leads to another tree. Followed without memory of visited folders, the
// first would never end and the second would find b.pdf twice.
TEST(SearchFiles, FollowsFolderLinksInsideTheTreeOnceAndReportsThoseLeadingOut) {
    TempDir dir;
    TempDir outside;
    dir.write(QStringLiteral("Balcao/b.pdf"), "x");
    outside.write(QStringLiteral("o.pdf"), "x");
    ZORVO_SKIP_UNDER_WINE("CreateSymbolicLinkW (a stub that makes no link)");
    ASSERT_TRUE(TempDir::link(dir.path(), dir.filePath(QStringLiteral("Balcao/loop"))));
    ASSERT_TRUE(TempDir::link(dir.filePath(QStringLiteral("Balcao")),
                              dir.filePath(QStringLiteral("atalho"))));
    ASSERT_TRUE(TempDir::link(outside.path(), dir.filePath(QStringLiteral("Externo"))));
    QList<TFoundFile> found;
    TScanReport report;
    // Asks for the walked folders to be listed in the report; the checks on report.folders below
    // rely on it.
    report.listFolders = true;
    SearchFilesInMonitoredFolder(dir.path(), {QStringLiteral(".pdf")}, found, PathStyle::Posix,
                                 &report);
    const QStringList names = FoundNames(found, dir.path());
    ASSERT_EQ(names.size(), 1) << names.join(u' ').toStdString();
    // Whichever of "Balcao" and "atalho" is listed first is walked and the other is passed over,
    // so the file may carry either path.
    EXPECT_TRUE(names.contains(QStringLiteral("Balcao/b.pdf")) ||
                names.contains(QStringLiteral("atalho/b.pdf")));
    const QString externo = dir.filePath(QStringLiteral("Externo"));
    // Only the link that leaves the tree gives a notice; a link to a folder already reached inside
    // it is passed over without one.
    EXPECT_EQ(report.notices, QList<TWalkNotice>({{TWalkNotice::Kind::LinkLeavesTree, externo}}));
    EXPECT_EQ(
        NoticeLogText(report.notices.value(0)),
        QStringLiteral("Link %1 aponta para fora da pasta monitorada e foi ignorado").arg(externo));
    // Every folder listed once, for a watcher to watch: the root, Balcao (by either road).
    EXPECT_EQ(report.folders.size(), 2) << report.folders.join(u' ').toStdString();
    EXPECT_EQ(report.folders.value(0), dir.path());
}

// Written oldest first as a, b, c but listed in any order: each folder's files go oldest first,
// equal times by name, and the folders take turns.
TEST(OrderForDelivery, EachFolderOldestFirstAndTheFoldersTakeTurns) {
    TempDir dir;
    const QDateTime base = QDateTime::currentDateTime().addSecs(-600);
    // "b2" is written before "b1" with the same time, so only the name can put them right. "y" is
    // older than every file in "Fila", which shows that age counts within a folder and not between
    // folders.
    const struct {
        const char* path;
        int secondsAfterBase;
    } files[] = {
        {"Fila/c.etq", 30}, {"Fila/a.etq", 10}, {"Fila/b2.etq", 20}, {"Fila/b1.etq", 20},
        {"Fila/d.etq", 40}, {"Outra/y.etq", 5}, {"Outra/x.etq", 50}, {"raiz.etq", 0},
    };
    for (const auto& f : files) {
        const QString path = dir.write(QString::fromLatin1(f.path), "x");
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        // The time is set after the content is written, since writing would move it to the
        // present.
        ASSERT_TRUE(
            file.setFileTime(base.addSecs(f.secondsAfterBase), QFileDevice::FileModificationTime));
    }
    QList<TFoundFile> found;
    SearchFilesInMonitoredFolder(dir.path(), {QStringLiteral(".etq")}, found);
    OrderForDelivery(found);
    QStringList order;
    for (const TFoundFile& f : found)
        order.append(QDir(dir.path()).relativeFilePath(f.filePath));
    // The folders' own order is the scan's: root first, then its subfolders as listed.
    const qsizetype fila = order.indexOf(QStringLiteral("Fila/a.etq"));
    const qsizetype outra = order.indexOf(QStringLiteral("Outra/y.etq"));
    ASSERT_EQ(order.first(), QStringLiteral("raiz.etq"));
    const QStringList expectedFila = {QStringLiteral("Fila/a.etq"), QStringLiteral("Fila/b1.etq"),
                                      QStringLiteral("Fila/b2.etq"), QStringLiteral("Fila/c.etq"),
                                      QStringLiteral("Fila/d.etq")};
    const QStringList expectedOutra = {QStringLiteral("Outra/y.etq"),
                                       QStringLiteral("Outra/x.etq")};
    // One file per folder and round: with "Fila" listed first, the order after the root's file is
    // a, y, b1, x. "Outra" is then used up, so b2, c and d follow without a gap.
    const QStringList expected = fila < outra ? QStringList{QStringLiteral("raiz.etq"),
                                                            expectedFila[0],
                                                            expectedOutra[0],
                                                            expectedFila[1],
                                                            expectedOutra[1],
                                                            expectedFila[2],
                                                            expectedFila[3],
                                                            expectedFila[4]}
                                              : QStringList{QStringLiteral("raiz.etq"),
                                                            expectedOutra[0],
                                                            expectedFila[0],
                                                            expectedOutra[1],
                                                            expectedFila[1],
                                                            expectedFila[2],
                                                            expectedFila[3],
                                                            expectedFila[4]};
    EXPECT_EQ(order, expected) << order.join(u' ').toStdString();
}

// The folder that holds files claimed for sending is never walked, and is reported. The program
// knows its own by their mark, or by its runs' folders in them.
TEST(SearchFiles, LeavesClaimFoldersOutAndReportsThem) {
    TempDir dir;
    dir.write(QStringLiteral("Balcao/a.pdf"), "a");
    dir.write(QStringLiteral("Balcao/.zorvo-envio/.zorvo-pasta"), "");
    dir.write(QStringLiteral("Balcao/.zorvo-envio/b.pdf"), "b");
    // This folder has no mark file and is recognised by the run's folder inside it; the one under
    // "Balcao" is recognised by its mark alone.
    dir.write(QStringLiteral(".zorvo-envio/%1/c.pdf").arg(TClaimOwner::ThisRun().FolderName()),
              "c");
    QList<TFoundFile> found;
    TScanReport report;
    report.listFolders = true;
    SearchFilesInMonitoredFolder(dir.path(), {QStringLiteral(".pdf")}, found, NativePathStyle(),
                                 &report);
    // All three files have the wanted extension, so b.pdf and c.pdf can be missing only because of
    // the folders they lie in.
    ASSERT_EQ(found.size(), 1);
    EXPECT_TRUE(found[0].filePath.endsWith(QStringLiteral("a.pdf")));
    QStringList claimFolders;
    // The scan ran with the native style, so separators are turned back to '/' before comparing;
    // on Windows they would be backslashes.
    for (const QString& folder : report.claimFolders)
        claimFolders.append(QDir(dir.path()).relativeFilePath(QDir::fromNativeSeparators(folder)));
    claimFolders.sort();
    EXPECT_EQ(claimFolders,
              QStringList({QStringLiteral(".zorvo-envio"), QStringLiteral("Balcao/.zorvo-envio")}));
    // The listed folders are the ones to be watched, so claim folders must be absent here as well
    // as from the files.
    for (const QString& folder : report.folders)
        EXPECT_FALSE(folder.contains(QStringLiteral(".zorvo-envio"))) << folder.toStdString();
}

TEST(SearchFiles, MissingFolderFindsNothing) {
    TempDir dir;
    QList<TFoundFile> found;
    // No report is passed, and a folder that does not exist simply leaves the result list empty.
    SearchFilesInMonitoredFolder(dir.filePath(QStringLiteral("sumiu")), {QStringLiteral(".pdf")},
                                 found);
    EXPECT_TRUE(found.isEmpty());
}

TEST(PrinterName, IsTheHoldingFoldersNameOrNone) {
    // The innermost folder gives the name, so "/m/Balcao/Lote" yields "Lote". The monitored folder
    // itself yields none, with or without a trailing separator, and a doubled separator adds no
    // empty part. The style is given per row, so Windows paths are checked on any platform.
    const struct {
        const char* folder;
        const char* monitored;
        PathStyle style;
        const char* printer;
    } cases[] = {
        {"/m", "/m", PathStyle::Posix, ""},
        {"/m/", "/m/", PathStyle::Posix, ""},
        {"/m/Balcao", "/m", PathStyle::Posix, "Balcao"},
        {"/m//Balcao", "/m/", PathStyle::Posix, "Balcao"},
        {"/m/Balcao/Lote", "/m", PathStyle::Posix, "Lote"},
        {"C:\\Etiquetas\\Balcao", "C:\\Etiquetas", PathStyle::Windows, "Balcao"},
        {"C:\\Etiquetas", "C:\\Etiquetas", PathStyle::Windows, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(
            PrinterNameFor(QString::fromUtf8(c.folder), QString::fromUtf8(c.monitored), c.style),
            QString::fromUtf8(c.printer))
            << c.folder;
}

} // namespace
