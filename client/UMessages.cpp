/*
 * Puts the messages together from text lines and file content and passes them to the client. File
 * content travels either inside one byte array built in advance or straight from the file behind
 * its header, and in both cases the length announced must match the bytes that follow.
 */
#include "client/UMessages.h"

#include "client/UDeliveryOutcome.h"
#include "client/UWireFormat.h"
#include "platform/UNativeFile.h"

#include <QScopeGuard>

namespace Messages {

bool FileToSendExists(const QString& path) {
    if (path.isEmpty())
        return false;
    const TNativeKind kind = NativeKindOf(path);
    // Every other kind passes, even one that opening the file later refuses as not regular.
    return kind != TNativeKind::Missing && kind != TNativeKind::Folder;
}

void WriteFileMessage(TTcpClient& client, TFileToSend& file, const QString& fileName,
                      const QString& printerName,
                      const std::function<void(qint64, qint64)>& progress) {
    client.progress = progress;
    // Runs on a throw too, so the client never keeps a callback whose captures may be gone.
    const auto forget = qScopeGuard([&client] { client.progress = nullptr; });
    const qint64 size = file.Size();
    const QByteArray head = WireFormat::TextLine(WireFormat::kFileHeader) +
                            WireFormat::TextLine(fileName) + WireFormat::ContentLength(size);
    const QByteArray tail = WireFormat::TextLine(printerName);
    // The header has already promised size bytes by now, so a short count cannot be mended on this
    // connection.
    if (client.WriteWithFile(head, file, size, tail) < size)
        throw EDeliveryFailed(TDeliveryOutcome::Shrank());
}

QByteArray SmallFileMessage(TFileToSend& file, const QString& fileName,
                            const QString& printerName) {
    // Small enough to hold whole; larger files go from the file to the socket.
    constexpr qint64 kSmallFile = 64 * 1024;
    const qint64 size = file.SizeAtOpen();
    // Exactly 65536 bytes are still held whole; 65537 give the null array.
    if (size > kSmallFile)
        return {};
    QByteArray message;
    message.reserve(WireFormat::kFileHeader.size() + fileName.size() + printerName.size() + 14 +
                    size);
    WireFormat::AppendTextLine(message, WireFormat::kFileHeader);
    WireFormat::AppendTextLine(message, fileName);
    WireFormat::AppendContentLength(message, size);
    const qsizetype at = message.size();
    message.resize(at + size);
    // An empty file needs no read. A short read and -1 both differ from size and raise.
    if (size > 0 && file.ReadAt(message.data() + at, size, 0) != size)
        throw EDeliveryFailed(TDeliveryOutcome::Shrank());
    WireFormat::AppendTextLine(message, printerName);
    return message;
}

void WriteTextMessage(TTcpClient& client, const QString& text) {
    // The views point into temporaries that live until the call returns.
    client.WriteGathered(
        {WireFormat::TextLine(WireFormat::kTextHeader), WireFormat::TextLine(text)});
}

void WriteTestMessage(TTcpClient& client) {
    client.WriteLn(WireFormat::kTestText);
}

} // namespace Messages
