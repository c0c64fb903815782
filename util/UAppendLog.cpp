#include "util/UAppendLog.h"

#include "util/ULog.h"
#include "util/UTextLines.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>

#include <string>
#include <string_view>

namespace {

// Cuts the file in place to its newest lines, at most keep bytes of them, and appends after:
// for a file that cannot be renamed, in a folder where a fresh copy may not be made either. The
// kept lines are written over the start and only then is the file shortened, so a reader finds
// whole lines (at worst a cut line after them, had the process died between the two). The
// file's size afterwards.
qint64 CutToNewest(const QString& fileName, qint64 keep, const QByteArray& after) {
    QFile file(fileName);
    if (!file.open(QIODevice::ReadWrite | QIODevice::Unbuffered))
        return 0;
    const qint64 size = file.size();
    QByteArray tail;
    if (size <= keep) {
        tail = file.readAll();
    } else if (file.seek(size - keep - 1)) {
        // One byte more than kept, to see whether the kept part starts a line.
        tail = file.read(keep + 1);
        const qsizetype newline = tail.size() == keep + 1 ? tail.indexOf('\n') : -1;
        tail = newline < 0 ? QByteArray() : tail.mid(newline + 1);
    }
    tail += after;
    if (file.seek(0) && file.write(tail) == tail.size() && file.resize(tail.size()))
        return tail.size();
    // Start over rather than grow without end.
    return file.resize(0) ? 0 : file.size();
}

} // namespace

// The file's side: what the writer's thread does with each batch.
struct TAppendLog::State {
    State(const QString& name, qint64 sizeCap, std::function<void(const QString&)> onFailure)
        : fileName(name), cap(sizeCap), failed(std::move(onFailure)) {}

    void Append(const std::string& batch) {
        const QFileInfo info(fileName);
        qint64 size = info.exists() ? info.size() : 0;
        // What a fresh start holds: nothing after a rotation, the kept lines after a cut. The
        // first line after it goes in even when it alone is past the cap.
        qint64 fresh = 0;
        std::size_t begin = 0;
        while (begin < batch.size()) {
            // The whole lines that still fit under the cap; a file of its own for a longer one.
            std::size_t end = begin;
            while (end < batch.size()) {
                const std::size_t newline = batch.find('\n', end);
                const std::size_t next = newline == std::string::npos ? batch.size() : newline + 1;
                if (size + qint64(next - begin) > cap && (end > begin || size > fresh))
                    break;
                end = next;
            }
            if (end == begin) {
                size = fresh = Rotate();
                continue;
            }
            QString error;
            const bool written = WriteAtEnd(batch.data() + begin, qint64(end - begin), error);
            if (!written && !reported && failed)
                // Said once, not at every batch, while the file stays unwritable.
                failed(QStringLiteral("Não foi possível gravar o arquivo de log %1: %2")
                           .arg(QDir::toNativeSeparators(fileName), error));
            reported = !written;
            size += qint64(end - begin);
            begin = end;
        }
    }

    bool WriteAtEnd(const char* bytes, qint64 length, QString& error) {
        for (int attempt = 0; attempt < 2; ++attempt) {
            QFile file(fileName);
            if (file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered)) {
                if (file.write(bytes, length) == length)
                    return true;
                error = file.errorString();
                return false;
            }
            error = file.errorString();
            // A folder removed while the program runs is made again.
            if (attempt == 0 && !QDir().mkpath(QFileInfo(fileName).absolutePath()))
                break;
        }
        return false;
    }

    // The file's size once it has made room.
    qint64 Rotate() {
        const QString previous = fileName + QStringLiteral(".1");
        QFile::remove(previous);
        QFile file(fileName);
        if (file.rename(previous)) {
            cutNoted = false;
            return 0;
        }
        // A folder the program may not write in, or something in the way of the previous
        // file's name: the cap is kept in the file itself.
        const QString notice =
            QStringLiteral("Não foi possível renomear o arquivo de log %1 para %2 (%3): o arquivo "
                           "foi cortado, ficando só com as linhas mais recentes")
                .arg(QDir::toNativeSeparators(fileName), QDir::toNativeSeparators(previous),
                     file.errorString());
        const QByteArray line =
            cutNoted ? QByteArray()
                     : FileLine(TLog::TimeStamp(QDateTime::currentDateTime(), locale), notice);
        cutNoted = true;
        return CutToNewest(fileName, cap / 2, line);
    }

    const QString fileName;
    const qint64 cap;
    const std::function<void(const QString&)> failed;
    // Only the writing thread reads these.
    bool reported = false;
    bool cutNoted = false;
    const QLocale locale = QLocale::system();
};

TAppendLog::TAppendLog(const QString& fileName, qint64 cap,
                       std::function<void(const QString& message)> failed)
    : m_state(std::make_shared<State>(fileName, cap, std::move(failed))),
      m_writer([state = m_state](const std::string& batch) { state->Append(batch); },
               {.gather = kFlushDelay, .batchBytes = kBatchBytes, .start = [fileName] {
                    QDir().mkpath(QFileInfo(fileName).absolutePath());
                }}) {}

TAppendLog::~TAppendLog() = default;

QByteArray TAppendLog::FileLine(const QString& stamp, const QString& text) {
    return (stamp + u'\t' + OnOneLine(text) + u'\n').toUtf8();
}

void TAppendLog::Write(const QDateTime& when, const QString& text) {
    const QByteArray line = FileLine(TLog::TimeStamp(when, m_locale), text);
    m_writer.Put(std::string_view(line.constData(), std::size_t(line.size())));
}

bool TAppendLog::Close(std::chrono::steady_clock::time_point deadline) {
    return m_writer.Close(deadline);
}
