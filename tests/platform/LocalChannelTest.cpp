/*
 * Runs the local channel's folder choice, dead socket removal and listener against real socket
 * files, on Unix only. The checks mostly read the disk after each call, since what matters is
 * which file is left at a name. Listener objects are held in inner blocks where their end is part
 * of the test: the destructor runs at the closing brace, and the next line sees what it left
 * behind.
 */
#include "platform/ULocalChannel.h"
#include "tests/support/TempDir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#ifdef Q_OS_UNIX
#include <asio/io_context.hpp>
#include <asio/local/stream_protocol.hpp>

#include <unistd.h>

namespace {

// A failed ASSERT_TRUE returns from this helper only: the failure is recorded, but the calling
// test runs on. The three owner bits set below amount to mode 0700.
void MakePrivate(const QString& folder) {
    ASSERT_TRUE(QDir().mkpath(folder));
    ASSERT_TRUE(
        QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
}

// From the user id, whatever the environment says: the program and --status, started from
// different environments, look in the same places.
TEST(LocalSocketFolders, AreTheUsersRuntimeFolderThenItsOwnInTmpWhateverTheEnvironment) {
    const TempDir dir;
    const QString runtime = dir.filePath(QStringLiteral("run"));
    MakePrivate(runtime);
    const QString fallback = QStringLiteral("/tmp/zorvo-client-%1").arg(::geteuid());
    const QString systemRuntime = QStringLiteral("/run/user/%1").arg(::geteuid());
    // The expected list depends on the machine: for user id 1000 it is /run/user/1000 and then
    // /tmp/zorvo-client-1000, or just the second where PrivateFolderProblem has something to say
    // about the first.
    const QStringList expected = PrivateFolderProblem(systemRuntime, false).isEmpty()
                                     ? QStringList{systemRuntime, fallback}
                                     : QStringList{fallback};

    const QByteArray saved = qgetenv("XDG_RUNTIME_DIR");
    // qgetenv gives an empty array both for an unset variable and for an empty one, so this flag
    // is needed to put the environment back exactly.
    const bool wasSet = qEnvironmentVariableIsSet("XDG_RUNTIME_DIR");
    // The first value is a real folder with private permissions, so it is not passed over for
    // being unusable; the null string stands for an unset variable.
    for (const QString& value : {runtime, QString()}) {
        if (value.isEmpty())
            qunsetenv("XDG_RUNTIME_DIR");
        else
            qputenv("XDG_RUNTIME_DIR", QFile::encodeName(value));
        EXPECT_EQ(LocalSocketFolders(), expected);
    }
    if (wasSet)
        qputenv("XDG_RUNTIME_DIR", saved);
    else
        qunsetenv("XDG_RUNTIME_DIR");
}

// Only a socket file that nobody answers is removed; a live one, or anything else, stays.
TEST(RemoveDeadSocket, RemovesOnlyADeadProgramsSocket) {
    const TempDir dir;
    const QString dead = dir.filePath(QStringLiteral("morto.socket"));
    {
        // Binding creates the socket file, and closing the acceptor at the end of the block does
        // not unlink it. That leaves the file of a program that died.
        asio::io_context io;
        asio::local::stream_protocol::acceptor acceptor(
            io, asio::local::stream_protocol::endpoint(dead.toStdString()));
    }
    ASSERT_TRUE(QFileInfo(dead).exists());
    EXPECT_TRUE(RemoveDeadSocket(dead));
    EXPECT_FALSE(QFileInfo(dead).exists());
    // With no file at the name the answer is still true: the result tells whether the name is
    // free, not whether something was removed.
    EXPECT_TRUE(RemoveDeadSocket(dead));

    TLocalListener live;
    const QString liveName = dir.filePath(QStringLiteral("vivo.socket"));
    ASSERT_EQ(live.Listen(liveName, {}), TLocalListener::TResult::Listening);
    EXPECT_FALSE(RemoveDeadSocket(liveName));
    EXPECT_TRUE(QFileInfo(liveName).exists());

    // An ordinary file is refused even though its name ends in .socket, and its content must
    // survive.
    const QString file = dir.write(QStringLiteral("arquivo.socket"), "x");
    EXPECT_FALSE(RemoveDeadSocket(file));
    EXPECT_EQ(TempDir::read(file), "x");
}

// A listener never replaces what stands at its name, and at its end removes only its own file.
TEST(LocalListener, NeitherTakesNorRemovesAnotherFile) {
    const TempDir dir;
    const QString name = dir.filePath(QStringLiteral("canal.socket"));
    const QString taken = dir.write(QStringLiteral("canal.socket"), "outro");
    {
        TLocalListener listener;
        EXPECT_EQ(listener.Listen(name, {}), TLocalListener::TResult::NameInUse);
        EXPECT_FALSE(listener.StillInPlace());
    }
    EXPECT_EQ(TempDir::read(taken), "outro");
    ASSERT_TRUE(QFile::remove(taken));
    {
        TLocalListener listener;
        ASSERT_EQ(listener.Listen(name, {}), TLocalListener::TResult::Listening);
        EXPECT_TRUE(listener.StillInPlace());
        // A cleaner removes it and something else comes to the name.
        ASSERT_TRUE(QFile::remove(name));
        // The listener still holds its socket here, so the answer has to come from what is at the
        // name now.
        EXPECT_FALSE(listener.StillInPlace());
        dir.write(QStringLiteral("canal.socket"), "novo");
    }
    EXPECT_EQ(TempDir::read(name), "novo");
    {
        TLocalListener listener;
        // The "novo" file has to go first, or Listen would answer NameInUse as it did above.
        ASSERT_TRUE(QFile::remove(name));
        ASSERT_EQ(listener.Listen(name, {}), TLocalListener::TResult::Listening);
    }
    EXPECT_FALSE(QFileInfo(name).exists());
}

} // namespace
#endif
