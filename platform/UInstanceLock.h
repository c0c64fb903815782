#pragma once

#include <QString>
#include <QtGlobal>

#include <memory>

// A lock that the system lets go of when the process ends, however it ends. POSIX: flock on a
// lock file (kept there afterwards: removing it while held would let a second lock be taken);
// Windows: a mutex of the session, named after the key.
class TInstanceLock {
public:
    enum class State { Taken, Held, Unavailable };

    TInstanceLock();
    ~TInstanceLock();
    TInstanceLock(const TInstanceLock&) = delete;
    TInstanceLock& operator=(const TInstanceLock&) = delete;

    // Taken: now this lock's; Held: another holder has it; Unavailable: no lock can be had here.
    State Take(const QString& key, const QString& lockFileName);
    void Release();

private:
    struct THeld;
    std::unique_ptr<THeld> m_held;
};

// Who runs the program, from the system rather than from the environment, which a service or a
// script may leave without USER. On Windows the session, as pipe names are shared by the machine.
QString UserIdentity();

// Local socket names that vanish with their owner, so that a name in use always means a live
// program: Linux's abstract names and Windows' pipes. Elsewhere a socket is a file in a folder.
bool LocalNamesEndWithOwner();
// Whether the names are abstract (no file at all, nothing to make or to leave behind).
bool LocalNamesAreAbstract();

// Whether the peer on a connected local socket runs as this user. Linux's abstract names are
// open to every user of the machine; elsewhere the socket's folder or the pipe admits only the
// user, and this is always true.
bool LocalPeerIsThisUser(qintptr socketDescriptor);
