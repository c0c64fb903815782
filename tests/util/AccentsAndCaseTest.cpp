/*
 * Pins the exact output of the static text functions of TString, one table per function. A row
 * holds UTF-16 literals for the arguments and the result; a loop turns them into strings with Q,
 * makes the call and compares. The tests share no state, so rows can be added or moved freely.
 * Many rows fix unusual results that a standard Unicode case or split function would not give.
 */
#include "tests/util/TextTestSupport.h"
#include "util/UString.h"

#include <gtest/gtest.h>

namespace {

TEST(RetirarAcentos, RemovesOrReplacesOnlyTheTableLetters) {
    struct Case {
        const char16_t* word;
        // Mode 2 replaces table letters and mode 1 deletes them. The other values tried, -1, 0 and
        // 3, give an empty result even for plain "abc".
        int mode;
        // Used in mode 2 only; empty there means the unaccented base letter. Otherwise the whole
        // text goes in once per table letter: "ação" with "xy" becomes a, xy, xy, o.
        const char16_t* replacement;
        const char16_t* expected;
    } cases[] = {
        {u"São João", 2, u"", u"Sao Joao"},
        {u"Ação", 2, u"", u"Acao"},
        {u"ªº", 2, u"", u"ao"},
        {u"èñÈÑäö", 2, u"", u"èñÈÑäö"}, // not accented letters for this table
        {u"àâêôûãõáéíóúçü", 2, u"", u"aaeouaoaeioucu"},
        {u"ÀÂÊÔÛÃÕÁÉÍÓÚÇÜ", 2, u"", u"AAEOUAOAEIOUCU"},
        {u"ação", 2, u"*", u"a**o"},
        {u"ação", 2, u"xy", u"axyxyo"},
        {u"\U0001F600ç", 2, u"", u"\U0001F600c"},
        {u"ação", 1, u"", u"ao"},
        {u"ação", 1, u"*", u"ao"},
        {u"ÀÂÊÔÛÃÕÁÉÍÓÚÇÜªº", 1, u"", u""},
        {u"", 2, u"", u""},
        {u"ação", 3, u"", u""},
        {u"ação", 0, u"", u""},
        {u"abc", -1, u"", u""},
    };
    for (const Case& c : cases) {
        // The same word appears in several rows, so the mode is needed to tell a failure's row.
        SCOPED_TRACE(testing::Message() << Q(c.word).toStdString() << " mode " << c.mode);
        EXPECT_EQ(TString::RetirarAcentos(Q(c.word), c.mode, Q(c.replacement)), Q(c.expected));
    }
}

// È, Ñ, Ω and Æ must come back unchanged, so QString::toLower would fail here.
TEST(LowerCase, LowersAsciiAndThePortugueseCapitalsOnly) {
    struct Case {
        const char16_t* text;
        const char16_t* expected;
    } cases[] = {
        {u"JOÃO Ç", u"joão ç"},
        {u"ÈÑ", u"ÈÑ"},
        {u"ABCXYZ abc 123", u"abcxyz abc 123"},
        {u"ÀÂÊÔÛÃÕÁÉÍÓÚÇÜ", u"àâêôûãõáéíóúçü"},
        {u"ΩÆ", u"ΩÆ"},
        {u"ªº", u"ªº"},
        {u"", u""},
        {u"\U0001F600A", u"\U0001F600a"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Q(c.text).toStdString());
        EXPECT_EQ(TString::LowerCase(Q(c.text)), Q(c.expected));
    }
}

// Upper-casing reaches ASCII letters only, hence "AçãO", and an accented first letter ends up
// lower case, as in "érica". Trimming has to come first: blank text gives an empty result here,
// while NormalCaseEspecial turns a single space into two quote characters.
TEST(AjustaCaixaDoTexto, TrimsThenAppliesTheOption) {
    struct Case {
        const char16_t* text;
        const char16_t* option;
        const char16_t* expected;
    } cases[] = {
        {u" ação ", u"CAIXA ALTA", u"AçãO"},
        {u"\tRua 7 de setembro\r\n", u"CAIXA ALTA", u"RUA 7 DE SETEMBRO"},
        {u"JOÃO DA SILVA", u"Primeira letra", u"João da silva"},
        {u"ÉRICA", u"Primeira letra", u"érica"},
        {u"1ABC", u"Primeira letra", u"1abc"},
        {u"  MARIA DAS DORES  ", u"Todas Primeiras Letras", u"Maria das Dores"},
        {u"rei joão vi", u"Todas Primeiras Letras", u"Rei João VI"},
        // Options are compared exactly; anything else keeps the trimmed text.
        {u" Ação ", u"caixa alta", u"Ação"},
        {u" x ", u"CAIXA  ALTA", u"x"},
        {u"abc", u"", u"abc"},
        {u"   ", u"CAIXA ALTA", u""},
        {u"\t\r\n", u"Primeira letra", u""},
        {u"  ", u"Todas Primeiras Letras", u""},
        {u"", u"outra", u""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << Q(c.text).toStdString() << " / " << Q(c.option).toStdString());
        EXPECT_EQ(TString::ajustaCaixaDoTexto(Q(c.text), Q(c.option)), Q(c.expected));
    }
}

TEST(NormalCaseEspecial, CapitalisesWordsKeepingParticlesAndNumerals) {
    struct Case {
        const char16_t* text;
        const char16_t* expected;
    } cases[] = {
        {u"MARIA DAS DORES DE SOUZA II", u"Maria das Dores de Souza II"},
        {u"joão e maria", u"João E Maria"},
        {u"dom pedro iv", u"Dom Pedro IV"},
        {u"luís xv", u"Luís Xv"},
        {u"DE SOUZA", u"de Souza"},
        {u"DOS DAS DA", u"dos das da"},
        {u"ÉRICA", u"érica"},
        {u"i ii iii v vi vii viii ix x xi", u"I II III V VI VII VIII IX X Xi"},
        {u"o'neil mcDONALD", u"O'neil Mcdonald"},
        {u"123abc", u"123abc"},
        // Empty words from doubled or outer spaces.
        {u"a  b", u"A  B"},
        {u"a ", u"A"},
        {u" a", u" A"},
        {u"  ", u" "},
        {u" ", u"\"\""},
        {u"", u""},
        // Line breaks separate words like spaces; LF CR is two breaks.
        {u"ana\r\nmaria", u"Ana Maria"},
        {u"ana\n\rmaria", u"Ana  Maria"},
        // Words with a quote or a control character are quoted, inner quotes doubled.
        {u"a\tb", u"\"A\tb\""},
        {u"diz \"oi\"", u"Diz \"\"\"oi\"\"\""},
        {u"x\x1Fy z", u"\"X\x1Fy\" Z"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Q(c.text).toStdString());
        EXPECT_EQ(TString::NormalCaseEspecial(Q(c.text)), Q(c.expected));
    }
}

// Removed characters leave no gap, so "1/2" becomes "12", and a name made only of them comes out
// empty. Tab, CR and LF go, while other control characters such as \x01 stay.
TEST(ToFileName, RemovesReservedCharactersAndBreaks) {
    struct Case {
        const char16_t* text;
        // Turns each space into a hyphen, outer ones included, as nothing is trimmed.
        bool kebab;
        const char16_t* expected;
    } cases[] = {
        {u"a:b/c?.txt", false, u"abc.txt"},
        {u"a\tb\r\n", false, u"ab"},
        {u"nota fiscal 1", false, u"nota fiscal 1"},
        {u"nota fiscal: 1/2", true, u"nota-fiscal-12"},
        {u"\\*\"<>|/:?", false, u""},
        {u" .Ação. ", true, u"-.Ação.-"},
        {u"a\x01"
         u"b\x0B",
         false,
         u"a\x01"
         u"b\x0B"},
        {u"\U0001F600 x", true, u"\U0001F600-x"},
        {u"", true, u""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Q(c.text).toStdString());
        EXPECT_EQ(TString::ToFileName(Q(c.text), c.kebab), Q(c.expected));
    }
}

} // namespace
