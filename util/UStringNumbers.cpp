#include "util/UString.h"

#include "util/UIntegerText.h"

#include <QCalendar>
#include <QDate>
#include <QLocale>

#include <optional>

namespace {

bool IsDigit(QChar c) {
    return c >= u'0' && c <= u'9';
}

bool IsTaxSeparator(QChar c) {
    return c == u'/' || c == u'-' || c == u'.';
}

// Weights for digit number xx (from 1) of a tax number: one for each of the two sums.
using WeightRule = qint64 (*)(qint64 xx);

std::optional<qint64> Add(qint64 sum, qint64 weight, int digit) {
    qint64 product = 0;
    if (__builtin_mul_overflow(weight, qint64(digit), &product) ||
        __builtin_add_overflow(sum, product, &sum))
        return std::nullopt;
    return sum;
}

int CheckDigit(qint64 sum) {
    const qint64 resto = sum % 11; // truncated toward zero: a negative sum gives a digit of 0
    return resto < 2 ? 0 : int(11 - resto);
}

// The two modulus-11 check digits over every digit before the last two characters; separators
// are skipped and any other character refuses the number.
std::optional<QString> TaxCheckDigits(const QString& str, WeightRule weight1, WeightRule weight2) {
    qint64 d1 = 0;
    qint64 d4 = 0;
    qint64 xx = 1;
    for (qsizetype i = 0; i < str.size() - 2; ++i) {
        const QChar c = str.at(i);
        if (IsTaxSeparator(c))
            continue;
        if (!IsDigit(c))
            return std::nullopt;
        const int v = c.unicode() - u'0';
        const auto next1 = Add(d1, weight1(xx), v);
        const auto next4 = Add(d4, weight2(xx), v);
        if (!next1 || !next4)
            return std::nullopt;
        d1 = *next1;
        d4 = *next4;
        ++xx;
    }
    const int digito1 = CheckDigit(d1);
    const auto withFirst = Add(d4, 2, digito1);
    if (!withFirst)
        return std::nullopt;
    const int digito2 = CheckDigit(*withFirst);
    return QString(QChar(u'0' + digito1)) + QChar(u'0' + digito2);
}

bool EndsWithCheckDigits(const QString& str, const std::optional<QString>& check) {
    return check && str.right(2) == *check;
}

// The locale's short date format with one-or-two-digit day and month and the given year width;
// its separators and field order stay as they are.
QString DateFormatWithYear(const QString& shortFormat, const QString& yearField) {
    QString format;
    qsizetype i = 0;
    while (i < shortFormat.size()) {
        const QChar c = shortFormat.at(i);
        qsizetype run = 1;
        while (i + run < shortFormat.size() && shortFormat.at(i + run) == c)
            ++run;
        if (c == u'\'') {
            const qsizetype close = shortFormat.indexOf(u'\'', i + 1);
            const qsizetype end = close < 0 ? shortFormat.size() : close + 1;
            format += shortFormat.mid(i, end - i);
            i = end;
            continue;
        }
        if ((c == u'd' || c == u'M') && run <= 2)
            format += c;
        else if (c == u'y')
            format += yearField;
        else
            format += shortFormat.mid(i, run);
        i += run;
    }
    return format;
}

} // namespace

bool TString::IsCPF(const QString& str) {
    if (str.isEmpty())
        return true;
    const auto check = TaxCheckDigits(
        str, [](qint64 xx) { return 11 - xx; }, [](qint64 xx) { return 12 - xx; });
    return EndsWithCheckDigits(str, check);
}

QString TString::AsCPF(const QString& str) {
    QString digits = str;
    digits.remove(u'.');
    digits.remove(u'-');
    if (digits.size() != 11 || !OnlyNumbers(digits))
        return QString();
    return digits.left(3) + u'.' + digits.mid(3, 3) + u'.' + digits.mid(6, 3) + u'-' +
           digits.mid(9, 2);
}

bool TString::IsCNPJ(const QString& str) {
    if (str.isEmpty())
        return false;
    const auto check = TaxCheckDigits(
        str, [](qint64 xx) { return xx < 5 ? 6 - xx : 14 - xx; },
        [](qint64 xx) { return xx < 6 ? 7 - xx : 15 - xx; });
    return EndsWithCheckDigits(str, check);
}

bool TString::IsDate(const QString& str) {
    if (str.isEmpty())
        return false;
    const QLocale locale = QLocale::system();
    const QString shortFormat = locale.dateFormat(QLocale::ShortFormat);
    if (locale.toDate(str, DateFormatWithYear(shortFormat, QStringLiteral("yyyy"))).isValid())
        return true;
    // Two-digit years are read as 1900 to 1999, where 00 has no 29 February; the Julian calendar
    // gives those years the leap days of 2000 to 2099, the century a two-digit year stands for.
    return locale
        .toDate(str, DateFormatWithYear(shortFormat, QStringLiteral("yy")),
                QCalendar(QCalendar::System::Julian))
        .isValid();
}

bool TString::IsNumber(const QString& str) {
    QLocale locale = QLocale::system();
    locale.setNumberOptions(locale.numberOptions() | QLocale::RejectGroupSeparator);
    bool ok = false;
    locale.toDouble(str, &ok);
    return ok;
}

bool TString::OnlyNumbers(const QString& str) {
    return ParseInteger(str, IntegerWidth::Bits64).has_value();
}

bool TString::IsValidPositiveInteger(const QString& pString) {
    const auto value = ParseInteger(pString, IntegerWidth::Bits32);
    return value && *value > 0;
}

QString TString::ExtrairNumeros(const QString& Texto) {
    QString digits;
    for (const QChar c : Texto)
        if (IsDigit(c))
            digits.append(c);
    return digits;
}

QString TString::BooleanToChar1(bool pValue) {
    return pValue ? QStringLiteral("S") : QStringLiteral("N");
}
