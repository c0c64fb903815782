#include "client/UMessages.h"

#include "client/UWireFormat.h"
#include "util/UErrors.h"
#include "util/UTextFile.h"

#include <QFileInfo>

#include <array>

namespace Messages {

bool FileToSendExists(const QString& path) {
    const QFileInfo info(path);
    return !path.isEmpty() && info.exists() && !info.isDir();
}

std::unique_ptr<QFile> OpenFileToSend(const QString& path) {
    auto file = std::make_unique<QFile>(path);
    // Unbuffered: the pieces go from the file to the socket without a second copy.
    if (!file->open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        throw CannotOpenFile(path, file->errorString());
    return file;
}

void WriteFileMessage(TTcpClient& client, QFile& file, const QString& fileName,
                      const QString& printerName,
                      const std::function<void(qint64, qint64)>& progress) {
    client.WriteLn(WireFormat::kFileHeader);
    client.WriteLn(fileName);
    const qint64 size = file.size();
    if (!file.seek(0))
        throw EFileError(QStringLiteral("No data to read."));
    client.WriteBytes(WireFormat::ContentLength(size));

    std::array<char, WireFormat::kContentPieceSize> piece;
    qint64 remaining = size;
    while (remaining > 0) {
        const qint64 wanted = qMin<qint64>(remaining, piece.size());
        const qint64 got = file.read(piece.data(), wanted);
        if (got <= 0)
            throw EFileError(QStringLiteral("No data to read."));
        client.WriteBytes(piece.data(), got);
        remaining -= got;
        if (progress)
            progress(size - remaining, size);
    }
    client.WriteLn(printerName);
}

void WriteTextMessage(TTcpClient& client, const QString& text) {
    client.WriteLn(WireFormat::kTextHeader);
    client.WriteLn(text);
}

void WriteTestMessage(TTcpClient& client) {
    client.WriteLn(WireFormat::kTestText);
}

} // namespace Messages
