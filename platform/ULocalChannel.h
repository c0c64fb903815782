#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <memory>

// The program's local channel (the single-instance "activate" and the status request) made so
// that no other user can take its name first or answer in its place. POSIX: a socket file in a
// folder that only the user can enter, every peer's credentials checked. Windows: a named pipe
// whose first instance this process makes, with a DACL for the admitted accounts only, and the
// process at the other end of every connection checked.

// Who may use the channel. POSIX admits the current user only.
struct TLocalAccess {
    // Windows: the security identifiers admitted ("S-1-5-32-544" for the local administrators),
    // as an account or an enabled group of the peer's token; empty admits the current user only.
    QStringList allowedSids;
};

// Whether names are socket files in a folder (POSIX) rather than pipes (Windows).
bool LocalNamesAreFiles();

// The folders where the socket file may be, the one a program listens in first: the user's
// runtime folder /run/user/<uid> when it is the user's and closed to others, then
// "zorvo-client-<uid>" in /tmp. Found from the user id, never from the environment, so that the
// program and --status find each other whatever their environment ($XDG_RUNTIME_DIR unset, or
// left by su or sudo); a program started before the runtime folder existed is in the second.
// Nothing is made here. One empty folder on Windows.
QStringList LocalSocketFolders();

// Why folder cannot hold the socket, in Portuguese; empty when it can: a folder (not a link)
// owned by this user that no other user may enter. With make, a missing folder is made first
// (mode 0700; its parent must exist).
QString PrivateFolderProblem(const QString& folder, bool make);

// The name a server listens on and a client connects to: folder/key.socket, or the pipe's name.
QString LocalChannelName(const QString& folder, const QString& key);

// Removes a socket file that nobody answers any longer (a dead program's); true when the name
// is free now. Anything but a socket is left alone. Always true on Windows.
bool RemoveDeadSocket(const QString& name);

// Which end a descriptor given to LocalPeerIsAllowed is.
enum class TLocalEnd { Server, Client };

// Whether the process at the other end of a connected socket or pipe is admitted by access.
// descriptor is QLocalSocket::socketDescriptor() (the pipe's handle on Windows); end is the side
// that holds it. Anything that cannot be told is refused.
bool LocalPeerIsAllowed(qintptr descriptor, TLocalEnd end, const TLocalAccess& access);

// The server's side: listens on a name that it made itself and that only the admitted users can
// reach. Each connection is handed over as a descriptor for QLocalSocket::setSocketDescriptor,
// which then owns it.
class TLocalListener : public QObject {
    Q_OBJECT
public:
    enum class TResult {
        Listening,
        // Someone holds the name already: a live program, a dead one's socket file or a stranger.
        NameInUse,
        Failed,
    };

    explicit TLocalListener(QObject* parent = nullptr);
    // Stops listening; a socket file is removed only while it is still the one this made.
    ~TLocalListener() override;

    TResult Listen(const QString& name, const TLocalAccess& access);
    // POSIX: whether the socket file this made is still at its name (a cleaner may remove it).
    bool StillInPlace() const;
    // Why the last Listen failed, in Portuguese.
    QString errorString() const { return m_error; }

Q_SIGNALS:
    void accepted(qintptr descriptor);

private:
    struct TState;
    std::unique_ptr<TState> m_state;
    QString m_error;
};
