/*
 * Carries text between the program and its console: arguments come in as QString, and output goes
 * out in the form its destination needs. On Windows a console receives UTF-16 directly while a
 * pipe or file receives UTF-8; elsewhere arguments and output go through the native path
 * conversions. Two queries tell callers whether standard error is a terminal and whether standard
 * output leads to the systemd journal.
 */
#include "platform/UConsole.h"

#include "platform/UNativePath.h"

#include <cstdio>

#ifdef Q_OS_WIN
#include <io.h>
#include <windows.h>

#include <shellapi.h> // after windows.h
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

#ifdef Q_OS_WIN
// A window program (no console of its own) answers in the console of the shell that started it;
// output already redirected to a pipe or file stays there.
void AttachToParentConsole() {
    // A static initialised by the lambda, so the attempt is made once per process, whether it
    // succeeds or not, and later writes skip it.
    static const bool attached = [] {
        const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
        if (out != nullptr && out != INVALID_HANDLE_VALUE && GetFileType(out) != FILE_TYPE_UNKNOWN)
            return false;
        if (!AttachConsole(ATTACH_PARENT_PROCESS))
            return false;
        FILE* ignored = nullptr;
        // Attaching does not redirect the C streams by itself; they are reopened on the console's
        // output.
        freopen_s(&ignored, "CONOUT$", "w", stdout);
        freopen_s(&ignored, "CONOUT$", "w", stderr);
        return true;
    }();
    (void)attached;
}

void Write(FILE* stream, DWORD handleId, const QString& text) {
    AttachToParentConsole();
    // Text still buffered in the C stream must leave first, because WriteConsoleW bypasses that
    // buffer and would overtake it.
    std::fflush(stream);
    const HANDLE handle = GetStdHandle(handleId);
    DWORD mode = 0;
    // GetConsoleMode succeeds only for a console handle, which is how a redirected stream is told
    // apart and sent to the byte path below.
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode)) {
        DWORD written = 0;
        WriteConsoleW(handle, reinterpret_cast<const wchar_t*>(text.utf16()),
                      static_cast<DWORD>(text.size()), &written, nullptr);
        return;
    }
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stream);
    std::fflush(stream);
}
#else
void Write(FILE* stream, const QString& text) {
    const QByteArray bytes = NativePath(text);
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stream);
    std::fflush(stream);
}
#endif

} // namespace

QStringList ProcessArguments(int argc, char* argv[]) {
    QStringList arguments;
#ifdef Q_OS_WIN
    // argv holds the ANSI code page's approximation; the wide command line holds the real text.
    Q_UNUSED(argc);
    Q_UNUSED(argv);
    int count = 0;
    // A failed split returns null and leaves the list empty, without even the program's name.
    if (LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count)) {
        for (int i = 0; i < count; ++i)
            arguments << QString::fromWCharArray(wide[i]);
        // The array and its strings are one block, freed by a single call after the strings have
        // been copied.
        LocalFree(wide);
    }
#else
    for (int i = 0; i < argc; ++i)
        arguments << PathFromNative(QByteArray(argv[i]));
#endif
    return arguments;
}

void WriteStandardOutput(const QString& text) {
#ifdef Q_OS_WIN
    Write(stdout, STD_OUTPUT_HANDLE, text);
#else
    Write(stdout, text);
#endif
}

void WriteStandardError(const QString& text) {
#ifdef Q_OS_WIN
    Write(stderr, STD_ERROR_HANDLE, text);
#else
    Write(stderr, text);
#endif
}

bool StandardErrorIsTerminal() {
#ifdef Q_OS_WIN
    return _isatty(_fileno(stderr)) != 0;
#else
    return isatty(STDERR_FILENO) != 0;
#endif
}

bool StandardOutputIsJournal() {
#ifdef Q_OS_WIN
    return false;
#else
    const QByteArray value = qgetenv("JOURNAL_STREAM");
    const qsizetype colon = value.indexOf(':');
    // Covers an unset variable (no colon, -1) and an empty device part (0).
    if (colon <= 0)
        return false;
    bool deviceOk = false;
    bool inodeOk = false;
    const qulonglong device = value.left(colon).toULongLong(&deviceOk);
    const qulonglong inode = value.mid(colon + 1).toULongLong(&inodeOk);
    // The variable alone is no proof, since child processes inherit it even when their output is
    // redirected. With 8:1234, standard output must really be the file with device 8 and inode
    // 1234.
    struct stat out {};
    return deviceOk && inodeOk && fstat(STDOUT_FILENO, &out) == 0 &&
           qulonglong(out.st_dev) == device && qulonglong(out.st_ino) == inode;
#endif
}
