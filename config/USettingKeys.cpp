/*
 * Moves settings between a parsed JSON tree or the layout writer and the fields bound in a key
 * table. The table's order drives reading and writing, and std::visit picks the conversion from
 * the field's type, not from the JSON value's kind. Values that cannot be converted end the read
 * with an exception.
 */
#include "config/USettingKeys.h"

#include "util/UErrors.h"
#include "util/UIntegerText.h"

#include <QLocale>

#include <optional>

namespace {

// A section that is missing or not an object yields nullptr; its first key looked up is then the
// one reported missing.
const TJsonValue* Section(const TJsonValue& root, const QString& key) {
    const TJsonValue* section = root.Find(key);
    return section != nullptr && section->kind == JsonKind::Object ? section : nullptr;
}

// Being noreturn lets the converters end their default case without a return value.
[[noreturn]] void ThrowUnsupported(const TJsonValue& value, const char* fieldType) {
    throw EConvertError(QStringLiteral("Conversion from %1 to %2 is not supported")
                            .arg(JsonKindName(value.kind), QLatin1String(fieldType)));
}

// A number keeps its spelling, so 1.50 becomes "1.50"; null becomes an empty string, while the
// other converters refuse it.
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
    // Integer syntax goes first; only text it does not accept is tried as a decimal.
    if (const auto integer = ParseInteger(text, IntegerWidth::Bits64))
        return *integer != 0;
    QLocale c = QLocale::c();
    // Without this option, text with group separators such as "1,000" would pass as a number.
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
    // Stopping at the exponent matters for 0e5, which is zero despite its 5; -0.5 stops at its 5
    // and is not zero.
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

// The conversion finishes before the assignment, so one that throws leaves the field as it was.
struct TFieldReader {
    const TJsonValue& value;
    void operator()(QString* field) const { *field = ToText(value); }
    void operator()(qint32* field) const { *field = ToInteger(value); }
    void operator()(bool* field) const { *field = ToBoolean(value); }
};

struct TFieldWriter {
    TJsonLayoutWriter& writer;
    const QString key;
    void operator()(const QString* field) const { writer.AddString(key, *field); }
    void operator()(const qint32* field) const { writer.AddInteger(key, *field); }
    void operator()(const bool* field) const { writer.AddBoolean(key, *field); }
};

// The TSettingKey constructor gives the pointer and the default the same type, so std::get always
// names the alternative held: a qint32* field asks for the qint32.
void SetDefault(const TSettingKey& k) {
    std::visit(
        [&](auto* field) {
            *field = std::get<std::remove_pointer_t<decltype(field)>>(k.defaultValue);
        },
        k.field);
}

} // namespace

void ReadSettingKeys(const TJsonValue& root, const std::vector<TSettingKey>& keys) {
    for (const TSettingKey& k : keys) {
        const QString key = k.key;
        const TJsonValue* section = Section(root, k.section);
        const TJsonValue* value = section != nullptr ? section->Find(key) : nullptr;
        if (value != nullptr) {
            // A key present with the value null counts as found: it is converted, not replaced by
            // the default.
            std::visit(TFieldReader{*value}, k.field);
        } else if (k.presence == TKeyPresence::Optional) {
            SetDefault(k);
        } else {
            throw EJsonError(QStringLiteral("Value '%1' not found").arg(key));
        }
    }
}

void WriteSettingKeys(const std::vector<TSettingKey>& keys, TJsonLayoutWriter& writer) {
    writer.BeginObject();
    for (std::size_t i = 0; i < keys.size(); ++i) {
        const TSettingKey& k = keys[i];
        // Only neighbouring rows are compared: sections A, A, B open A at row 0, then close it and
        // open B at row 2. Rows of one section standing apart would write that section twice, and
        // Find would later see only the first.
        if (i == 0 || keys[i - 1].section != k.section) {
            if (i > 0)
                writer.EndObject();
            writer.BeginObject(k.section);
        }
        std::visit(TFieldWriter{writer, k.key}, k.field);
    }
    // The loop leaves the last section open. An empty table opened none, so an extra EndObject
    // here would close the top-level object too early.
    if (!keys.empty())
        writer.EndObject();
    writer.EndObject();
}

void SetSettingDefaults(const std::vector<TSettingKey>& keys) {
    for (const TSettingKey& k : keys)
        SetDefault(k);
}
