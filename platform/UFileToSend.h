#pragma once

#include <QString>
#include <QtGlobal>

#include <cstdint>
#include <memory>

class QFile;

// A regular file opened read-only for a file message. Opening never blocks: a named pipe, a
// device or a socket is refused instead of being waited on or read for ever.
class TFileToSend {
public:
    // Raises EFileError "Cannot open file "<path>". <reason>" when the file cannot be opened or is
    // not a regular file.
    explicit TFileToSend(const QString& path);
    virtual ~TFileToSend();
    TFileToSend(const TFileToSend&) = delete;
    TFileToSend& operator=(const TFileToSend&) = delete;

    // nullptr when there is no file at the path (nothing there, a broken link, a folder); raises
    // like the constructor for a file that is there but cannot be sent.
    static std::unique_ptr<TFileToSend> OpenIfExists(const QString& path);

    const QString& path() const { return m_path; }
    // The size now; virtual so that tests can stand for a file that changes under the send.
    virtual qint64 Size() const;
    // The size when the file was opened.
    qint64 SizeAtOpen() const { return m_sizeAtOpen; }
    // Up to size bytes from offset: fewer only at the end of the file, -1 on a read error.
    qint64 ReadAt(char* data, qint64 size, qint64 offset);

    // The system's descriptor (POSIX) or HANDLE (Windows) of the open file.
    std::intptr_t SystemHandle() const { return m_handle; }

private:
    struct Opened;
    explicit TFileToSend(Opened&& opened);

    QString m_path;
    qint64 m_sizeAtOpen = -1;
    std::intptr_t m_handle = -1;
    // Where Qt opened the file, the file that holds the handle.
    std::unique_ptr<QFile> m_file;
};
