#pragma once

#include <QString>

#include <memory>
#include <optional>

// The system's event log beside the program's own log file: on Windows the Application log,
// under the source "Zorvo Client", where administrators' tools look; tests replace it.
enum class EventLevel { Information, Warning, Error };

class TEventLog {
public:
    virtual ~TEventLog() = default;
    virtual void Report(EventLevel level, const QString& text) = 0;
};

// Windows: the Application log. Elsewhere nothing is written: the journal holds every line.
std::unique_ptr<TEventLog> SystemEventLog();

// Which of the service's log lines also go to the event log, and at what level: its start and
// its stop, the agent going offline and coming back, a job held after its attempts, a monitored
// folder the service cannot see, a start that failed. Nothing for any other line.
std::optional<EventLevel> EventLevelOfLogLine(const QString& line);
