// Names that the plain Win32 path cannot reach, though the file system holds them: made on a
// share's other side (here, under Wine, on the Linux side of the folder). Each is sent under its
// real name through a spelling that reaches it, or named once in the log.
#include "monitor/UFolderMonitor.h"
#include "tests/monitor/TickSettings.h"
#include "tests/support/RecordingAgent.h"
#include "tests/support/Wine.h"

#include <QDir>
#include <QMap>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include <windows.h>

namespace {

using namespace std::chrono_literals;

struct Reporter : IMonitorReporter {
    QStringList logs;
    QStringList errors;
    void DoLog(const QString& text) override { logs.append(text); }
    void ShowSendError(const QString& text) override { errors.append(text); }
    void ServerStateChanged(bool) override {}
};

struct Entry {
    // Its folder below the root ("" at the top) and its name, as the Linux side spells them.
    QString folder;
    QString name;
    // Only the Linux side can make it (a character no Windows name may hold).
    bool hostOnly;
    // The system reaches it by some spelling: it is sent and removed.
    bool reachable;
};

const Entry kEntries[] = {
    {"", "a*b.etq", true, true},
    {"", "a?b.etq", true, true},
    {"", "a<b.etq", true, true},
    {"", "a>b.etq", true, true},
    {"", "a|b.etq", true, true},
    {"", "a\"b.etq", true, true},
    // Its short name holds the backslash as well: no spelling reaches it.
    {"", "a\\b.etq", true, false},
    {"", "NUL.etq", false, true},
    {"", "CON.etq", false, true},
    {"", "aux.etq", false, true},
    {"", "lpt1.etq", false, true},
    {"", "com1.txt", false, true},
    {"", "prn.txt", false, true},
    {"pr*star", "f.etq", true, true},
    {"pr?q", "g.etq", true, true},
    // A monitored file's name ends in its extension: only a folder's may end in a dot or space.
    {"prdot.", "h.etq", false, true},
    {"prspace ", "j.etq", false, true},
    {"COM2", "i.etq", false, true},
};

QByteArray ContentOf(const Entry& entry) {
    return QStringLiteral("conteúdo de %1/%2\n").arg(entry.folder, entry.name).toUtf8();
}

std::string ShellQuoted(const QString& text) {
    std::string quoted = "'";
    for (const char c : text.toStdString()) {
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    return quoted + "'";
}

// Wine's name for a Windows path on the Linux side.
QString UnixPathOf(const QString& path) {
    using Convert = char* (*)(const wchar_t*);
    const auto convert = reinterpret_cast<Convert>(reinterpret_cast<void*>(
        ::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    if (!convert)
        return {};
    const std::wstring wide = QDir::toNativeSeparators(path).toStdWString();
    char* unixPath = convert(wide.c_str());
    if (!unixPath)
        return {};
    const QString result = QString::fromUtf8(unixPath);
    ::HeapFree(::GetProcessHeap(), 0, unixPath);
    return result;
}

// Runs a shell script on the Linux side (Wine starts Unix programs, though it gives no handle
// to wait on): the script makes `done` in `folder` last, which is waited for.
bool RunOnLinuxSide(const QString& folder, const std::string& script) {
    const QString scriptPath = QDir(folder).filePath(QStringLiteral("make.sh"));
    QFile file(scriptPath);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(QByteArray::fromStdString(script + "\ntouch done\n"));
    file.close();
    // Wine splits the command line by Windows' rules, double quotes and all.
    std::wstring command = QStringLiteral("sh \"%1\" \"%2\"")
                               .arg(UnixPathOf(scriptPath), UnixPathOf(folder))
                               .toStdWString();
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!::CreateProcessW(L"Z:\\bin\\sh", command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                          nullptr, &startup, &process))
        return false;
    if (process.hProcess)
        ::CloseHandle(process.hProcess);
    if (process.hThread)
        ::CloseHandle(process.hThread);
    const QString done = QDir(folder).filePath(QStringLiteral("done"));
    for (int wait = 0; wait < 200 && !QFile::exists(done); ++wait)
        std::this_thread::sleep_for(50ms);
    const bool made = QFile::remove(done);
    QFile::remove(scriptPath);
    return made;
}

// Windows itself makes the names it can hold through the extended-length form.
bool MakeThroughTheSystem(const QString& root, const Entry& entry) {
    std::wstring path = L"\\\\?\\" + QDir::toNativeSeparators(root).toStdWString();
    if (!entry.folder.isEmpty()) {
        path += L"\\" + entry.folder.toStdWString();
        if (!::CreateDirectoryW(path.c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS)
            return false;
    }
    path += L"\\" + entry.name.toStdWString();
    const HANDLE file = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    const QByteArray content = ContentOf(entry);
    DWORD written = 0;
    const bool ok =
        ::WriteFile(file, content.constData(), DWORD(content.size()), &written, nullptr) &&
        written == DWORD(content.size());
    ::CloseHandle(file);
    return ok;
}

// Every name below root, folders as "folder/" and files as "folder/name", through the
// extended-length form, which lists names as the file system holds them.
QStringList Listing(const QString& root, const QString& below = {}) {
    QStringList names;
    std::wstring folder = L"\\\\?\\" + QDir::toNativeSeparators(root).toStdWString();
    if (!below.isEmpty())
        folder += L"\\" + below.toStdWString();
    WIN32_FIND_DATAW data;
    const HANDLE find = ::FindFirstFileW((folder + L"\\*").c_str(), &data);
    if (find == INVALID_HANDLE_VALUE)
        return names;
    do {
        const QString name = QString::fromWCharArray(data.cFileName);
        if (name == u"." || name == u"..")
            continue;
        const QString path = below.isEmpty() ? name : below + u'/' + name;
        if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            names.append(path + u'/');
            names.append(Listing(root, path));
        } else {
            names.append(path);
        }
    } while (::FindNextFileW(find, &data));
    ::FindClose(find);
    names.sort();
    return names;
}

TEST(WindowsNames, EachNameIsSentUnderItsRealNameOrNamedOnceAndItsFileKept) {
    QTemporaryDir scratch;
    const QString root = scratch.filePath(QStringLiteral("monitorada"));
    ASSERT_TRUE(QDir().mkpath(root));
    QList<Entry> made;
    if (RunningUnderWine()) {
        std::string script = "cd \"$1\" || exit 1\n";
        for (const Entry& entry : kEntries) {
            const QString relative =
                entry.folder.isEmpty() ? entry.name : entry.folder + u'/' + entry.name;
            if (!entry.folder.isEmpty())
                script += "mkdir -p " + ShellQuoted(entry.folder) + "\n";
            script += "printf '%s' " + ShellQuoted(QString::fromUtf8(ContentOf(entry))) + " > " +
                      ShellQuoted(relative) + "\n";
            made.append(entry);
        }
        ASSERT_TRUE(RunOnLinuxSide(root, script)) << "the Linux side made no files";
    } else {
        for (const Entry& entry : kEntries) {
            if (entry.hostOnly)
                continue;
            ASSERT_TRUE(MakeThroughTheSystem(root, entry)) << entry.name.toStdString();
            made.append(entry);
        }
    }
    RecordingAgent agent;
    Reporter reporter;
    TFolderMonitor monitor(reporter);
    const TTickSettings settings = Settings(root, QStringLiteral(".etq,.txt"), agent.port());
    monitor.Tick(settings);
    monitor.Tick(settings);

    QMap<QByteArray, int> received;
    for (const auto& connection : agent.connections())
        ++received[connection.head];
    QStringList left = Listing(root);
    for (const Entry& entry : made) {
        const QString relative =
            entry.folder.isEmpty() ? entry.name : entry.folder + u'/' + entry.name;
        const QByteArray message =
            FileMessage(entry.name.toUtf8(), ContentOf(entry), entry.folder.toUtf8());
        if (entry.reachable) {
            EXPECT_EQ(received.value(message), 1) << relative.toStdString();
            EXPECT_FALSE(left.contains(relative)) << relative.toStdString() << " not removed";
        } else {
            EXPECT_EQ(received.value(message), 0) << relative.toStdString();
            EXPECT_TRUE(left.contains(relative)) << relative.toStdString();
            EXPECT_EQ(reporter.logs.filter(entry.name).size(), 1)
                << relative.toStdString() << "\n"
                << reporter.logs.join(u'\n').toStdString();
        }
    }
    EXPECT_EQ(agent.connections().size(), std::size_t(received.size())) << "a file sent twice";
    EXPECT_TRUE(reporter.errors.isEmpty()) << reporter.errors.join(u'\n').toStdString();
    if (RunningUnderWine())
        RunOnLinuxSide(scratch.path(), "rm -rf \"$1\"/monitorada");
}

} // namespace
