#include "config/UConfigJson.h"

#include "config/UJsonReader.h"
#include "config/UJsonWriter.h"
#include "platform/URegularFile.h"
#include "util/UErrors.h"
#include "util/UIntegerText.h"
#include "util/UTextFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QStringDecoder>

#include <optional>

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

// A section that is missing or not an object yields nullptr; the first key looked up in it is
// then the one reported missing.
const TJsonValue* Section(const TJsonValue& root, const QString& key) {
    const TJsonValue* section = root.Find(key);
    return section != nullptr && section->kind == JsonKind::Object ? section : nullptr;
}

const TJsonValue& Member(const TJsonValue* section, const QString& key) {
    const TJsonValue* value = section != nullptr ? section->Find(key) : nullptr;
    if (value == nullptr)
        throw EJsonError(QStringLiteral("Value '%1' not found").arg(key));
    return *value;
}

[[noreturn]] void ThrowUnsupported(const TJsonValue& value, const char* fieldType) {
    throw EConvertError(QStringLiteral("Conversion from %1 to %2 is not supported")
                            .arg(JsonKindName(value.kind), QLatin1String(fieldType)));
}

QString ToText(const TJsonValue& value) {
    switch (value.kind) {
    case JsonKind::String:
    case JsonKind::Number:
    case JsonKind::Boolean:
        return value.text;
    case JsonKind::Null:
        return QString();
    default:
        ThrowUnsupported(value, "string");
    }
}

qint32 ToInteger(const TJsonValue& value) {
    switch (value.kind) {
    case JsonKind::Number:
    case JsonKind::String:
        return StrToInt(value.text);
    case JsonKind::Boolean:
        return value.text == QLatin1String("true") ? 1 : 0;
    default:
        ThrowUnsupported(value, "Integer");
    }
}

// "True" / "False" in any letter case, or a number: false when zero, true otherwise. Numbers are
// the program's integer syntax or a decimal in the C locale.
std::optional<bool> TextAsBoolean(const QString& text) {
    if (text.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0)
        return true;
    if (text.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0)
        return false;
    if (const auto integer = ParseInteger(text, IntegerWidth::Bits64))
        return *integer != 0;
    QLocale c = QLocale::c();
    c.setNumberOptions(QLocale::RejectGroupSeparator);
    bool ok = false;
    const double number = c.toDouble(text, &ok);
    if (ok)
        return number != 0.0;
    return std::nullopt;
}

// A JSON number is zero exactly when every digit before its exponent is; unlike a conversion to
// double this holds beyond the double's range too (1e-400 is not zero, 1e400 is a number).
bool IsZeroJsonNumber(const QString& text) {
    for (const QChar c : text) {
        if (c == u'e' || c == u'E')
            break;
        if (c >= u'1' && c <= u'9')
            return false;
    }
    return true;
}

bool ToBoolean(const TJsonValue& value) {
    switch (value.kind) {
    case JsonKind::Boolean:
        return value.text == QLatin1String("true");
    case JsonKind::Number:
        return !IsZeroJsonNumber(value.text);
    case JsonKind::String:
        if (const auto result = TextAsBoolean(value.text))
            return *result;
        throw EConvertError(QStringLiteral("'%1' is not a valid boolean value").arg(value.text));
    default:
        ThrowUnsupported(value, "Boolean");
    }
}

} // namespace

TConfigJson::TConfigJson(const QString& pFileName) : fileName(pFileName) {
    if (FileExists(fileName))
        Load();
    else
        CreateNewConfigFile();
}

void TConfigJson::CreateNewConfigFile() {
    server.port = DefaultPort;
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

    // Each field is assigned as soon as it is read; the first that fails stops the load.
    const TJsonValue* serverJson = Section(root, QStringLiteral("server"));
    server.host = ToText(Member(serverJson, QStringLiteral("host")));
    server.port = ToInteger(Member(serverJson, QStringLiteral("port")));

    const TJsonValue* sendJson = Section(root, QStringLiteral("automaticSend"));
    automaticSend.active = ToBoolean(Member(sendJson, QStringLiteral("active")));
    automaticSend.monitoredFolder = ToText(Member(sendJson, QStringLiteral("monitoredFolder")));
    automaticSend.monitoredExtensions =
        ToText(Member(sendJson, QStringLiteral("monitoredExtensions")));

    const TJsonValue* optionsJson = Section(root, QStringLiteral("options"));
    options.startWithWindows = ToBoolean(Member(optionsJson, QStringLiteral("startWithWindows")));
    options.startMinimized = ToBoolean(Member(optionsJson, QStringLiteral("startMinimized")));
}

void TConfigJson::Save() {
    TJsonLayoutWriter writer;
    writer.BeginObject();
    writer.BeginObject(QStringLiteral("server"));
    writer.AddString(QStringLiteral("host"), server.host);
    writer.AddInteger(QStringLiteral("port"), server.port);
    writer.EndObject();
    writer.BeginObject(QStringLiteral("automaticSend"));
    writer.AddBoolean(QStringLiteral("active"), automaticSend.active);
    writer.AddString(QStringLiteral("monitoredFolder"), automaticSend.monitoredFolder);
    writer.AddString(QStringLiteral("monitoredExtensions"), automaticSend.monitoredExtensions);
    writer.EndObject();
    writer.BeginObject(QStringLiteral("options"));
    writer.AddBoolean(QStringLiteral("startWithWindows"), options.startWithWindows);
    writer.AddBoolean(QStringLiteral("startMinimized"), options.startMinimized);
    writer.EndObject();
    writer.EndObject();
    ReplaceFileContent(fileName, writer.ToUtf8());
}
