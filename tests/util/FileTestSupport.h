#pragma once

#include "util/UErrors.h"

#include <QtGlobal>

#include <csignal>
#include <functional>
#include <optional>

#ifndef Q_OS_WIN
#include <sys/resource.h>
#endif

// The EFileError that action throws, if any.
inline std::optional<EFileError> FileErrorOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const EFileError& e) {
        return e;
    }
    return std::nullopt;
}

#ifdef Q_OS_WIN
// Windows has no per-process file size limit: the tests that need one skip themselves there.
class FileSizeLimit {
public:
    static constexpr bool Supported = false;
    explicit FileSizeLimit(qint64) {}
    bool active() const { return false; }
};
#else
// Makes every write beyond `bytes` fail with EFBIG for the lifetime of the object, even as root,
// where permission bits stop nothing. SIGXFSZ is ignored meanwhile so that the write just fails.
class FileSizeLimit {
public:
    static constexpr bool Supported = true;
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &m_saved);
        m_savedHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit lowered = m_saved;
        lowered.rlim_cur = bytes;
        m_active = setrlimit(RLIMIT_FSIZE, &lowered) == 0;
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &m_saved);
        std::signal(SIGXFSZ, m_savedHandler);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

    bool active() const { return m_active; }

private:
    rlimit m_saved{};
    void (*m_savedHandler)(int) = SIG_DFL;
    bool m_active = false;
};
#endif
