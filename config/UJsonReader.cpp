#include "config/UJsonReader.h"

#include "util/UErrors.h"

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

namespace {

using nlohmann::json;

bool IsNumberChar(char c) {
    return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// The JSON number grammar: -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?
bool IsJsonNumber(std::string_view s) {
    std::size_t i = 0;
    const std::size_t n = s.size();
    auto digits = [&] {
        const std::size_t start = i;
        while (i < n && IsDigit(s[i]))
            ++i;
        return i > start;
    };
    if (i < n && s[i] == '-')
        ++i;
    if (i < n && s[i] == '0')
        ++i;
    else if (!digits())
        return false;
    if (i < n && s[i] == '.') {
        ++i;
        if (!digits())
            return false;
    }
    if (i < n && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < n && (s[i] == '+' || s[i] == '-'))
            ++i;
        if (!digits())
            return false;
    }
    return i == n;
}

// The text handed to the parser, and the text of every number token in document order: the
// SAX interface gives integers only as values, and "-0" or "1.50" must keep their spelling.
struct TPreparedText {
    std::string json;
    std::vector<std::string> numbers;
};

// The strict parser refuses raw control characters inside strings; escape them so that files
// holding them (which the writer produces) still read back. Outside strings nothing changes.
TPreparedText Prepare(const QByteArray& utf8) {
    static const char hex[] = "0123456789abcdef";
    TPreparedText out;
    out.json.reserve(std::size_t(utf8.size()));
    bool inString = false;
    bool escaped = false;
    const qsizetype n = utf8.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char c = utf8[i];
        const auto u = static_cast<unsigned char>(c);
        if (inString) {
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                inString = false;
            } else if (u < 0x20) {
                out.json += "\\u00";
                out.json += hex[u >> 4];
                out.json += hex[u & 0xF];
                continue;
            }
            out.json += c;
        } else if (c == '"') {
            inString = true;
            out.json += c;
        } else if (c == '-' || (c >= '0' && c <= '9')) {
            qsizetype end = i;
            while (end < n && IsNumberChar(utf8[end]))
                ++end;
            out.numbers.emplace_back(utf8.constData() + i, std::size_t(end - i));
            // The parser sees a plain 0 in place of a well-formed number: its value is never
            // used, and one beyond a double's range (1e400) would fail as an overflow. A
            // malformed token goes through as it is, for the parser to refuse.
            out.json += IsJsonNumber(out.numbers.back()) ? std::string("0") : out.numbers.back();
            i = end - 1;
        } else {
            out.json += c;
        }
    }
    return out;
}

QString FromStd(const std::string& s) {
    return QString::fromUtf8(s.data(), qsizetype(s.size()));
}

class TTreeBuilder final : public nlohmann::json_sax<json> {
public:
    TTreeBuilder(std::vector<std::string> numberTexts, int keptDepth)
        : m_numberTexts(std::move(numberTexts)), m_keptDepth(keptDepth) {}

    TJsonValue root;
    QString errorMessage;

    bool null() override { return Scalar(JsonKind::Null, QString()); }
    bool boolean(bool val) override {
        return Scalar(JsonKind::Boolean, val ? QStringLiteral("true") : QStringLiteral("false"));
    }
    bool number_integer(number_integer_t) override { return Number(); }
    bool number_unsigned(number_unsigned_t) override { return Number(); }
    bool number_float(number_float_t, const string_t&) override { return Number(); }
    bool string(string_t& val) override { return Scalar(JsonKind::String, FromStd(val)); }
    bool binary(binary_t&) override { return false; }
    bool start_object(std::size_t) override { return Open(JsonKind::Object); }
    bool key(string_t& val) override {
        m_pendingKey = FromStd(val);
        return true;
    }
    bool end_object() override { return Close(); }
    bool start_array(std::size_t) override { return Open(JsonKind::Array); }
    bool end_array() override { return Close(); }
    bool parse_error(std::size_t, const std::string&,
                     const nlohmann::detail::exception& ex) override {
        // Drop the library's "[json.exception.parse_error.101] " prefix.
        std::string what = ex.what();
        const auto prefixEnd = what.find("] ");
        if (prefixEnd != std::string::npos)
            what.erase(0, prefixEnd + 2);
        errorMessage = QStringLiteral("JSON ") + FromStd(what);
        return false;
    }

private:
    // Where the next value goes, or nullptr when it lies beyond what is kept.
    TJsonValue* Place(JsonKind kind) {
        TJsonValue* target = nullptr;
        if (!m_rootPlaced) {
            m_rootPlaced = true;
            target = &root;
        } else if (TJsonValue* parent = m_open.empty() ? nullptr : m_open.back();
                   parent != nullptr && parent->kind == JsonKind::Object) {
            parent->members.push_back({m_pendingKey, TJsonValue()});
            target = &parent->members.back().value;
        }
        if (target != nullptr)
            target->kind = kind;
        return target;
    }
    bool Scalar(JsonKind kind, const QString& text) {
        if (TJsonValue* target = Place(kind))
            target->text = text;
        return true;
    }
    bool Number() {
        if (m_nextNumber >= m_numberTexts.size())
            return false;
        return Scalar(JsonKind::Number, FromStd(m_numberTexts[m_nextNumber++]));
    }
    // A container's members are only filled while they lie within the kept depth; pointers in
    // m_open stay valid because a parent gains no member while one of its children is open.
    bool Open(JsonKind kind) {
        TJsonValue* target = Place(kind);
        m_open.push_back(int(m_open.size()) < m_keptDepth ? target : nullptr);
        return true;
    }
    bool Close() {
        m_open.pop_back();
        return true;
    }

    std::vector<std::string> m_numberTexts;
    std::size_t m_nextNumber = 0;
    int m_keptDepth;
    bool m_rootPlaced = false;
    std::vector<TJsonValue*> m_open;
    QString m_pendingKey;
};

} // namespace

const TJsonValue* TJsonValue::Find(const QString& key) const {
    for (const auto& member : members)
        if (member.key == key)
            return &member.value;
    return nullptr;
}

TJsonValue ParseJson(const QByteArray& utf8, int keptDepth) {
    // The parser would skip a UTF-8 byte-order mark here; the file's own mark is gone by now, so
    // one left at the start is a character that no JSON value may begin with.
    if (utf8.startsWith("\xEF\xBB\xBF"))
        throw EJsonError(QStringLiteral("JSON syntax error at line 1, column 1: unexpected "
                                        "byte-order mark"));
    TPreparedText prepared = Prepare(utf8);
    TTreeBuilder builder(std::move(prepared.numbers), keptDepth);
    if (!json::sax_parse(prepared.json, &builder)) {
        throw EJsonError(builder.errorMessage.isEmpty() ? QStringLiteral("Invalid JSON text")
                                                        : builder.errorMessage);
    }
    return std::move(builder.root);
}

QString JsonKindName(JsonKind kind) {
    switch (kind) {
    case JsonKind::Null:
        return QStringLiteral("null");
    case JsonKind::Boolean:
        return QStringLiteral("boolean");
    case JsonKind::Number:
        return QStringLiteral("number");
    case JsonKind::String:
        return QStringLiteral("string");
    case JsonKind::Object:
        return QStringLiteral("object");
    case JsonKind::Array:
        return QStringLiteral("array");
    }
    return QString();
}
