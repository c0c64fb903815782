#pragma once

// Small pieces every Windows file of platform/ needs: paths in the system's own form and
// handles that close themselves.

#ifndef _WIN32_WINNT
#define _WIN32_WINNT 0x0A00
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif

#include <QDir>
#include <QString>
#include <QStringView>

#include <string>

#include <windows.h>

inline std::wstring Wide(QStringView text) {
    return std::wstring(reinterpret_cast<const wchar_t*>(text.utf16()), size_t(text.size()));
}

// The path with the system's separators, as the wide-character calls take it.
inline std::wstring WidePath(const QString& path) {
    return Wide(QDir::toNativeSeparators(path));
}

class THandle {
public:
    explicit THandle(HANDLE h = INVALID_HANDLE_VALUE) : m_h(h) {}
    THandle(THandle&& other) noexcept : m_h(other.release()) {}
    THandle& operator=(THandle&& other) noexcept {
        reset(other.release());
        return *this;
    }
    THandle(const THandle&) = delete;
    THandle& operator=(const THandle&) = delete;
    ~THandle() { reset(); }
    HANDLE get() const { return m_h; }
    explicit operator bool() const { return m_h != INVALID_HANDLE_VALUE; }
    HANDLE release() {
        const HANDLE h = m_h;
        m_h = INVALID_HANDLE_VALUE;
        return h;
    }
    void reset(HANDLE h = INVALID_HANDLE_VALUE) {
        if (m_h != INVALID_HANDLE_VALUE)
            ::CloseHandle(m_h);
        m_h = h;
    }

private:
    HANDLE m_h;
};

// Names the plain Win32 path cannot reach, though the file system holds them (made on a share's
// other side, or on Linux under Wine): reserved device names (NUL, CON, AUX, PRN, COM1-9,
// LPT1-9, with any extension) and names ending in a dot or a space reach through the
// extended-length form (\\?\), which takes every name as it is; names holding * ? < > | " reach
// through their short name where the file system gives one.

// A character that no Win32 path may hold in a name.
bool IsForbiddenInName(QChar c);
// Whether the name reaches only through its short name (or not at all).
bool NeedsShortName(QStringView name);
// A short name of the folder's entry `name` (an extended-length path) that the system can open,
// or empty when it has none.
std::wstring UsableShortName(const std::wstring& folder, QStringView name);
// The spelling of path that reaches its file: the plain path when it needs nothing else, the
// extended-length form with short names where some part does, empty when no spelling does.
std::wstring SystemPath(const QString& path);
// Whether SystemPath is something other than the plain path.
bool NeedsOtherSpelling(const QString& path);
