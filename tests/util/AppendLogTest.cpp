#include "util/UAppendLog.h"

#include "tests/support/TempDir.h"
#include "util/ULog.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#ifndef Q_OS_WIN
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

using namespace std::chrono_literals;

bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
    const QDeadlineTimer deadline(limit);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QThread::msleep(5);
    }
    return true;
}

// What the file holds so far; nothing while there is no file.
QByteArray Contents(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Generous: a loaded machine must not fail a test by being slow.
void CloseWithin(TAppendLog& log) {
    EXPECT_TRUE(log.Close(std::chrono::steady_clock::now() + 10s));
}

const QDateTime kWhen(QDate(2024, 3, 5), QTime(7, 8, 9));

QByteArray Line(const QString& text) {
    return TAppendLog::FileLine(TLog::TimeStamp(kWhen, QLocale::system()), text);
}

TEST(AppendLog, LinesAreStampedUtf8OnOneLineAppendedOldestFirstInAFolderMadeForThem) {
    TempDir dir;
    const QString name = dir.filePath(QStringLiteral("estado/ZorvoClient/ZorvoClient.txt"));
    dir.write(QStringLiteral("estado/ZorvoClient/ZorvoClient.txt"), "linha de antes\n");
    const struct {
        QString text;
        QString onOneLine;
    } cases[] = {
        {QStringLiteral("Arquivo pedido.etq enviado com sucesso"),
         QStringLiteral("Arquivo pedido.etq enviado com sucesso")},
        {QStringLiteral("Ação no balcão: ½ €"), QStringLiteral("Ação no balcão: ½ €")},
        {QStringLiteral("Socket Error # 111\r\nConnection refused."),
         QStringLiteral("Socket Error # 111 Connection refused.")},
        {QStringLiteral("a\rb\nc\n\rd"), QStringLiteral("a b c  d")},
        {QString(), QString()},
    };
    QByteArray expected = "linha de antes\n";
    {
        TAppendLog log(name);
        for (const auto& c : cases) {
            log.Write(kWhen, c.text);
            expected += Line(c.onOneLine);
        }
        CloseWithin(log);
        // Nothing is taken once it is closed.
        log.Write(kWhen, QStringLiteral("depois do fim"));
    }
    EXPECT_EQ(TempDir::read(name), expected);
    const QByteArray stamp = TLog::TimeStamp(kWhen, QLocale::system()).toUtf8();
    EXPECT_EQ(stamp.size(), 19);
    EXPECT_TRUE(expected.contains("\n" + stamp + "\tA\xC3\xA7\xC3\xA3o no balc\xC3\xA3o"));

    // A missing folder is made.
    const QString fresh = dir.filePath(QStringLiteral("nova/pasta/log.txt"));
    TAppendLog other(fresh);
    other.Write(kWhen, QStringLiteral("primeira"));
    CloseWithin(other);
    EXPECT_EQ(TempDir::read(fresh), Line(QStringLiteral("primeira")));
}

// Lines go out by themselves, a moment after they were written, without a close; lines from
// several threads at once come out whole, each thread's in its order.
TEST(AppendLog, LinesGoOutInBatchesWithoutACloseAndStayWhole) {
    TempDir dir;
    const QString name = dir.filePath(QStringLiteral("log.txt"));
    TAppendLog log(name);
    log.Write(kWhen, QStringLiteral("sozinha"));
    EXPECT_TRUE(WaitFor([&] { return Contents(name) == Line(QStringLiteral("sozinha")); }))
        << Contents(name).toStdString();

    // Far more than one batch of bytes.
    constexpr int kThreads = 4;
    constexpr int kLines = 3000;
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t)
        writers.emplace_back([&log, t] {
            for (int i = 0; i < kLines; ++i)
                log.Write(
                    kWhen,
                    QStringLiteral("fio %1 linha %2 %3").arg(t).arg(i).arg(QString(40, u'x')));
        });
    for (std::thread& writer : writers)
        writer.join();
    CloseWithin(log);

    const QList<QByteArray> lines = TempDir::read(name).split('\n');
    ASSERT_EQ(lines.size(), 1 + kThreads * kLines + 1);
    EXPECT_TRUE(lines.back().isEmpty());
    int next[kThreads] = {};
    for (qsizetype i = 1; i + 1 < lines.size(); ++i) {
        const QByteArray line = lines[i] + '\n';
        const QList<QByteArray> words = lines[i].split('\t').value(1).split(' ');
        ASSERT_EQ(words.size(), 5) << lines[i].toStdString();
        const int t = words[1].toInt();
        ASSERT_TRUE(t >= 0 && t < kThreads);
        EXPECT_EQ(
            line,
            Line(QStringLiteral("fio %1 linha %2 %3").arg(t).arg(next[t]).arg(QString(40, u'x'))));
        ++next[t];
    }
}

// Past the cap the file becomes "<name>.1", replacing the one before, and a new file starts;
// lines are never cut between two files, and there is never a "<name>.2".
TEST(AppendLog, PastTheCapTheFileStartsAfreshKeepingOnePreviousFile) {
    // Every line here is 19 + 1 + 4 + 1 = 25 bytes, the long ones 100.
    const QString a = QStringLiteral("aaaa");
    const QString b = QStringLiteral("bbbb");
    const QString c = QStringLiteral("cccc");
    const QString d = QStringLiteral("dddd");
    const QString e = QStringLiteral("eeee");
    const QString longText(79, u'L');
    constexpr qint64 kCap = 64;
    const struct {
        const char* name;
        QByteArray before;
        QStringList texts;
        QByteArray file;
        QByteArray previous;
    } cases[] = {
        {"under the cap", Line(a), {b}, Line(a) + Line(b), "antiga\n"},
        {"exactly at the cap", QByteArray(39, 'x'), {a}, QByteArray(39, 'x') + Line(a), "antiga\n"},
        {"one byte past it", QByteArray(40, 'x'), {a}, Line(a), QByteArray(40, 'x')},
        {"lines across two turns", {}, {a, b, c, d, e}, Line(e), Line(c) + Line(d)},
        {"a long line into a file with lines", Line(a), {longText}, Line(longText), Line(a)},
        {"a long line into an empty file", {}, {longText}, Line(longText), "antiga\n"},
        {"after a long line", {}, {longText, a}, Line(a), Line(longText)},
    };
    for (const auto& t : cases) {
        SCOPED_TRACE(t.name);
        TempDir dir;
        const QString name = dir.filePath(QStringLiteral("log.txt"));
        if (!t.before.isNull())
            dir.write(QStringLiteral("log.txt"), t.before);
        dir.write(QStringLiteral("log.txt.1"), "antiga\n");
        TAppendLog log(name, kCap);
        for (const QString& text : t.texts)
            log.Write(kWhen, text);
        CloseWithin(log);
        EXPECT_EQ(TempDir::read(name), t.file);
        EXPECT_EQ(TempDir::read(name + QStringLiteral(".1")), t.previous);
        EXPECT_FALSE(QFile::exists(name + QStringLiteral(".2")));
    }
}

// Where the file cannot become "<name>.1" (something in the way of that name, a folder the
// program may not write in), it keeps its cap by being cut to its newest whole lines, and says
// so once, in the file, naming it and why.
TEST(AppendLog, AFileThatCannotRotateIsCutToItsNewestLinesAndSaysSoOnce) {
    // Every line here is 19 + 1 + 9 + 1 = 30 bytes.
    const auto text = [](int i) {
        return QStringLiteral("linha %1").arg(i, 3, 10, QLatin1Char('0'));
    };
    const auto lines = [&](int first, int last) {
        QByteArray bytes;
        for (int i = first; i <= last; ++i)
            bytes += Line(text(i));
        return bytes;
    };
    constexpr qint64 kCap = 1000;
    const struct {
        const char* name;
        // Whether the rename is now bound to fail.
        std::function<bool(const TempDir&)> block;
    } ways[] = {
        {"a folder in the way of the previous file's name",
         [](const TempDir& dir) { return QDir(dir.path()).mkdir(QStringLiteral("log.txt.1")); }},
#ifndef Q_OS_WIN
        // The superuser ignores permission bits: this one needs an ordinary user.
        {"a folder the program may not write in",
         [](const TempDir& dir) {
             return geteuid() != 0 && chmod(QFile::encodeName(dir.path()).constData(), 0555) == 0;
         }},
#endif
    };
    for (const auto& way : ways) {
        SCOPED_TRACE(way.name);
        TempDir dir;
        const QString name = dir.filePath(QStringLiteral("log.txt"));
        // 990 bytes: the next line is past the cap.
        dir.write(QStringLiteral("log.txt"), lines(1, 33));
        if (!way.block(dir))
            continue;
        {
            TAppendLog log(name, kCap);
            // The newest half of the cap, from a line's start, then the notice and the new line.
            log.Write(kWhen, text(34));
            const QByteArray kept = lines(18, 33);
            ASSERT_TRUE(WaitFor([&] { return Contents(name).endsWith(Line(text(34))); }))
                << Contents(name).toStdString();
            const QByteArray cut = TempDir::read(name);
            ASSERT_TRUE(cut.startsWith(kept)) << cut.toStdString();
            const QString notice = QString::fromUtf8(
                cut.mid(kept.size(), cut.size() - kept.size() - Line(text(34)).size()));
            EXPECT_EQ(notice.count(u'\n'), 1);
            EXPECT_TRUE(notice.contains(
                QStringLiteral("\tNão foi possível renomear o arquivo de log %1 para %2 (")
                    .arg(QDir::toNativeSeparators(name),
                         QDir::toNativeSeparators(name + QStringLiteral(".1")))))
                << notice.toStdString();
            EXPECT_TRUE(notice.endsWith(QStringLiteral(
                "): o arquivo foi cortado, ficando só com as linhas mais recentes\n")))
                << notice.toStdString();

            // Cut after cut, the notice is not said again.
            for (int i = 35; i <= 200; ++i)
                log.Write(kWhen, text(i));
            CloseWithin(log);
        }
        const QByteArray file = TempDir::read(name);
        EXPECT_LE(file.size(), kCap);
        EXPECT_GE(file.size(), kCap / 2 - 30);
        const int first =
            QString::fromUtf8(file.split('\t').value(1).split('\n').value(0)).mid(6).toInt();
        EXPECT_GT(first, 34);
        EXPECT_EQ(file, lines(first, 200));
        EXPECT_FALSE(QFileInfo(name + QStringLiteral(".1")).isFile());
#ifndef Q_OS_WIN
        chmod(QFile::encodeName(dir.path()).constData(), 0755);
#endif
    }
}

// A log file that cannot be written is said once and otherwise ignored: the lines are dropped,
// nothing waits, and once it can be written again (its folder made anew) the lines go on; a
// new failure is said again.
TEST(AppendLog, AFileThatCannotBeWrittenIsSaidOnceUntilItCanBeAgain) {
    TempDir dir;
    // A regular file where the folder should be: unwritable even for the superuser.
    const QString blocker = dir.write(QStringLiteral("bloqueio"), "não é uma pasta");
    const QString name = dir.filePath(QStringLiteral("bloqueio/logs/ZorvoClient.txt"));
    std::mutex mutex;
    QStringList failures;
    const auto failureCount = [&] {
        const std::lock_guard lock(mutex);
        return failures.size();
    };
    TAppendLog log(name, kAppendLogCap, [&](const QString& message) {
        const std::lock_guard lock(mutex);
        failures << message;
    });
    log.Write(kWhen, QStringLiteral("perdida 1"));
    ASSERT_TRUE(WaitFor([&] { return failureCount() == 1; }));
    // More batches that fail: nothing more is said.
    for (int i = 2; i <= 4; ++i) {
        log.Write(kWhen, QStringLiteral("perdida %1").arg(i));
        QThread::msleep(2 * TAppendLog::kFlushDelay.count());
    }
    EXPECT_EQ(failureCount(), 1);

    ASSERT_TRUE(QFile::remove(blocker));
    log.Write(kWhen, QStringLiteral("de volta"));
    ASSERT_TRUE(WaitFor([&] { return Contents(name).endsWith(Line(QStringLiteral("de volta"))); }))
        << Contents(name).toStdString();
    EXPECT_FALSE(TempDir::read(name).contains("perdida 1"));

    ASSERT_TRUE(QDir(dir.filePath(QStringLiteral("bloqueio"))).removeRecursively());
    dir.write(QStringLiteral("bloqueio"), "outra vez");
    log.Write(kWhen, QStringLiteral("perdida de novo"));
    ASSERT_TRUE(WaitFor([&] { return failureCount() == 2; }));
    CloseWithin(log);

    const std::lock_guard lock(mutex);
    for (const QString& failure : failures)
        EXPECT_TRUE(
            failure.startsWith(QStringLiteral("Não foi possível gravar o arquivo de log %1: ")
                                   .arg(QDir::toNativeSeparators(name))))
            << failure.toStdString();
    EXPECT_EQ(failures.size(), 2);
}

} // namespace
