/*
 * Checks the rules that work on path text alone: deriving a sibling file's name, taking the last
 * part, accepting a single name and joining a folder to a file. The style is passed in as an
 * argument and no disk is touched, so Windows and POSIX cases both run on any system. The tables
 * hold UTF-8 literals that each test converts to QString.
 */
#include "platform/UPathRules.h"

#include <gtest/gtest.h>

#include <ostream>

namespace {

struct DerivedCase {
    const char* app;
    PathStyle style;
    const char* json;
    const char* txt;
};

// GoogleTest finds this by argument-dependent lookup and uses it to show a failing case; without
// it the struct would be printed as raw bytes.
void PrintTo(const DerivedCase& c, std::ostream* os) {
    *os << c.app;
}

class DerivedFileNames : public testing::TestWithParam<DerivedCase> {};

TEST_P(DerivedFileNames, ReplaceOnlyTheNamesEnding) {
    const DerivedCase& c = GetParam();
    const QString app = QString::fromUtf8(c.app);
    EXPECT_EQ(DerivedFileName(app, QStringLiteral(".json"), c.style), QString::fromUtf8(c.json));
    EXPECT_EQ(DerivedFileName(app, QStringLiteral(".txt"), c.style), QString::fromUtf8(c.txt));
}

constexpr auto Win = PathStyle::Windows;
constexpr auto Posix = PathStyle::Posix;

// Just one .exe ending is replaced, so a.exe.exe gives a.exe.json, and a name without that ending
// has the new one added. POSIX paths follow the same rule, as Zorvo.Exe shows.
INSTANTIATE_TEST_SUITE_P(
    Cases, DerivedFileNames,
    testing::Values(
        DerivedCase{"C:\\Zorvo\\ZorvoClient.exe", Win, "C:\\Zorvo\\ZorvoClient.json",
                    "C:\\Zorvo\\ZorvoClient.txt"},
        // A folder holding ".exe" stays untouched.
        DerivedCase{"C:\\ferramentas.exe\\ZorvoClient.exe", Win,
                    "C:\\ferramentas.exe\\ZorvoClient.json",
                    "C:\\ferramentas.exe\\ZorvoClient.txt"},
        // Any letter case of the ending is replaced.
        DerivedCase{"C:\\Z\\ZORVOCLIENT.EXE", Win, "C:\\Z\\ZORVOCLIENT.json",
                    "C:\\Z\\ZORVOCLIENT.txt"},
        DerivedCase{"C:\\Z\\a.exe.exe", Win, "C:\\Z\\a.exe.json", "C:\\Z\\a.exe.txt"},
        DerivedCase{"C:\\Z\\ZorvoClient", Win, "C:\\Z\\ZorvoClient.json", "C:\\Z\\ZorvoClient.txt"},
        DerivedCase{"/opt/zorvo/ZorvoClient", Posix, "/opt/zorvo/ZorvoClient.json",
                    "/opt/zorvo/ZorvoClient.txt"},
        DerivedCase{"/opt/tools.exe/ZorvoClient", Posix, "/opt/tools.exe/ZorvoClient.json",
                    "/opt/tools.exe/ZorvoClient.txt"},
        DerivedCase{"/opt/z/Zorvo.Exe", Posix, "/opt/z/Zorvo.json", "/opt/z/Zorvo.txt"},
        // A folder named ".exe" on POSIX is not the file's name.
        DerivedCase{"/opt/.exe/a", Posix, "/opt/.exe/a.json", "/opt/.exe/a.txt"}));

struct NameCase {
    const char* path;
    PathStyle style;
    const char* name;
};

void PrintTo(const NameCase& c, std::ostream* os) {
    *os << c.path << (c.style == PathStyle::Windows ? " (Windows)" : " (POSIX)");
}

class FileNameParts : public testing::TestWithParam<NameCase> {};

TEST_P(FileNameParts, FollowThePlatformsSeparators) {
    const NameCase& c = GetParam();
    EXPECT_EQ(FileNamePart(QString::fromUtf8(c.path), c.style), QString::fromUtf8(c.name));
}

// For Windows the cut comes after the last backslash or colon, and "/" does not count:
// C:\x/y/a.txt gives x/y/a.txt. For POSIX only "/" cuts, so a backslash or colon stays in the
// name, and a path ending in "/" gives an empty name.
INSTANTIATE_TEST_SUITE_P(
    Cases, FileNameParts,
    testing::Values(NameCase{"C:\\Pastas\\a.txt", Win, "a.txt"}, NameCase{"C:a.txt", Win, "a.txt"},
                    NameCase{"C:\\x/y/a.txt", Win, "x/y/a.txt"}, NameCase{"a.txt", Win, "a.txt"},
                    NameCase{"/tmp/a.txt", Posix, "a.txt"},
                    NameCase{"/tmp/a\\b:c.txt", Posix, "a\\b:c.txt"}, NameCase{"/tmp/", Posix, ""},
                    NameCase{"cotação.pdf", Posix, "cotação.pdf"}));

// A "/" is refused in both styles, although FileNamePart does not cut at it for Windows. Backslash
// and colon are refused for Windows alone. Of the names made only of dots, "." and ".." are
// folders, while "..." is an ordinary name.
TEST(IsOneName, RefusesFoldersAndTheNamesThatAreNoFile) {
    const struct {
        const char* name;
        bool posix;
        bool windows;
    } cases[] = {
        {"a.pdf", true, true},         {"cotação.pdf", true, true}, {"pasta/a.pdf", false, false},
        {"pasta\\a.pdf", true, false}, {"C:a.pdf", true, false},    {"", false, false},
        {".", false, false},           {"..", false, false},        {"...", true, true},
    };
    for (const auto& c : cases) {
        const QString name = QString::fromUtf8(c.name);
        EXPECT_EQ(IsOneName(name, Posix), c.posix) << c.name;
        EXPECT_EQ(IsOneName(name, Win), c.windows) << c.name;
    }
    // The null character is tested apart from the table because a C string would end at it,
    // leaving just "a".
    EXPECT_FALSE(IsOneName(QStringLiteral("a") + QChar(0) + QStringLiteral("b"), Posix));
}

// Windows accepts "/" as an ending separator here, so C:/m/ gets nothing added, and neither does
// "C:", where a backslash would turn a path relative to the drive's current folder into one from
// its root. On POSIX a final backslash is part of the folder's name, so "/m\" still gets a "/". An
// empty POSIX folder gives /a.pdf, a path from the root.
TEST(JoinPath, AddsASeparatorOnlyWhereTheFolderLacksOne) {
    const struct {
        const char* folder;
        PathStyle style;
        const char* joined;
    } cases[] = {
        {"/m", Posix, "/m/a.pdf"}, {"/m/", Posix, "/m/a.pdf"},     {"/m\\", Posix, "/m\\/a.pdf"},
        {"", Posix, "/a.pdf"},     {"C:\\m", Win, "C:\\m\\a.pdf"}, {"C:\\m\\", Win, "C:\\m\\a.pdf"},
        {"C:", Win, "C:a.pdf"},    {"C:/m/", Win, "C:/m/a.pdf"},
    };
    for (const auto& c : cases) {
        const QString folder = QString::fromUtf8(c.folder);
        EXPECT_EQ(JoinPath(folder, u"a.pdf", c.style), QString::fromUtf8(c.joined)) << c.folder;
        // AppendToPath changes its argument, so it works on a copy and must end with the same text
        // that JoinPath returns.
        QString inPlace = folder;
        AppendToPath(inPlace, u"a.pdf", c.style);
        EXPECT_EQ(inPlace, QString::fromUtf8(c.joined)) << c.folder;
    }
}

} // namespace
