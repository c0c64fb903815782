/*
 * Picks one field out of a separated line in a single pass, with double quotes protecting
 * separators.
 */
#include "util/UString.h"

QString TString::GetValueFromSplit(const QString& pDadosStr, const QString& pSeparator,
                                   int pIndex) noexcept {
    try {
        // A separator of any length other than one never equals a single character.
        const bool separatorMatches = pSeparator.size() == 1;
        QStringList dados;
        QString valor;
        bool stringAberta = false;
        const qsizetype last = pDadosStr.size() - 1;
        for (qsizetype idx = 0; idx <= last; ++idx) {
            const QChar ch = pDadosStr.at(idx);
            if (ch == u'"')
                stringAberta = !stringAberta;
            const bool isSeparator = separatorMatches && ch == pSeparator.at(0);
            if (stringAberta || !isSeparator)
                valor.append(ch);
            // The last character closes its field even inside an open quote. With a semicolon as
            // separator, a;"b;c";d yields a, "b;c" and d, and a; yields just one field.
            if ((!stringAberta && isSeparator) || idx == last) {
                dados.append(valor);
                valor.clear();
            }
        }
        if (pIndex >= 1 && pIndex <= dados.size())
            return dados.at(pIndex - 1);
        return QString();
    } catch (...) {
        return QString();
    }
}
