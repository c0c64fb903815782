/*
 * Fills, cuts and trims text to a wanted length, counted in UTF-16 units. The fillers first return
 * text that is already long enough, so the lengths they compute afterwards are positive. padLeft,
 * padRight and, through padRight, getStringLength share PadCopies for pad texts of any length.
 */
#include "util/UString.h"

namespace {

bool IsBlankOrControl(QChar c) {
    return c.unicode() <= 0x20;
}

// The whole pad text added as often as needed to reach width: never split, so it may overshoot.
QString PadCopies(qsizetype length, int width, const QString& pad) {
    // Callers must rule out an empty pad, which would divide by zero, and a text already wide
    // enough. The division rounds up: 5 missing characters with a pad of 2 take 3 copies, one
    // character too many.
    const qsizetype missing = qsizetype(width) - length;
    const qsizetype copies = (missing + pad.size() - 1) / pad.size();
    return pad.repeated(copies);
}

} // namespace

QString TString::Completar(const QString& Texto, QChar Caracter, quint16 Posicao,
                           int TamanhoFinal) {
    if (Texto.size() >= TamanhoFinal || (Posicao != 1 && Posicao != 2))
        return Texto;
    const QString fill(TamanhoFinal - Texto.size(), Caracter);
    return Posicao == 1 ? fill + Texto : Texto + fill;
}

QString TString::padLeft(const QString& str, int maxLen, const QString& Char) {
    if (str.size() >= maxLen || Char.isEmpty())
        return str;
    return PadCopies(str.size(), maxLen, Char) + str;
}

QString TString::padRight(const QString& str, int maxLen, const QString& Char) {
    if (str.size() >= maxLen || Char.isEmpty())
        return str;
    return str + PadCopies(str.size(), maxLen, Char);
}

QString TString::Center(const QString& pString, int pMaxLen) {
    if (pString.size() >= pMaxLen)
        return pString;
    const qsizetype added = pMaxLen - pString.size();
    // Halving rounds down: "abc" centred in 8 gets 2 spaces on the left and 3 on the right.
    const qsizetype left = added / 2;
    return QString(left, u' ') + pString + QString(added - left, u' ');
}

QString TString::Multilines(const QString& pString, int pMaxLen) {
    if (pMaxLen < 1)
        return pString;
    QStringList lines;
    // The last piece may be shorter: "abcdefg" at width 3 gives "abc", "def" and "g". An empty
    // text makes no pieces and joins to an empty text.
    for (qsizetype start = 0; start < pString.size(); start += pMaxLen)
        lines.append(pString.mid(start, pMaxLen));
    return lines.join(u"\r\n");
}

QString TString::getEspacosBrancos(int qtde) {
    return QString(qMax(qtde, 0), u' ');
}

QString TString::getStringLength(const QString& S, int maxLen, const QString& padChar) {
    // left() returns the whole text for a negative length, hence the floor of 0.
    if (S.size() > maxLen)
        return S.left(qMax(maxLen, 0));
    // A pad of several characters can pass maxLen: "a" filled to 4 with "xy" gives "axyxy". An
    // empty pad leaves S short.
    if (S.size() < maxLen)
        return padRight(S, maxLen, padChar);
    return S;
}

QString TString::getTruncate(const QString& S, int maxLen, bool pIncludeDots) {
    if (S.size() <= maxLen)
        return S;
    QString cut = S.left(qMax(maxLen, 0));
    // The dots come on top of maxLen: "abcdef" cut to 3 gives "abc...", 6 characters long.
    if (pIncludeDots)
        cut.append(u"...");
    return cut;
}

QString TString::FormatCod(int CODIGO, int QtdeCasas) {
    const QString digits = QString::number(CODIGO);
    if (digits.size() >= QtdeCasas)
        return digits;
    // The sign counts as a character and ends up after the zeros: -5 in 4 places gives "00-5".
    return QString(QtdeCasas - digits.size(), u'0') + digits;
}

QString TString::TrimAll(const QString& Texto) {
    QString result = Texto;
    result.remove(u' ');
    return result;
}

QString TString::TrimLeftRight(const QString& Texto) {
    qsizetype first = 0;
    qsizetype end = Texto.size();
    while (first < end && IsBlankOrControl(Texto.at(first)))
        ++first;
    // Stops at first, so a text of blanks alone gives an empty result.
    while (end > first && IsBlankOrControl(Texto.at(end - 1)))
        --end;
    return Texto.mid(first, end - first);
}

QString TString::RemoverEspacosDuplicados(const QString& texto) {
    QString result;
    result.reserve(texto.size());
    for (const QChar c : texto) {
        // Looks at the text already written, so the first space of each run is kept.
        if (c == u' ' && result.endsWith(u' '))
            continue;
        result.append(c);
    }
    return result;
}

QString TString::RemoveChars(const QString& pString, const QString& pCharsToRemove) {
    QString result = pString;
    for (const QChar c : pCharsToRemove)
        result.remove(c);
    return result;
}
