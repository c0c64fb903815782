/*
 * Cuts text into lists, joins lists back into text, searches them, and loads or saves whole files.
 * Split and ToArrayOfString share CutAt, so both treat a trailing delimiter alike. FromFile and
 * SaveToFile both pass the text through SplitLines and JoinLinesCrLf, which gives it uniform line
 * ends.
 */
#include "util/UString.h"

#include "util/UAsciiCase.h"
#include "util/UTextFile.h"
#include "util/UTextLines.h"

#include <algorithm>

namespace {

// A cut at every occurrence of delimiter; a trailing delimiter leaves no empty last item.
QStringList CutAt(const QString& text, QChar delimiter) {
    QStringList items = text.split(delimiter, Qt::KeepEmptyParts);
    // Only one empty item goes: "a;b;" gives a and b, while "a;b;;" keeps one empty item after
    // them. An empty text splits into a single empty item and so ends as an empty list.
    if (!items.isEmpty() && items.last().isEmpty())
        items.removeLast();
    return items;
}

} // namespace

QStringList TString::Split(const QString& itens, QChar delimitador) {
    return CutAt(itens, delimitador);
}

TArrayOfString TString::ToArrayOfString(const QString& delimitedString, const QString& delimiter) {
    if (delimiter.size() != 1) {
        // Matches CutAt, where an empty text has no items.
        if (delimitedString.isEmpty())
            return {};
        return {delimitedString};
    }
    return CutAt(delimitedString, delimiter.at(0));
}

QString TString::ConcatList(const QString& pPrefix, QStringList& pList, const QString& pSufix,
                            const QString& pDelimiter) {
    // Blank means nothing but codes 0 to 32; the items kept are not trimmed themselves. The
    // caller's list is shortened for good.
    pList.removeIf([](const QString& item) { return TrimLeftRight(item).isEmpty(); });
    QString result;
    for (qsizetype i = 0; i < pList.size(); ++i) {
        if (i > 0)
            result += pDelimiter;
        result += pPrefix + pList.at(i) + pSufix;
    }
    return result;
}

void TString::Concat(QString& pString, const QString& pSeparator, const QString& pNewString) {
    if (pNewString.isEmpty())
        return;
    if (!pString.isEmpty())
        pString += pSeparator;
    pString += pNewString;
}

QString TString::Coalesce(const QStringList& textos) {
    // A text of spaces counts as non-empty and is returned.
    const auto found = std::find_if(textos.cbegin(), textos.cend(),
                                    [](const QString& text) { return !text.isEmpty(); });
    return found == textos.cend() ? QString() : *found;
}

bool TString::InArray(const QString& str, const QStringList& itens) noexcept {
    return itens.contains(str, Qt::CaseSensitive);
}

bool TString::InStr(const QString& strToSearch, const QString& strBase) noexcept {
    try {
        // contains() would find an empty text anywhere, so that case is settled first.
        if (strToSearch.isEmpty() || strBase.isEmpty())
            return false;
        return AsciiUpper(strBase).contains(AsciiUpper(strToSearch), Qt::CaseSensitive);
    } catch (...) {
        // The upper-case copies can fail to allocate, and an exception leaving a noexcept function
        // would end the program.
        return false;
    }
}

void TString::IncStr(QString& str, const QString& strToAdd) {
    str += strToAdd;
}

QString TString::FromFile(const QString& pFilename) {
    return JoinLinesCrLf(SplitLines(ReadTextFile(pFilename).text));
}

bool TString::SaveToFile(const QString& pString, const QString& pFileName) {
    const QString text = JoinLinesCrLf(SplitLines(pString));
    ReplaceFileContent(pFileName, EncodeText(text, QStringConverter::System, false));
    // The result carries no news of failure; that arrives as an exception.
    return true;
}
