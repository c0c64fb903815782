#pragma once

#include <QDateTime>
#include <QLocale>
#include <QString>
#include <QtGlobal>

#include <optional>

// A plain-text log file, newest entry first, each entry "timestamp<TAB>text" ending in CR LF.
// Once the file has reached max_file_size bytes, the next entry starts it afresh. Every call reads
// and rewrites the whole file; the rewrite replaces the file only once it is complete.
class TLog {
public:
    TLog(const QString& filename, qint32 maxFileSize);

    QString file_name;
    qint32 max_file_size;

    // Size in bytes of fileName (0 for a folder), or -1 when there is nothing by that name.
    static qint64 FileSize(const QString& fileName);

    // Adds txt at the top of file_name, honouring the cap. An empty txt adds an empty line.
    // Throws EFileError "Cannot open file ..." or "Cannot create file ..."; on failure the file
    // stays as it was.
    void make(const QString& txt);
    // The same on any file, with no cap.
    static void make(const QString& filename, const QString& txt);

    // "dd/mm/yyyy hh:nn:ss" with the locale's date and time separators.
    static QString TimeStamp(const QDateTime& when, const QLocale& locale);

private:
    static void AddEntry(const QString& filename, const QString& txt,
                         std::optional<qint64> maxFileSize);
};
