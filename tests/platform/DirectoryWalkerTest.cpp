// The walker as POSIX systems see it: pipes, sockets, links, modes and byte names.
#ifndef _WIN32
#include "platform/UDirectoryWalker.h"
#include "platform/UNativePath.h"
#include "tests/support/TempDir.h"

#include <QProcess>
#include <QSet>
#include <QStringList>

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <stop_token>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// Everything a walk reported, paths relative to the folder walked.
struct Recorder : IDirectoryVisitor {
    // The folder as it was given to the walk, without a slash at its end; Relative counts on that.
    QString root;
    QStringList folders;
    QStringList files;
    QStringList notices;
    QStringList unreachable; // reported files that the system cannot open by their path

    explicit Recorder(QString walked) : root(std::move(walked)) {}

    // The root becomes "."; for others the root and one slash are cut. With root /tmp/r, the path
    // /tmp/r/a/b loses 7 characters and becomes a/b.
    QString Relative(const QString& path) const {
        return path == root ? QStringLiteral(".") : path.mid(root.size() + 1);
    }
    void Folder(const QString& folderPath) override { folders.append(Relative(folderPath)); }
    // Besides recording the file, asks the system about it at the moment it is reported. stat
    // follows links, so a link is accepted only if it ends at a regular file.
    void File(const QString& folderPath, QStringView name) override {
        const QString path = JoinPath(folderPath, name, PathStyle::Posix);
        files.append(Relative(path));
        struct stat st;
        const QByteArray native = NativePath(path);
        // PATH_MAX counts the ending zero byte, so a path of that size or more cannot be passed to
        // stat. Such files are recorded without the check.
        if (native.size() < PATH_MAX &&
            (::stat(native.constData(), &st) != 0 || !S_ISREG(st.st_mode)))
            unreachable.append(Relative(path));
    }
    void Notice(const TWalkNotice& notice) override {
        // The kind becomes a word before the path, so one text checks both: a link Q/a.pdf that
        // leaves the tree gives "fora Q/a.pdf".
        const char* kind = notice.kind == TWalkNotice::Kind::LinkLeavesTree ? "fora "
                           : notice.kind == TWalkNotice::Kind::PathTooLong  ? "longo "
                                                                            : "ilegivel ";
        notices.append(QString::fromLatin1(kind) + Relative(notice.path));
    }
};

// Raw file-system helpers on native bytes, so that any name can be made.
void MakeFolder(const QByteArray& path) {
    // A failed ASSERT leaves just this helper, not its caller. Tests that build with these helpers
    // have to ask HasFatalFailure before they go on.
    ASSERT_EQ(::mkdir(path.constData(), 0755), 0) << path.constData();
}
void MakeFile(const QByteArray& path) {
    // O_EXCL makes the call fail if the name is taken, so a layout that uses a name twice is
    // noticed.
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    ASSERT_GE(fd, 0) << path.constData();
    ASSERT_EQ(::write(fd, "x", 1), 1);
    ::close(fd);
}
void MakeLink(const QByteArray& target, const QByteArray& path) {
    // symlink doesn't look at its target, which is what lets the cases make broken links and
    // loops.
    ASSERT_EQ(::symlink(target.constData(), path.constData()), 0) << path.constData();
}
void MakeSocket(const QByteArray& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // sun_path is a short fixed array. Strictly less leaves room for the ending zero, which the
    // zeroed struct already holds.
    ASSERT_LT(size_t(path.size()), sizeof address.sun_path);
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(fd); // the socket file stays
}

// A scratch folder that may hold what Qt cannot remove: names that are not UTF-8, paths beyond
// the system's limit.
class NativeTempDir : public TempDir {
public:
    // Runs before the destructor of TempDir, while path() still works. The arguments go to rm
    // without a shell, so odd characters in the path need no quoting.
    ~NativeTempDir() { QProcess::execute(QStringLiteral("rm"), {QStringLiteral("-rf"), path()}); }
};

// The count includes ".", ".." and the descriptor that opendir itself takes. This surplus is the
// same in each call, so results are good for comparing with one another but not as absolute
// numbers.
int OpenDescriptors() {
    int count = 0;
    if (DIR* dir = ::opendir("/proc/self/fd")) {
        while (::readdir(dir))
            ++count;
        ::closedir(dir);
    }
    return count;
}

// A layout under base/m (the folder walked), with base/fora and base/m2 beside it (outside the
// tree; m2 shares the tree's name as a prefix).
struct Layout {
    QByteArray base;
    // An empty text gives the walked folder itself, with a slash at its end.
    QByteArray In(const char* relative) const { return base + "/m/" + relative; }
    QByteArray Out(const char* relative) const { return base + "/" + relative; }
};

// Whether actual holds expected's items one to one, in any order; an expected item "a|b" stands
// for either text (when a folder may be reached by two roads, the first listed is taken).
bool SameItems(QStringList actual, const QStringList& expected) {
    // With equal sizes and each match used up, neither a missing nor an extra item can pass.
    if (actual.size() != expected.size())
        return false;
    for (const QString& item : expected) {
        // The item "P/x.pdf|atalho/x.pdf" accepts one of the two paths. If the walk reported both,
        // the size check above would already have failed.
        const QStringList roads = item.split(u'|');
        const auto match = std::find_if(actual.begin(), actual.end(),
                                        [&](const QString& a) { return roads.contains(a); });
        if (match == actual.end())
            return false;
        // Removed so that a second equal expected item needs a second actual one. This is why
        // actual is taken by value.
        actual.erase(match);
    }
    return true;
}

// One layout and what a walk of it must report. The label also becomes the name of the test, so it
// may hold just letters and digits and must be unique.
struct WalkCase {
    const char* label;
    // Called after m, fora and m2 have been made, so it adds just what is special to the case.
    std::function<void(const Layout&)> make;
    QStringList files;
    QStringList notices;
    // The folder to walk, relative to the scratch folder; a case may name a link to m instead.
    const char* walked = "m";
};

// GoogleTest finds this by argument type and prints the label on a failure, instead of the raw
// bytes of the struct.
void PrintTo(const WalkCase& c, std::ostream* os) {
    *os << c.label;
}

class TreeLayouts : public testing::TestWithParam<WalkCase> {};

// Builds the surroundings common to all cases, lets the case add its own part, walks the tree and
// compares the reports without regard to order, as a folder's listing has no fixed one.
TEST_P(TreeLayouts, FindWhatMaySafelyBeSentAndNameWhatWasLeftOut) {
    const WalkCase& c = GetParam();
    NativeTempDir dir;
    const Layout layout{NativePath(dir.path())};
    MakeFolder(layout.Out("m"));
    MakeFolder(layout.Out("fora"));
    MakeFile(layout.Out("fora/segredo.pdf"));
    MakeFolder(layout.Out("m2"));
    MakeFile(layout.Out("m2/vizinho.pdf"));
    c.make(layout);
    // An ASSERT that fails inside make ends that function alone, so the walk over a half-built
    // layout is stopped here.
    if (testing::Test::HasFatalFailure())
        return;

    const QString walked = dir.filePath(QString::fromUtf8(c.walked));
    Recorder recorder(walked);
    // Taken just before the walk, so that the equal count after it shows that the walk closed each
    // descriptor it opened.
    const int descriptors = OpenDescriptors();
    WalkDirectoryTree(walked, recorder, PathStyle::Posix);
    EXPECT_EQ(OpenDescriptors(), descriptors);

    EXPECT_TRUE(SameItems(recorder.files, c.files)) << recorder.files.join(u' ').toStdString();
    EXPECT_TRUE(SameItems(recorder.notices, c.notices))
        << recorder.notices.join(u',').toStdString();
    EXPECT_TRUE(recorder.unreachable.isEmpty()) << recorder.unreachable.join(u' ').toStdString();
    // The root must be reported, and before any other folder.
    EXPECT_EQ(recorder.folders.value(0), QStringLiteral("."));
    // A set drops duplicates, so equal sizes mean that no folder path was reported twice.
    EXPECT_EQ(recorder.folders.size(),
              QSet<QString>(recorder.folders.begin(), recorder.folders.end()).size());
}

QStringList L(std::initializer_list<const char*> items) {
    QStringList list;
    for (const char* item : items)
        list.append(QString::fromUtf8(item));
    return list;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TreeLayouts,
    testing::Values(WalkCase{"PipesSocketsAndDevicesAreSkippedInSilence",
                             [](const Layout& l) {
                                 MakeFolder(l.In("P"));
                                 MakeFile(l.In("P/ok.pdf"));
                                 ASSERT_EQ(::mkfifo(l.In("P/fila.pdf").constData(), 0644), 0);
                                 MakeSocket(l.In("P/s.pdf"));
                                 // The target lies outside the tree, yet no notice is expected:
                                 // what isn't a regular file or a folder is passed over wherever
                                 // it lies.
                                 MakeLink("/dev/null", l.In("P/nulo.pdf"));
                                 MakeLink("fila.pdf", l.In("P/elo-fila.pdf"));
                             },
                             L({"P/ok.pdf"}),
                             {}},
                    WalkCase{"BrokenLinksAndLoopsOfLinksAreSkippedInSilence",
                             [](const Layout& l) {
                                 MakeLink("nao-existe.pdf", l.In("quebrado.pdf"));
                                 // Points outside, but at nothing. Without a target there is no
                                 // file that was left out, so no notice comes.
                                 MakeLink(l.Out("fora/nao-existe"), l.In("quebrado-fora"));
                                 // The two links point at each other, so following either one ends
                                 // in an error from the system instead of a file.
                                 MakeLink("b.pdf", l.In("a.pdf"));
                                 MakeLink("a.pdf", l.In("b.pdf"));
                             },
                             {},
                             {}},
                    WalkCase{"LinksToFilesInsideAreFollowedByAnyRoad",
                             [](const Layout& l) {
                                 MakeFolder(l.In("P"));
                                 MakeFolder(l.In("Q"));
                                 MakeFile(l.In("P/real.pdf"));
                                 MakeLink("../P/real.pdf", l.In("Q/relativo.pdf"));
                                 MakeLink(l.In("P/real.pdf"), l.In("Q/absoluto.pdf"));
                                 // Through a link outside, and through a folder link, back inside.
                                 MakeLink(l.In("P/real.pdf"), l.Out("fora/volta.pdf"));
                                 // Leads out to fora/volta.pdf, which leads back to P/real.pdf.
                                 // What counts is where the chain ends, not the places it passes.
                                 MakeLink("../../fora/volta.pdf", l.In("Q/cadeia.pdf"));
                                 MakeLink(l.In("P"), l.Out("fora/pasta"));
                                 // Here the detour is in the middle of the path: fora/pasta is a
                                 // link to P, so the file is inside after all.
                                 MakeLink(l.Out("fora/pasta/real.pdf"), l.In("Q/via-pasta.pdf"));
                             },
                             L({"P/real.pdf", "Q/absoluto.pdf", "Q/cadeia.pdf", "Q/relativo.pdf",
                                "Q/via-pasta.pdf"}),
                             {}},
                    WalkCase{"LinksToFilesOutsideAreNamed",
                             [](const Layout& l) {
                                 MakeFolder(l.In("Q"));
                                 MakeLink(l.Out("fora/segredo.pdf"), l.In("Q/absoluto.pdf"));
                                 MakeLink("../../fora/segredo.pdf", l.In("Q/relativo.pdf"));
                                 // The path of m2 begins with the text of the path of m. A
                                 // comparison of plain prefixes without the slash would take this
                                 // neighbour for a part of the tree.
                                 MakeLink(l.Out("m2/vizinho.pdf"), l.In("Q/vizinho.pdf"));
                                 MakeLink("/etc/passwd", l.In("senhas.pdf"));
                                 // A link inside that leads on to one outside.
                                 MakeLink("absoluto.pdf", l.In("Q/ponte.pdf"));
                             },
                             {},
                             L({"fora Q/absoluto.pdf", "fora Q/ponte.pdf", "fora Q/relativo.pdf",
                                "fora Q/vizinho.pdf", "fora senhas.pdf"})},
                    WalkCase{"FolderLinksInsideAreWalkedOnceThoseOutsideNamed",
                             [](const Layout& l) {
                                 MakeFolder(l.In("P"));
                                 MakeFile(l.In("P/x.pdf"));
                                 // P and atalho are the same folder, so x.pdf must be reported
                                 // once, under whichever name is met first.
                                 MakeLink("P", l.In("atalho"));
                                 // This link and raiz both lead back to the root. Following them
                                 // again would never end, and as they stay inside, they earn no
                                 // notice.
                                 MakeLink("..", l.In("P/volta"));
                                 MakeLink(l.In(""), l.In("P/raiz"));
                                 MakeLink(l.Out("fora"), l.In("fora"));
                                 MakeLink("../../m2", l.In("P/vizinho"));
                                 // The file system root contains the tree but isn't within it, so
                                 // this link counts as leaving.
                                 MakeLink("/", l.In("P/tudo"));
                             },
                             L({"P/x.pdf|atalho/x.pdf"}),
                             L({"fora P/tudo|fora atalho/tudo",
                                "fora P/vizinho|fora atalho/vizinho", "fora fora"})},
                    WalkCase{"TheRootItselfMayBeALink",
                             [](const Layout& l) {
                                 MakeFolder(l.In("P"));
                                 MakeFile(l.In("P/x.pdf"));
                                 MakeLink(l.In("P/x.pdf"), l.In("y.pdf"));
                                 // The walk starts at elo while the link y.pdf names its target
                                 // through m. Inside and outside must be judged by the real place
                                 // of the root, or y.pdf would look like a link that leaves.
                                 MakeLink("m", l.Out("elo"));
                             },
                             L({"P/x.pdf", "y.pdf"}),
                             {},
                             "elo"},
                    WalkCase{"NamesThatAreNotUtf8SurviveTheWalk",
                             [](const Layout& l) {
                                 // The single bytes e3 and e9 are not valid UTF-8 here. Each is
                                 // expected back as the character DC00 plus the byte, so e3 gives
                                 // DCE3, while the valid pair c3 a3 in the other file decodes to a
                                 // plain ã.
                                 MakeFolder(l.In("Balc\xe3o"));
                                 MakeFile(l.In("Balc\xe3o/r\xe9sum\xe9.pdf"));
                                 MakeFile(l.In("Balc\xc3\xa3o.pdf"));
                             },
                             QStringList{QStringLiteral("Balc") + QChar(0xDCE3) +
                                             QStringLiteral("o/r") + QChar(0xDCE9) +
                                             QStringLiteral("sum") + QChar(0xDCE9) +
                                             QStringLiteral(".pdf"),
                                         QStringLiteral("Balcão.pdf")},
                             {}}),
    [](const testing::TestParamInfo<WalkCase>& info) { return std::string(info.param.label); });

TEST(DirectoryWalker, NamesAFolderItCannotList) {
    // Mode bits don't keep root from listing a folder, so the notice would not come.
    if (::geteuid() == 0)
        GTEST_SKIP() << "root lists every folder";
    TempDir dir;
    dir.write(QStringLiteral("Fechada/x.pdf"), "x");
    dir.write(QStringLiteral("Aberta/y.pdf"), "y");
    const QByteArray closed = NativePath(dir.filePath(QStringLiteral("Fechada")));
    // Mode 0 forbids listing. It is set back right after the walk, before any check, so that the
    // scratch folder can be removed.
    ASSERT_EQ(::chmod(closed.constData(), 0), 0);
    Recorder recorder(dir.path());
    WalkDirectoryTree(dir.path(), recorder, PathStyle::Posix);
    ::chmod(closed.constData(), 0755);
    EXPECT_EQ(recorder.files, L({"Aberta/y.pdf"}));
    EXPECT_EQ(recorder.notices, L({"ilegivel Fechada"}));
}

// Makes a chain of nested folders by relative opens, so that it may go beyond the path limit.
void MakeChain(const QByteArray& root, const QByteArray& name, int depth,
               const std::function<void(int fd, int level)>& atLevel) {
    // fd stands for the folder reached so far. Each round makes one child relative to it, opens
    // the child and closes the parent, so no call sees more than one name and a single descriptor
    // stays open.
    int fd = ::open(root.constData(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    for (int level = 1; level <= depth; ++level) {
        ASSERT_EQ(::mkdirat(fd, name.constData(), 0755), 0) << level;
        const int next = ::openat(fd, name.constData(), O_RDONLY | O_DIRECTORY);
        ::close(fd);
        ASSERT_GE(next, 0) << level;
        fd = next;
        // Level 1 is the first folder below root. The descriptor is lent for the call: the next
        // round closes it, so the callback must neither close nor keep it.
        atLevel(fd, level);
    }
    ::close(fd);
}

void MakeFileAt(int fd, const char* name) {
    const int file = ::openat(fd, name, O_WRONLY | O_CREAT | O_EXCL, 0644);
    ASSERT_GE(file, 0) << name;
    ::close(file);
}

TEST(DirectoryWalker, WalksAChainOfThreeThousandFoldersWithFewDescriptors) {
    NativeTempDir dir;
    const QByteArray root = NativePath(dir.path());
    // The absolute path of the folder that holds the scratch folder, used as the target of a link
    // that leaves the tree.
    const QByteArray outside = NativePath(dir.filePath(QStringLiteral("../")));
    MakeChain(root, "d", 3000, [&](int fd, int level) {
        // Level 150 gets a side folder e with one file, which the link made at level 100 also
        // leads to.
        if (level == 150) {
            ASSERT_EQ(::mkdirat(fd, "e", 0755), 0);
            const int e = ::openat(fd, "e", O_RDONLY | O_DIRECTORY);
            MakeFileAt(e, "e.pdf");
            ::close(e);
        }
        if (level == 100) {
            // Leads 50 levels down, to be walked from here or from there, once.
            QByteArray target = "d";
            // The first d leads to level 101 and the 49 added here lead on to level 150, where e
            // lies.
            for (int i = 101; i < 150; ++i)
                target += "/d";
            ASSERT_EQ(::symlinkat(target + "/e", fd, "lado"), 0);
        }
        if (level == 3000) {
            MakeFileAt(fd, "f.pdf");
            // Climbs three levels to a folder that is already part of the walk, so it must be
            // neither walked again nor named.
            ASSERT_EQ(::symlinkat("../../..", fd, "sobe"), 0);
            // The one link here that leaves the tree, and so the source of the single notice
            // expected.
            ASSERT_EQ(::symlinkat(outside.constData(), fd, "sai"), 0);
        }
    });
    if (HasFatalFailure())
        return;

    int most = 0;
    struct : Recorder {
        using Recorder::Recorder;
        // Points to a counter outside the recorder, which holds the highest number of open
        // descriptors seen during the walk.
        int* most = nullptr;
        void Folder(const QString& folderPath) override {
            Recorder::Folder(folderPath);
            // Counting opens a folder and reads it through, so it is done at every 50th folder: 60
            // times for 3002 folders.
            if (folders.size() % 50 == 0)
                *most = std::max(*most, OpenDescriptors());
        }
    } recorder(dir.path());
    recorder.most = &most;
    const int descriptors = OpenDescriptors();
    WalkDirectoryTree(dir.path(), recorder, PathStyle::Posix);
    EXPECT_EQ(OpenDescriptors(), descriptors);
    // The chain is 3000 deep, so a walker that kept one descriptor open for each level would go
    // far beyond this margin.
    EXPECT_LT(most, descriptors + 80);

    // One d to start with and 2999 added make 3000 levels. The same counting gives 100 for viaLink
    // and 150 for e.
    QString deepest = QStringLiteral("d");
    for (int i = 2; i <= 3000; ++i)
        deepest += QStringLiteral("/d");
    QString viaLink = QStringLiteral("d");
    for (int i = 2; i <= 100; ++i)
        viaLink += QStringLiteral("/d");
    QString e = viaLink;
    for (int i = 101; i <= 150; ++i)
        e += QStringLiteral("/d");
    recorder.files.sort();
    ASSERT_EQ(recorder.files.size(), 2);
    // The file in e is reported once, by its direct path or through lado, depending on which the
    // walk takes first.
    EXPECT_TRUE(recorder.files.contains(e + QStringLiteral("/e/e.pdf")) ||
                recorder.files.contains(viaLink + QStringLiteral("/lado/e.pdf")));
    EXPECT_TRUE(recorder.files.contains(deepest + QStringLiteral("/f.pdf")));
    // The root, the 3000 folders of the chain and e, which is counted once although two roads lead
    // to it.
    EXPECT_EQ(recorder.folders.size(), 3002);
    EXPECT_EQ(recorder.notices,
              QStringList(QStringLiteral("fora ") + deepest + QStringLiteral("/sai")));
}

TEST(DirectoryWalker, ReachesFoldersBeyondThePathLimit) {
    NativeTempDir dir;
    // With its slash each level takes 201 bytes, so 30 levels make about 6030, more than the 4096
    // that Linux allows in one path.
    const QByteArray name(200, 'n');
    const QByteArray outside = NativePath(dir.filePath(QStringLiteral("../")));
    MakeChain(NativePath(dir.path()), name, 30, [&](int fd, int level) {
        if (level == 30) {
            MakeFileAt(fd, "fundo.pdf");
            // Climbs back up the chain without leaving the tree, so it adds neither a folder nor a
            // notice to what is expected.
            ASSERT_EQ(::symlinkat("../../../../../../../../../../../../../../../../../../../../"
                                  "../../../../../../../../../..",
                                  fd, "sobe"),
                      0);
            // Its full path is too long for a system call, so the link can be followed only from
            // its own folder. It must still be reported as a file.
            ASSERT_EQ(::symlinkat("fundo.pdf", fd, "elo.pdf"), 0);
            ASSERT_EQ(::symlinkat(outside.constData(), fd, "sai"), 0);
        }
    });
    if (HasFatalFailure())
        return;
    Recorder recorder(dir.path());
    WalkDirectoryTree(dir.path(), recorder, PathStyle::Posix);
    QString deepest = QString::fromLatin1(name);
    for (int i = 2; i <= 30; ++i)
        deepest += u'/' + QString::fromLatin1(name);
    // Makes sure that the test does what it is for: if the path fitted the limit, the checks below
    // would prove nothing about long paths.
    ASSERT_GT(NativePath(dir.filePath(deepest)).size(), PATH_MAX);
    recorder.files.sort();
    EXPECT_EQ(recorder.files, QStringList({deepest + QStringLiteral("/elo.pdf"),
                                           deepest + QStringLiteral("/fundo.pdf")}));
    EXPECT_EQ(recorder.notices,
              QStringList(QStringLiteral("fora ") + deepest + QStringLiteral("/sai")));
    // The root and 30 levels; the link that climbs up brings no folder a second time.
    EXPECT_EQ(recorder.folders.size(), 31);
}

TEST(DirectoryWalker, GoesDepthFirstAndStopsWhenAsked) {
    TempDir dir;
    dir.write(QStringLiteral("a/x/1.pdf"), "x");
    dir.write(QStringLiteral("a/x/y/2.pdf"), "x");
    dir.write(QStringLiteral("b/3.pdf"), "x");
    dir.write(QStringLiteral("0.pdf"), "x");
    Recorder recorder(dir.path());
    WalkDirectoryTree(dir.path(), recorder, PathStyle::Posix);
    // The root, a, a/x, a/x/y and b.
    ASSERT_EQ(recorder.folders.size(), 5);
    // The files of a folder are reported before the walk goes down into its subfolders.
    EXPECT_EQ(recorder.files.value(0), QStringLiteral("0.pdf"));
    // Each subtree is finished before its sibling starts.
    const qsizetype a = recorder.folders.indexOf(QStringLiteral("a"));
    // Whether a or b comes first depends on the listing, so the check starts at the place where a
    // was found.
    EXPECT_EQ(recorder.folders.mid(a, 3), L({"a", "a/x", "a/x/y"}));

    std::stop_source stop;
    struct : Recorder {
        using Recorder::Recorder;
        std::stop_source* stop = nullptr;
        void Folder(const QString& folderPath) override {
            Recorder::Folder(folderPath);
            // Asks for the stop while the root is being reported, the earliest moment a visitor
            // can do so.
            stop->request_stop();
        }
    } stopping(dir.path());
    stopping.stop = &stop;
    WalkDirectoryTree(dir.path(), stopping, PathStyle::Posix, stop.get_token());
    EXPECT_EQ(stopping.folders, L({"."}));
    // The folder already begun is finished, so its file is still reported, but no subfolder is
    // entered after the request.
    EXPECT_EQ(stopping.files, L({"0.pdf"}));
}

TEST(DirectoryWalker, MissingOrNonFolderRootReportsNothing) {
    TempDir dir;
    const QString file = dir.write(QStringLiteral("arquivo.pdf"), "x");
    // A path that doesn't exist, a regular file and an empty text. In all three the walk must end
    // without a report, not even a notice.
    for (const QString& root : {dir.filePath(QStringLiteral("sumiu")), file, QString()}) {
        Recorder recorder(root);
        WalkDirectoryTree(root, recorder, PathStyle::Posix);
        EXPECT_TRUE(recorder.folders.isEmpty() && recorder.files.isEmpty() &&
                    recorder.notices.isEmpty())
            << root.toStdString();
    }
}

} // namespace
#endif
