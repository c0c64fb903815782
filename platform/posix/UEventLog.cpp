/*
 * Supplies a log that discards each report, so callers get an object, not null.
 */
#include "platform/UEventLog.h"

namespace {

class TNoEventLog final : public TEventLog {
public:
    void Report(EventLevel, const QString&) override {}
};

} // namespace

std::unique_ptr<TEventLog> SystemEventLog() {
    return std::make_unique<TNoEventLog>();
}
