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
