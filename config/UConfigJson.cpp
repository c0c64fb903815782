#include "config/UConfigJson.h"

#include "config/UJsonReader.h"
#include "config/UJsonWriter.h"
#include "config/USettingKeys.h"
#include "platform/URegularFile.h"
#include "util/UErrors.h"
#include "util/UTextFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

#include <vector>

namespace {

constexpr qint32 DefaultPort = 6000;
// Far beyond any real settings file; a larger one is a mistake (or /dev/zero behind a link).
constexpr qint64 MaxSettingsFileSize = 1024 * 1024;
// The top-level object and the sections inside it; nothing deeper is needed.
constexpr int KeptJsonDepth = 2;

QString DisplayPath(const QString& path) {
    return QDir::toNativeSeparators(path);
}

// Any existing entry but a folder counts, as the settings path may name something odd.
bool FileExists(const QString& path) {
    const QFileInfo info(path);
    return info.exists() && !info.isDir();
}

// The settings file's bytes: a named pipe would hold the start for ever and a device could feed
// it without end, so only a regular file of reasonable size is read.
QByteArray ReadSettingsBytes(const QString& fileName) {
    TRegularFileRead read = ReadRegularFile(fileName, MaxSettingsFileSize);
    if (read.outcome != TRegularFileRead::Outcome::Read)
        throw CannotOpenFile(fileName, read.reason);
    return std::move(read.bytes);
}

// A leading byte-order mark decides the encoding and is skipped; without one the text is UTF-8.
QString DecodeSettingsText(const QByteArray& bytes) {
    QStringConverter::Encoding encoding = QStringConverter::Utf8;
    qsizetype markSize = 0;
    if (bytes.startsWith("\xEF\xBB\xBF")) {
        markSize = 3;
    } else if (bytes.startsWith("\xFF\xFE")) {
        encoding = QStringConverter::Utf16LE;
        markSize = 2;
    } else if (bytes.startsWith("\xFE\xFF")) {
        encoding = QStringConverter::Utf16BE;
        markSize = 2;
    }
    const QByteArray body = bytes.mid(markSize);
    QStringDecoder decoder(encoding, QStringConverter::Flag::Stateless |
                                         QStringConverter::Flag::ConvertInitialBom);
    const QString text = decoder.decode(body);
    // Qt's UTF-16 decoder lets a lone surrogate or an odd last byte through silently.
    const bool utf16 = encoding != QStringConverter::Utf8;
    if (decoder.hasError() || (utf16 && (body.size() % 2 != 0 || !text.isValidUtf16()))) {
        throw EEncodingError(QStringLiteral(
            "No mapping for the Unicode character exists in the target multi-byte code page"));
    }
    return text;
}

// The settings file's keys in the file's order, which is also the order they are read in. A key
// added from now on is Optional, with the value that files without it get.
std::vector<TSettingKey> SettingKeys(TConfigJson& c) {
    using enum TKeyPresence;
    const char* const server = "server";
    const char* const send = "automaticSend";
    const char* const options = "options";
    return {
        {server, "host", &c.server.host, QString(), Required},
        {server, "port", &c.server.port, DefaultPort, Required},
        {send, "active", &c.automaticSend.active, false, Required},
        {send, "monitoredFolder", &c.automaticSend.monitoredFolder, QString(), Required},
        {send, "monitoredExtensions", &c.automaticSend.monitoredExtensions, QString(), Required},
        {options, "startWithWindows", &c.options.startWithWindows, false, Required},
        {options, "startMinimized", &c.options.startMinimized, false, Required},
    };
}

} // namespace

TConfigJson::TConfigJson(const QString& pFileName) : fileName(pFileName) {
    if (FileExists(fileName))
        Load();
    else
        CreateNewConfigFile();
}

void TConfigJson::CreateNewConfigFile() {
    SetSettingDefaults(SettingKeys(*this));
    Save();
}

void TConfigJson::Load() {
    error.clear();
    if (!FileExists(fileName)) {
        error = QStringLiteral("Arquivo \"%1\" não encontrado.").arg(DisplayPath(fileName));
        return;
    }
    const QString text = DecodeSettingsText(ReadSettingsBytes(fileName));
    const TJsonValue root = ParseJson(text.toUtf8(), KeptJsonDepth);
    if (root.kind != JsonKind::Object)
        throw EInvalidCast(QStringLiteral("Invalid class typecast"));
    ReadSettingKeys(root, SettingKeys(*this));
}

void TConfigJson::Save() {
    TJsonLayoutWriter writer;
    WriteSettingKeys(SettingKeys(*this), writer);
    ReplaceFileContent(fileName, writer.ToUtf8());
}
