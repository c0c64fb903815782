/*
 * Serves named pipes to chosen accounts and checks who is at the other end. The admitted SIDs are
 * used twice: as the access list of each pipe a listener creates, and to judge the token of the
 * process behind a connected pipe. Listen creates a few waiting instances, whose events bring each
 * arrival back through the Qt event loop. An arrival puts a new instance in its place and hands
 * the connected pipe out through accepted.
 */
#include "platform/ULocalChannel.h"

#include <QWinEventNotifier>

#include <array>
#include <vector>

#include <windows.h>

#include <sddl.h>

namespace {

const QString kPipePrefix = QStringLiteral("\\\\.\\pipe\\");

QString SystemError(DWORD error) {
    return QStringLiteral("erro %1").arg(error);
}

// A token's user and groups, read once.
struct TTokenSids {
    // Raw buffers as the system fills them. The SID pointers inside lead into the same buffer, so
    // a SID taken from here lives only as long as the vector's storage.
    std::vector<char> user;
    std::vector<char> groups;
};

// The first call only reports the size needed and the second fills the buffer. An empty result
// means that a step failed.
std::vector<char> TokenInformation(HANDLE token, TOKEN_INFORMATION_CLASS what) {
    DWORD size = 0;
    ::GetTokenInformation(token, what, nullptr, 0, &size);
    std::vector<char> buffer(size);
    if (size == 0 || !::GetTokenInformation(token, what, buffer.data(), size, &size))
        buffer.clear();
    return buffer;
}

bool ReadToken(HANDLE process, TTokenSids& sids) {
    HANDLE token = nullptr;
    if (!::OpenProcessToken(process, TOKEN_QUERY, &token))
        return false;
    sids.user = TokenInformation(token, TokenUser);
    sids.groups = TokenInformation(token, TokenGroups);
    ::CloseHandle(token);
    // The user is required, as UserSid reads that buffer. Without groups a peer can still match by
    // its user.
    return !sids.user.empty();
}

PSID UserSid(const TTokenSids& sids) {
    return reinterpret_cast<const TOKEN_USER*>(sids.user.data())->User.Sid;
}

// The admitted SIDs as binary SIDs: the list given, or this process's user.
class TAdmitted {
public:
    // A given list replaces the default user. Texts that do not parse as SIDs are dropped; if
    // nothing is left, or the process's own token cannot be read, the set is empty and admits
    // nobody.
    explicit TAdmitted(const TLocalAccess& access) {
        if (access.allowedSids.isEmpty()) {
            if (ReadToken(::GetCurrentProcess(), m_self))
                m_sids.push_back(UserSid(m_self));
            return;
        }
        for (const QString& text : access.allowedSids) {
            PSID sid = nullptr;
            if (::ConvertStringSidToSidW(reinterpret_cast<LPCWSTR>(text.utf16()), &sid))
                m_converted.push_back(sid);
        }
        m_sids = m_converted;
    }
    ~TAdmitted() {
        for (PSID sid : m_converted)
            ::LocalFree(sid);
    }
    TAdmitted(const TAdmitted&) = delete;
    TAdmitted& operator=(const TAdmitted&) = delete;

    const std::vector<PSID>& sids() const { return m_sids; }

    bool Admits(const TTokenSids& peer) const {
        for (PSID sid : m_sids) {
            if (::EqualSid(sid, UserSid(peer)))
                return true;
            if (peer.groups.empty())
                continue;
            const auto* groups = reinterpret_cast<const TOKEN_GROUPS*>(peer.groups.data());
            for (DWORD i = 0; i < groups->GroupCount; ++i) {
                // A group that UAC keeps for denying only admits nobody.
                if ((groups->Groups[i].Attributes & SE_GROUP_ENABLED) &&
                    ::EqualSid(sid, groups->Groups[i].Sid))
                    return true;
            }
        }
        return false;
    }

private:
    TTokenSids m_self;
    // Owned here and freed with LocalFree, so a copy would free them twice. m_sids only borrows,
    // from these or from m_self.
    std::vector<PSID> m_converted;
    std::vector<PSID> m_sids;
};

// A security descriptor whose DACL lets the admitted SIDs in and nobody else.
class TPipeSecurity {
public:
    explicit TPipeSecurity(const TLocalAccess& access) : m_admitted(access) {
        // Room for the ACL header and one entry per SID. ACCESS_ALLOWED_ACE ends in a DWORD where
        // the SID begins, so that DWORD is taken off: one 28-byte SID needs 8 + (12 - 4) + 28 = 44
        // bytes. The size is then rounded up to a multiple of 4.
        DWORD size = sizeof(ACL);
        for (PSID sid : m_admitted.sids())
            size += sizeof(ACCESS_ALLOWED_ACE) - sizeof(DWORD) + ::GetLengthSid(sid);
        m_acl.resize((size + sizeof(DWORD) - 1) & ~DWORD(sizeof(DWORD) - 1));
        auto* acl = reinterpret_cast<PACL>(m_acl.data());
        // Each step runs only if those before it worked. With no SID at all this is false from the
        // start, and Listen refuses to create a pipe.
        m_valid = !m_admitted.sids().empty() &&
                  ::InitializeAcl(acl, DWORD(m_acl.size()), ACL_REVISION) &&
                  ::InitializeSecurityDescriptor(&m_descriptor, SECURITY_DESCRIPTOR_REVISION);
        for (PSID sid : m_admitted.sids())
            m_valid = m_valid && ::AddAccessAllowedAce(acl, ACL_REVISION, FILE_ALL_ACCESS, sid);
        m_valid = m_valid && ::SetSecurityDescriptorDacl(&m_descriptor, TRUE, acl, FALSE);
        m_attributes.nLength = sizeof m_attributes;
        m_attributes.lpSecurityDescriptor = &m_descriptor;
        m_attributes.bInheritHandle = FALSE;
    }
    bool valid() const { return m_valid; }
    SECURITY_ATTRIBUTES* attributes() { return &m_attributes; }

private:
    TAdmitted m_admitted;
    // The descriptor points at this buffer and m_attributes at the descriptor, so the object must
    // stay where it was built; the non-copyable m_admitted rules out copies and moves.
    std::vector<char> m_acl;
    SECURITY_DESCRIPTOR m_descriptor{};
    SECURITY_ATTRIBUTES m_attributes{};
    bool m_valid = false;
};

} // namespace

bool LocalNamesAreFiles() {
    return false;
}

QStringList LocalSocketFolders() {
    return {QString()};
}

QString PrivateFolderProblem(const QString&, bool) {
    return QString();
}

QString LocalChannelName(const QString&, const QString& key) {
    return kPipePrefix + key;
}

bool RemoveDeadSocket(const QString&) {
    // A pipe ends with the last handle to it: nothing is left behind.
    return true;
}

// end is the caller's own end: a client asks for the server's process, a server for the client's.
// A step that fails answers false.
bool LocalPeerIsAllowed(qintptr descriptor, TLocalEnd end, const TLocalAccess& access) {
    const HANDLE pipe = reinterpret_cast<HANDLE>(descriptor);
    ULONG processId = 0;
    const bool known = end == TLocalEnd::Client ? ::GetNamedPipeServerProcessId(pipe, &processId)
                                                : ::GetNamedPipeClientProcessId(pipe, &processId);
    if (!known)
        return false;
    const HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId);
    if (!process)
        return false;
    TTokenSids peer;
    const bool read = ReadToken(process, peer);
    ::CloseHandle(process);
    return read && TAdmitted(access).Admits(peer);
}

struct TLocalListener::TState {
    // A few instances wait at once, so that a client rarely finds them all busy.
    static constexpr int kWaiting = 4;

    // The system writes to overlapped while a connect is pending, so instances sit behind
    // unique_ptr and keep their address.
    struct TInstance {
        HANDLE pipe = INVALID_HANDLE_VALUE;
        OVERLAPPED overlapped{};
        std::unique_ptr<QWinEventNotifier> notifier;
        ~TInstance() {
            // The notifier goes first, so that it no longer watches the event when that handle is
            // closed below.
            notifier.reset();
            if (pipe != INVALID_HANDLE_VALUE) {
                ::CancelIoEx(pipe, &overlapped);
                ::CloseHandle(pipe);
            }
            if (overlapped.hEvent)
                ::CloseHandle(overlapped.hEvent);
        }
    };

    TLocalListener* owner;
    std::wstring name;
    TPipeSecurity security;
    std::array<std::unique_ptr<TInstance>, kWaiting> instances;

    TState(TLocalListener* listener, const QString& pipeName, const TLocalAccess& access)
        : owner(listener), name(pipeName.toStdWString()), security(access) {}

    // A new instance; the first one fails where the name exists already, whoever made it.
    HANDLE Create(bool first, DWORD& error) {
        // Only the first instance carries FILE_FLAG_FIRST_PIPE_INSTANCE; on a later one it would
        // fail, because our own earlier instance already has the name.
        const HANDLE pipe = ::CreateNamedPipeW(
            name.c_str(),
            PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | (first ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0),
            PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
            PIPE_UNLIMITED_INSTANCES, 0, 0, 3000, security.attributes());
        error = pipe == INVALID_HANDLE_VALUE ? ::GetLastError() : ERROR_SUCCESS;
        return pipe;
    }

    // The event and notifier are made on the first call and kept for each pipe that later takes
    // this place. A connect that is already complete signals the event by hand, so it goes through
    // Arrived like a pending one.
    void Wait(int index) {
        TInstance& instance = *instances[size_t(index)];
        if (!instance.overlapped.hEvent) {
            instance.overlapped.hEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
            instance.notifier = std::make_unique<QWinEventNotifier>(instance.overlapped.hEvent);
            QObject::connect(instance.notifier.get(), &QWinEventNotifier::activated, owner,
                             [this, index] { Arrived(index); });
        }
        ::ResetEvent(instance.overlapped.hEvent);
        // Connected already: a client came between the creation and the wait.
        if (::ConnectNamedPipe(instance.pipe, &instance.overlapped) ||
            ::GetLastError() == ERROR_PIPE_CONNECTED)
            ::SetEvent(instance.overlapped.hEvent);
    }

    void Arrived(int index) {
        TInstance& instance = *instances[size_t(index)];
        if (instance.pipe == INVALID_HANDLE_VALUE)
            return;
        DWORD transferred = 0;
        const bool connected =
            ::GetOverlappedResult(instance.pipe, &instance.overlapped, &transferred, FALSE) ||
            ::GetLastError() == ERROR_PIPE_CONNECTED;
        if (!connected && ::GetLastError() == ERROR_IO_INCOMPLETE)
            return;
        const HANDLE pipe = instance.pipe;
        DWORD error = ERROR_SUCCESS;
        // The replacement waits before accepted is emitted, so a receiver finds the listener ready
        // for the next client. From then on the receiver has the raw handle, and the instance
        // closes only the replacement. If creation fails, the notifier is turned off because
        // nothing resets the event any more.
        instance.pipe = Create(false, error);
        if (instance.pipe != INVALID_HANDLE_VALUE)
            Wait(index);
        else
            // The name stays with the other waiting instances.
            instance.notifier->setEnabled(false);
        if (connected)
            Q_EMIT owner->accepted(reinterpret_cast<qintptr>(pipe));
        else
            ::CloseHandle(pipe);
    }
};

TLocalListener::TLocalListener(QObject* parent) : QObject(parent) {}

TLocalListener::~TLocalListener() = default;

TLocalListener::TResult TLocalListener::Listen(const QString& name, const TLocalAccess& access) {
    // The old state goes first: its open pipes would keep the name, and listening on it again
    // would end in NameInUse.
    m_state.reset();
    m_error.clear();
    auto state = std::make_unique<TState>(this, name, access);
    if (!state->security.valid()) {
        m_error = QStringLiteral("a segurança do pipe não pôde ser montada");
        return TResult::Failed;
    }
    // If an instance fails, the local state closes those already made and m_state stays null. Only
    // the first can find the name taken; from the second on we hold it, so the same errors mean
    // Failed.
    for (int i = 0; i < TState::kWaiting; ++i) {
        auto instance = std::make_unique<TState::TInstance>();
        DWORD error = ERROR_SUCCESS;
        instance->pipe = state->Create(i == 0, error);
        if (instance->pipe == INVALID_HANDLE_VALUE) {
            m_error = SystemError(error);
            // The first instance exists already, ours or not.
            return i == 0 && (error == ERROR_ACCESS_DENIED || error == ERROR_ALREADY_EXISTS ||
                              error == ERROR_PIPE_BUSY)
                       ? TResult::NameInUse
                       : TResult::Failed;
        }
        state->instances[size_t(i)] = std::move(instance);
    }
    m_state = std::move(state);
    for (int i = 0; i < TState::kWaiting; ++i)
        m_state->Wait(i);
    return TResult::Listening;
}

bool TLocalListener::StillInPlace() const {
    return m_state != nullptr;
}
