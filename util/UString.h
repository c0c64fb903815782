#pragma once

#include <QChar>
#include <QString>
#include <QStringList>
#include <QtGlobal>

using TArrayOfString = QStringList;

// The static text-utility class. Text is UTF-16; a character is one code unit (a surrogate pair
// counts as two) and positions the callers speak of count from 1. Comparisons are exact unless a
// member says otherwise.
class TString {
public:
    TString() = delete;

    // Field pIndex (from 1) of pDadosStr cut at pSeparator; a separator between double quotes
    // does not cut and the quotes stay in the field. Never throws: the empty text when there is
    // no such field.
    static QString GetValueFromSplit(const QString& pDadosStr, const QString& pSeparator,
                                     int pIndex) noexcept;

    // ---- Layout: filling, fixed widths, wrapping, removing characters. Filling never shortens.

    // Texto filled with Caracter in front (Posicao 1) or behind (Posicao 2) up to TamanhoFinal.
    // Any other Posicao cannot fill: the text comes back unchanged.
    static QString Completar(const QString& Texto, QChar Caracter, quint16 Posicao,
                             int TamanhoFinal);
    // str with the whole pad text put in front (padLeft) or behind (padRight) until it is at
    // least maxLen long; a longer pad text may overshoot. An empty pad text leaves str unchanged.
    static QString padLeft(const QString& str, int maxLen, const QString& Char);
    static QString padRight(const QString& str, int maxLen, const QString& Char);
    // Spaces on both sides up to pMaxLen; an odd count leaves the extra space on the right.
    static QString Center(const QString& pString, int pMaxLen);
    // pString cut every pMaxLen characters, lines joined by CR LF (none after the last). A width
    // below 1 cannot cut: the text comes back unchanged as one line.
    static QString Multilines(const QString& pString, int pMaxLen);
    static QString getEspacosBrancos(int qtde);
    // S cut to maxLen, or filled behind with padChar (padRight) when shorter.
    static QString getStringLength(const QString& S, int maxLen, const QString& padChar);
    // S cut to maxLen, "..." appended when pIncludeDots; a text that fits stays unmarked.
    static QString getTruncate(const QString& S, int maxLen, bool pIncludeDots);
    // CODIGO in decimal with "0" in front (of the sign too) up to QtdeCasas characters.
    static QString FormatCod(int CODIGO, int QtdeCasas);
    // Every U+0020 removed; tabs and other blanks stay.
    static QString TrimAll(const QString& Texto);
    // Leading and trailing characters with codes 0 to 32 removed.
    static QString TrimLeftRight(const QString& Texto);
    // Every run of spaces made a single space, at the ends too.
    static QString RemoverEspacosDuplicados(const QString& texto);
    static QString RemoveChars(const QString& pString, const QString& pCharsToRemove);

    // ---- Accents and letter case. Plain case changes touch only A-Z and a-z.

    // Mode 1 deletes the accented letters of Portuguese, mode 2 replaces each by novoChar or, when
    // novoChar is empty, by its plain letter; any other mode gives the empty text.
    static QString RetirarAcentos(const QString& Palavra, int OpcaoRemoveOuTroca,
                                  const QString& novoChar);
    // A-Z and the accented capitals of Portuguese made small.
    static QString LowerCase(const QString& texto);
    // texto trimmed, then cased by opcao: "CAIXA ALTA", "Primeira letra" or
    // "Todas Primeiras Letras"; any other option keeps the trimmed text.
    static QString ajustaCaixaDoTexto(const QString& texto, const QString& opcao);
    // Each word capitalised; the particles de/da/dos/das stay small, the numerals I to X go all
    // capital. Words with a quote or control character come back quoted.
    static QString NormalCaseEspecial(const QString& Valor);
    // The characters / \ : * ? " < > | and tab, LF, CR removed; spaces made hyphens when asked.
    static QString ToFileName(const QString& str, bool pUseKebabCase);

    // ---- Numbers, dates and Brazilian tax identifiers. None of these throws.

    // CPF (modulus 11) check digits of str as passed; "/-." before the last two characters are
    // skipped. No length is enforced; the empty text passes.
    static bool IsCPF(const QString& str);
    // 11 characters left after removing "." and "-" that form an integer, laid out as
    // 999.999.999-99; otherwise the empty text.
    static QString AsCPF(const QString& str);
    // CNPJ check digits, same rules as IsCPF except that the empty text fails.
    static bool IsCNPJ(const QString& str);
    // A date in the regional short format (QLocale::system()), with one- or two-digit day and
    // month and a two- or four-digit year.
    static bool IsDate(const QString& str);
    // A floating-point number in the regional format, without group separators.
    static bool IsNumber(const QString& str);
    // The program's integer syntax, 64-bit range (signs, leading spaces, hexadecimal included).
    static bool OnlyNumbers(const QString& str);
    // The program's integer syntax, 32-bit range, value above zero.
    static bool IsValidPositiveInteger(const QString& pString);
    // The digits 0-9 of Texto, in order.
    static QString ExtrairNumeros(const QString& Texto);
    // "S" or "N".
    static QString BooleanToChar1(bool pValue);

    // ---- Splitting, joining, membership and whole-file text.

    // Cut at every delimitador; empty items are kept except after a trailing delimiter.
    static QStringList Split(const QString& itens, QChar delimitador);
    // As Split, with a text delimiter compared to single characters: one of any other length
    // than one never cuts.
    static TArrayOfString ToArrayOfString(const QString& delimitedString, const QString& delimiter);
    // Deletes the blank items of pList (it stays changed), then joins the rest, each wrapped in
    // pPrefix and pSufix, with pDelimiter between them.
    static QString ConcatList(const QString& pPrefix, QStringList& pList, const QString& pSufix,
                              const QString& pDelimiter);
    // Appends pNewString, with pSeparator only when both parts are non-empty.
    static void Concat(QString& pString, const QString& pSeparator, const QString& pNewString);
    // The first non-empty text, or the empty text.
    static QString Coalesce(const QStringList& textos);
    static bool InArray(const QString& str, const QStringList& itens) noexcept;
    // strToSearch occurs in strBase, ignoring the case of a-z only; the empty text never occurs.
    static bool InStr(const QString& strToSearch, const QString& strBase) noexcept;
    static void IncStr(QString& str, const QString& strToAdd);
    // The file's text (byte-order mark or else the system encoding; bytes it refuses as Latin-1),
    // every line ending in CR LF.
    // Throws EFileError "Cannot open file ...".
    static QString FromFile(const QString& pFilename);
    // Writes every line ending in CR LF, in the system encoding without a mark, replacing the
    // file only once the whole text is written. Throws EFileError "Cannot create file ...".
    static bool SaveToFile(const QString& pString, const QString& pFileName);
};
