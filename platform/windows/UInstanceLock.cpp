/*
 * A named kernel mutex marks a key as taken within one logon session for as long as its handle
 * stays open, so Release or the end of the process frees it.
 */
#include "platform/UInstanceLock.h"

#include <windows.h>

struct TInstanceLock::THeld {
    HANDLE mutex;
    ~THeld() { ::CloseHandle(mutex); }
};

TInstanceLock::TInstanceLock() = default;
TInstanceLock::~TInstanceLock() = default;

TInstanceLock::State TInstanceLock::Take(const QString& key, const QString&) {
    const std::wstring name = (QStringLiteral("Local\\") + key).toStdWString();
    const HANDLE mutex = ::CreateMutexW(nullptr, FALSE, name.c_str());
    if (!mutex)
        return State::Unavailable;
    // CreateMutexW also succeeds for a name that exists; only the last error tells the two apart.
    if (::GetLastError() == ERROR_ALREADY_EXISTS) {
        ::CloseHandle(mutex);
        return State::Held;
    }
    m_held.reset(new THeld{mutex});
    return State::Taken;
}

void TInstanceLock::Release() {
    m_held.reset();
}

QString UserIdentity() {
    DWORD session = 0;
    ::ProcessIdToSessionId(::GetCurrentProcessId(), &session);
    return QStringLiteral("session-%1").arg(session);
}
