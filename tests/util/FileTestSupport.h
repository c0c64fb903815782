#pragma once

#include "util/UErrors.h"

#include <csignal>
#include <functional>
#include <optional>
#include <sys/resource.h>

// The EFileError that action throws, if any.
inline std::optional<EFileError> FileErrorOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const EFileError& e) {
        return e;
    }
    return std::nullopt;
}

// Makes every write beyond `bytes` fail with EFBIG for the lifetime of the object, even as root,
// where permission bits stop nothing. SIGXFSZ is ignored meanwhile so that the write just fails.
class FileSizeLimit {
public:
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
