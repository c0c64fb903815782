/*
 * Carries text and bytes between the program and its standard streams. Text goes through Write,
 * which first tries once to attach to the parent's console, then sends UTF-16 to a console or
 * UTF-8 to a pipe or file. WriteStreamBytes and ReadStandardInput use C runtime descriptors
 * directly, past the buffers of the FILE streams.
 */
#include "platform/UConsole.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <shellapi.h> // after windows.h

namespace {

// A window program (no console of its own) answers in the console of the shell that started it;
// output already redirected to a pipe or file stays there.
void AttachToParentConsole() {
    // A static initialiser runs once, so both streams share one attempt, whatever its outcome.
    static const bool attached = [] {
        const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
        if (out != nullptr && out != INVALID_HANDLE_VALUE && GetFileType(out) != FILE_TYPE_UNKNOWN)
            return false;
        if (!AttachConsole(ATTACH_PARENT_PROCESS))
            return false;
        FILE* ignored = nullptr;
        freopen_s(&ignored, "CONOUT$", "w", stdout);
        freopen_s(&ignored, "CONOUT$", "w", stderr);
        return true;
    }();
    (void)attached;
}

void Write(FILE* stream, DWORD handleId, const QString& text) {
    AttachToParentConsole();
    // WriteConsoleW bypasses the stream, so text still buffered there must go out first to keep
    // its order.
    std::fflush(stream);
    const HANDLE handle = GetStdHandle(handleId);
    DWORD mode = 0;
    // GetConsoleMode succeeds only for a console, which makes it the test for a redirected stream.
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

} // namespace

QStringList ProcessArguments(int, char*[]) {
    // argv holds the ANSI code page's approximation; the wide command line holds the real text.
    QStringList arguments;
    int count = 0;
    if (LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count)) {
        for (int i = 0; i < count; ++i)
            arguments << QString::fromWCharArray(wide[i]);
        // The array and its strings are one block, so one call frees them all.
        LocalFree(wide);
    }
    return arguments;
}

void WriteStandardOutput(const QString& text) {
    Write(stdout, STD_OUTPUT_HANDLE, text);
}

void WriteStandardError(const QString& text) {
    Write(stderr, STD_ERROR_HANDLE, text);
}

// A write may take only part of the bytes, so the loop goes on from what is done. False can
// therefore follow a partial write; size 0 gives true without a call.
bool WriteStreamBytes(int fd, const char* bytes, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        const int written = ::_write(fd, bytes + done, unsigned(size - done));
        if (written <= 0)
            return false;
        done += std::size_t(written);
    }
    return true;
}

bool StandardErrorIsTerminal() {
    return _isatty(_fileno(stderr)) != 0;
}

bool StandardOutputIsJournal() {
    return false;
}

bool StandardInputIsOpen() {
    return _fileno(stdin) >= 0;
}

void SetStandardInputBinary() {
    // No CR LF translation, no end at Ctrl+Z.
    _setmode(_fileno(stdin), _O_BINARY);
}

// Returns the bytes read, 0 at the end of input, or -1 with error set; error is untouched
// otherwise. _read takes at most INT_MAX, so a request for 3000000000 bytes asks for 2147483647,
// and a negative size asks for 0.
qint64 ReadStandardInput(char* data, qint64 size, QString& error) {
    const int got = ::_read(_fileno(stdin), data, unsigned(std::clamp<qint64>(size, 0, INT_MAX)));
    if (got < 0)
        error = QString::fromLocal8Bit(std::strerror(errno));
    return got;
}
