#pragma once

#include <QString>
#include <QTemporaryFile>

// A file being received: its content goes to a temporary file in the output folder's ".incoming"
// folder while it streams (the printer, and so the target folder, is only known after the
// content), and is moved into place only once the message is complete. Destroyed without
// commit(), it leaves nothing behind. Where the system allows, the temporary file has no name
// until commit(), so not even a killed agent leaves a partial file; elsewhere it is "*.part".
class TIncomingFile {
public:
    // Throws EFileError when the temporary file cannot be created.
    explicit TIncomingFile(const QString& outDir);

    // Throws EFileError when the bytes cannot be written.
    void write(const char* data, qsizetype size);
    qint64 size() const { return m_written; }

    // Moves the content to outDir/printerFolder/fileName (directly into outDir when printerFolder
    // is empty) and returns that path. Both names must already be safe. Nothing is overwritten:
    // an existing file name gets a numbered alternative, and a printer folder name taken by
    // something that is not a folder does too. Throws EFileError on failure.
    QString commit(const QString& printerFolder, const QString& fileName);

    static QString incomingFolder(const QString& outDir);

private:
    QString targetFolder(const QString& printerFolder) const;

    QString m_outDir;
    QTemporaryFile m_file;
    qint64 m_written = 0;
};
