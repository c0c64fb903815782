/*
 * Changes accents and letter case by looking characters up in paired tables, and cleans text for
 * file names. ajustaCaixaDoTexto trims first, then picks a casing by option. NormalCaseEspecial
 * lowers the whole text, cuts it into words, cases and quotes each, and joins them with spaces.
 */
#include "util/UString.h"

#include "util/UAsciiCase.h"
#include "util/UTextLines.h"

#include <algorithm>
#include <iterator>

namespace {

// Position k of one text corresponds to position k of the other.
constexpr char16_t kAccented[] = u"àâêôûãõáéíóúçüÀÂÊÔÛÃÕÁÉÍÓÚÇÜªº";
constexpr char16_t kPlain[] = u"aaeouaoaeioucuAAEOUAOAEIOUCUao";
constexpr char16_t kCapitals[] = u"ÀÂÊÔÛÃÕÁÉÍÓÚÇÜ";
constexpr char16_t kSmall[] = u"àâêôûãõáéíóúçü";

// Thirty letters plus the terminator. The lookups index one table with a position found in the
// other, so a letter added to one needs its partner at the same place.
static_assert(std::size(kAccented) == 31 && std::size(kPlain) == 31);
static_assert(std::size(kCapitals) == 15 && std::size(kSmall) == 15);

// A view built from an array ends before the terminator, so a null character in a text is not
// matched.
const QStringView kAccentedView(kAccented);
const QStringView kCapitalsView(kCapitals);

const QStringList kParticles = {QStringLiteral("de"), QStringLiteral("da"), QStringLiteral("dos"),
                                QStringLiteral("das")};
const QStringList kRomanNumerals = {
    QStringLiteral("I"),  QStringLiteral("II"), QStringLiteral("III"), QStringLiteral("IV"),
    QStringLiteral("V"),  QStringLiteral("VI"), QStringLiteral("VII"), QStringLiteral("VIII"),
    QStringLiteral("IX"), QStringLiteral("X")};

bool StartsWithSmallAscii(const QString& text) {
    return !text.isEmpty() && text.at(0) >= u'a' && text.at(0) <= u'z';
}

QString WithFirstRaised(QString text) {
    if (StartsWithSmallAscii(text))
        text[0] = QChar(text.at(0).unicode() - u'a' + u'A');
    return text;
}

// Expects a word already in small letters, since particles come back as they are. "pedro" gives
// "Pedro" and "ii" gives "II"; a word starting with an accented letter keeps it small.
QString CapitaliseWord(const QString& word) {
    if (word.isEmpty() || kParticles.contains(word, Qt::CaseInsensitive))
        return word;
    const QString raised = AsciiUpper(word);
    if (kRomanNumerals.contains(raised, Qt::CaseInsensitive))
        return raised;
    return WithFirstRaised(word);
}

// Words that would not read back from a space-separated text are quoted, quotes doubled.
QString QuotedIfNeeded(const QString& word) {
    // A tab inside a word is enough to have it quoted, and a"b becomes "a""b".
    const bool needsQuotes = std::any_of(word.begin(), word.end(), [](QChar c) {
        return c == u'"' || (c.unicode() >= 1 && c.unicode() <= 31);
    });
    if (!needsQuotes)
        return word;
    QString inner = word;
    inner.replace(QChar(u'"'), QStringLiteral("\"\""));
    return u'"' + inner + u'"';
}

} // namespace

QString TString::RetirarAcentos(const QString& Palavra, int OpcaoRemoveOuTroca,
                                const QString& novoChar) {
    if (OpcaoRemoveOuTroca != 1 && OpcaoRemoveOuTroca != 2)
        return QString();
    QString result;
    result.reserve(Palavra.size());
    for (const QChar c : Palavra) {
        // A letter that is found is dropped unless the mode is 2: "São" gives "So" in mode 1 and
        // "Sao" in mode 2 with an empty novoChar. A longer novoChar goes in whole for each letter.
        const qsizetype k = kAccentedView.indexOf(c);
        if (k < 0)
            result.append(c);
        else if (OpcaoRemoveOuTroca == 2)
            result.append(novoChar.isEmpty() ? QString(QChar(kPlain[k])) : novoChar);
    }
    return result;
}

QString TString::LowerCase(const QString& texto) {
    QString result = AsciiLower(texto);
    for (QChar& c : result) {
        const qsizetype k = kCapitalsView.indexOf(c);
        if (k >= 0)
            c = QChar(kSmall[k]);
    }
    return result;
}

QString TString::ajustaCaixaDoTexto(const QString& texto, const QString& opcao) {
    const QString trimmed = TrimLeftRight(texto);
    if (trimmed.isEmpty())
        return QString();
    if (opcao == u"CAIXA ALTA")
        return AsciiUpper(trimmed);
    // Everything is lowered before the first letter is raised: "JOÃO SILVA" gives "João silva".
    // Options are matched exactly, case included.
    if (opcao == u"Primeira letra")
        return WithFirstRaised(LowerCase(trimmed));
    if (opcao == u"Todas Primeiras Letras")
        return NormalCaseEspecial(trimmed);
    return trimmed;
}

QString TString::NormalCaseEspecial(const QString& Valor) {
    QString lowered = LowerCase(Valor);
    // Spaces become carriage returns so that SplitLines cuts at words as well as at line ends.
    lowered.replace(u' ', u'\r');
    const QStringList palavras = SplitLines(lowered);
    // A single empty word is written as a pair of quotes.
    if (palavras.size() == 1 && palavras.first().isEmpty())
        return QStringLiteral("\"\"");
    QStringList written;
    written.reserve(palavras.size());
    for (const QString& palavra : palavras)
        written.append(QuotedIfNeeded(CapitaliseWord(palavra)));
    return written.join(u' ');
}

QString TString::ToFileName(const QString& str, bool pUseKebabCase) {
    // Nothing takes the place of a removed character, so a name made up of these alone comes back
    // empty. With hyphens, "a/b  c" gives "ab--c".
    QString result = RemoveChars(str, QStringLiteral("/\\:*?\"<>|\t\n\r"));
    if (pUseKebabCase)
        result.replace(u' ', u'-');
    return result;
}
