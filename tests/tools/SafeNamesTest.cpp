/*
 * Checks how received names become names for storage. SafeName must give a single path component
 * whose UTF-8 form stays within MaxSafeNameBytes, and NumberedName must add a number without
 * disturbing the last extension.
 */
#include "tools/print-agent-sim/USafeNames.h"

#include "tools/print-agent-sim/UQuotedBytes.h"

#include <gtest/gtest.h>

namespace {

// The fallback stands in only for an empty received name: "/" with an empty fallback still gives
// "_".
struct SafeCase {
    QString received;
    QString fallback;
    QString safe;
};

// Names the case by what was received, shortened and escaped to stay readable.
void PrintTo(const SafeCase& c, std::ostream* os) {
    const QByteArray received = c.received.toUtf8();
    *os << QuotedBytes(received.left(24)).toStdString() << (received.size() > 24 ? "..." : "");
    // Cases with an empty received name differ only in their fallback, so it is shown as well.
    if (received.isEmpty())
        *os << " or " << QuotedBytes(c.fallback.toUtf8()).toStdString();
}

class SafeNames : public testing::TestWithParam<SafeCase> {};

TEST_P(SafeNames, StayOneComponentInsideTheFolder) {
    const SafeCase& c = GetParam();
    const QString safe = SafeName(c.received, c.fallback);
    EXPECT_EQ(safe, c.safe);
    // The limit counts UTF-8 bytes, not characters: é takes two and an emoji four.
    EXPECT_LE(safe.toUtf8().size(), MaxSafeNameBytes);
}

const QString Unnamed = QStringLiteral("unnamed");

QString Repeated(const QString& part, int times) {
    return part.repeated(times);
}

// Only a leading dot is replaced, so ".." becomes "_.". The shortened names all come to 200 bytes:
// 196 + 4 for .pdf, 98 × 2 + 4 for é, 50 × 4 for the emoji. An extension of 300 letters cannot be
// kept whole, so that name is cut at its end.
INSTANTIATE_TEST_SUITE_P(
    Cases, SafeNames,
    testing::Values(
        SafeCase{"a.pdf", Unnamed, "a.pdf"},
        // What the client sends for letters it cannot encode, and letters from other senders.
        SafeCase{"Relat?rio final.pdf", Unnamed, "Relat?rio final.pdf"},
        SafeCase{QString::fromUtf8("ação.pdf"), Unnamed, QString::fromUtf8("ação.pdf")},
        SafeCase{"C:\\x.txt", Unnamed, "C:_x.txt"}, SafeCase{"", Unnamed, "unnamed"},
        SafeCase{"", "", ""}, SafeCase{".", Unnamed, "_"}, SafeCase{"..", Unnamed, "_."},
        SafeCase{"../../etc/passwd", Unnamed, "_._.._etc_passwd"},
        SafeCase{"..\\..\\win.ini", Unnamed, "_._.._win.ini"},
        SafeCase{"/etc/passwd", Unnamed, "_etc_passwd"}, SafeCase{"/", "", "_"},
        SafeCase{".bashrc", Unnamed, "_bashrc"},
        SafeCase{QString::fromUtf8("a\tb\x01"
                                   "c\x7F"
                                   "d\r\n"),
                 Unnamed, "a_b_c_d__"},
        SafeCase{QString(QChar(0x85)) + "x", Unnamed, "_x"},
        SafeCase{QString(QChar(0)), Unnamed, "_"},
        // Over-long names keep their extension and whole characters.
        SafeCase{Repeated("a", 300) + ".pdf", Unnamed, Repeated("a", 196) + ".pdf"},
        SafeCase{Repeated(QString::fromUtf8("é"), 150) + ".txt", Unnamed,
                 Repeated(QString::fromUtf8("é"), 98) + ".txt"},
        SafeCase{Repeated(QString::fromUtf8("😀"), 100), Unnamed,
                 Repeated(QString::fromUtf8("😀"), 50)},
        SafeCase{"a." + Repeated("b", 300), Unnamed, "a." + Repeated("b", 198)}));

// Only the last dot counts, so "archive.tar.gz" is split before "gz". A name without a dot gets
// the number at its end.
TEST(NumberedNames, GoBeforeTheExtension) {
    EXPECT_EQ(NumberedName("a.pdf", 1), "a (1).pdf");
    EXPECT_EQ(NumberedName("archive.tar.gz", 12), "archive.tar (12).gz");
    EXPECT_EQ(NumberedName("README", 2), "README (2)");
    EXPECT_EQ(NumberedName("_bashrc", 1), "_bashrc (1)");
}

} // namespace
