// Field extraction never fails, and its fields, put back together with the separator, give the
// text again: nothing is lost or invented, whatever the quotes.
#include "util/UString.h"

#include "FuzzCheck.h"

#include <QStringList>

#include <climits>
#include <cstddef>
#include <cstdint>

namespace {

QString SeparatorFor(std::uint8_t choice, std::uint8_t own) {
    switch (choice % 6) {
    case 0:
        return QStringLiteral(":");
    case 1:
        return QStringLiteral("|");
    case 2:
        return QStringLiteral("\"");
    case 3:
        return QStringLiteral("::");
    case 4:
        return QString();
    default:
        return QString(QChar(char16_t(own)));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Checking every field costs time in the square of the length; longer texts find nothing new.
    if (size < 2 || size > 1024)
        return 0;
    const QString separator = SeparatorFor(data[0], data[1]);
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data + 2),
                                           static_cast<qsizetype>(size - 2));

    for (const int index : {INT_MIN, -1, 0})
        FUZZ_CHECK(TString::GetValueFromSplit(text, separator, index).isEmpty());
    FUZZ_CHECK(TString::GetValueFromSplit(text, separator, INT_MAX).isEmpty());
    FUZZ_CHECK(TString::GetValueFromSplit(text, separator, int(text.size()) + 1).isEmpty());

    if (separator.size() != 1) {
        FUZZ_CHECK(TString::GetValueFromSplit(text, separator, 1) == text);
        FUZZ_CHECK(TString::GetValueFromSplit(text, separator, 2).isEmpty());
        return 0;
    }

    // There are at most as many fields as separators plus one; trailing empty ones show only as
    // the separators left over after the others are joined back.
    const int most = int(text.count(separator.at(0))) + 1;
    QStringList fields;
    for (int index = 1; index <= most; ++index)
        fields.append(TString::GetValueFromSplit(text, separator, index));
    while (!fields.isEmpty() && fields.last().isEmpty())
        fields.removeLast();
    const QString joined = fields.join(separator);
    FUZZ_CHECK(text.startsWith(joined));
    for (qsizetype i = joined.size(); i < text.size(); ++i)
        FUZZ_CHECK(text.at(i) == separator.at(0));

    // Without quotes the fields are the plain cut at the separator, less a trailing empty one.
    if (!text.contains(u'"')) {
        QStringList plain = text.isEmpty() ? QStringList() : text.split(separator);
        if (text.endsWith(separator))
            plain.removeLast();
        for (int index = 1; index <= plain.size() + 1; ++index)
            FUZZ_CHECK(TString::GetValueFromSplit(text, separator, index) ==
                       plain.value(index - 1));
    }
    return 0;
}
