#pragma once

#include "util/UBackgroundWriter.h"

#include <QDateTime>
#include <QLocale>
#include <QString>
#include <QtGlobal>

#include <chrono>
#include <functional>
#include <memory>

// The log file's size cap: past it the file becomes "<name>.1" (replacing the one before) and a
// new file starts; a file that cannot be renamed is cut to its newest half instead.
inline constexpr qint64 kAppendLogCap = 1024 * 1024;

// The program's log file in the order things happened, newest line last: each line
// "dd/mm/yyyy hh:mm:ss<TAB>text" (the separators are the regional ones, as TLog::TimeStamp
// gives them) in UTF-8, its text on one line. The window and the headless monitor write it
// alike. Lines are appended in batches by a thread of its own, one write per batch, a batch at
// most kFlushDelay after its first line, so that no caller ever waits for the disk. Past the
// cap the file becomes "<name>.1" and a new one starts; where it cannot be renamed, it is cut in
// place to its newest lines (at most half the cap), said once in the file itself. A thread stuck
// on a hung disk is left behind at exit.
class TAppendLog {
public:
    // How long a line may wait for its batch, and the batch size that goes at once.
    static constexpr std::chrono::milliseconds kFlushDelay{100};
    static constexpr std::size_t kBatchBytes = 64 * 1024;

    // failed: told, on the writing thread, why the file cannot be written; once, and again only
    // after a batch went in meanwhile.
    explicit TAppendLog(const QString& fileName, qint64 cap = kAppendLogCap,
                        std::function<void(const QString& message)> failed = nullptr);
    TAppendLog(const TAppendLog&) = delete;
    TAppendLog& operator=(const TAppendLog&) = delete;
    // Closes without waiting: what is queued is still written while the process lasts.
    ~TAppendLog();

    // From any thread; never waits for the disk.
    void Write(const QDateTime& when, const QString& text);
    void Write(const QString& text) { Write(QDateTime::currentDateTime(), text); }

    // Writes everything queued, waiting until deadline at most; nothing is taken after this.
    // True when all of it went out in time.
    bool Close(std::chrono::steady_clock::time_point deadline);

    // The line as the file holds it, its break included.
    static QByteArray FileLine(const QString& stamp, const QString& text);

private:
    struct State;
    std::shared_ptr<State> m_state;
    TBackgroundWriter m_writer;
    const QLocale m_locale = QLocale::system();
};
