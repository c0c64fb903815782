#pragma once

#include "client/UTcpClient.h"
#include "platform/UFileToSend.h"

#include <QString>

#include <functional>

// The three messages of the print agent, written on an open connection by the client.
namespace Messages {

// Whether there is a file to send at path (links followed; a folder is not a file).
bool FileToSendExists(const QString& path);

// "[FILE]", the name line, the 64-bit content length taken from the file's size now, the content
// from the file's first byte, then the printer line. A file that shrinks underway raises the
// outcome FileShrank; one that grows is sent up to the size taken.
// progress, when set, hears the content bytes sent so far and the size.
void WriteFileMessage(TTcpClient& client, TFileToSend& file, const QString& fileName,
                      const QString& printerName,
                      const std::function<void(qint64, qint64)>& progress = {});
// A small file's whole file message, read before its connection is opened so that it can leave
// in one write the moment the connection is made; null for a file too large to be held in
// memory (WriteFileMessage sends it after connecting). The size is the one taken when the file
// was opened; a file that ends before it raises the outcome FileShrank.
QByteArray SmallFileMessage(TFileToSend& file, const QString& fileName, const QString& printerName);
void WriteTextMessage(TTcpClient& client, const QString& text);
void WriteTestMessage(TTcpClient& client);

} // namespace Messages
