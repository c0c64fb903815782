/*
 * Writes messages to the Windows event log through a source handle that is registered on
 * construction and given back on destruction. If registering fails, the object still exists and
 * Report drops its text silently.
 */
#include "platform/UEventLog.h"

#include <string>

#include <windows.h>

namespace {

// Each event carries its text whole, as the one insertion string of event 1.
constexpr DWORD kEventId = 1;

class TApplicationEventLog final : public TEventLog {
public:
    TApplicationEventLog() : m_source(::RegisterEventSourceW(nullptr, L"Zorvo Client")) {}
    ~TApplicationEventLog() override {
        if (m_source)
            ::DeregisterEventSource(m_source);
    }
    // A copy would deregister the same handle twice.
    TApplicationEventLog(const TApplicationEventLog&) = delete;
    TApplicationEventLog& operator=(const TApplicationEventLog&) = delete;

    void Report(EventLevel level, const QString& text) override {
        if (!m_source)
            return;
        // Levels other than Error and Warning are logged as information.
        const WORD type = level == EventLevel::Error     ? EVENTLOG_ERROR_TYPE
                          : level == EventLevel::Warning ? EVENTLOG_WARNING_TYPE
                                                         : EVENTLOG_INFORMATION_TYPE;
        // Must outlive the call below, which gets only a pointer into it.
        const std::wstring wide = text.toStdWString();
        const wchar_t* strings[] = {wide.c_str()};
        ::ReportEventW(m_source, type, 0, kEventId, nullptr, 1, 0, strings, nullptr);
    }

private:
    HANDLE m_source;
};

} // namespace

std::unique_ptr<TEventLog> SystemEventLog() {
    return std::make_unique<TApplicationEventLog>();
}
