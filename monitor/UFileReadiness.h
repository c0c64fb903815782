#pragma once

#include <QString>

struct TFileStamp;
struct TFileId;

// Whether a found file is finished and may be sent now; one that is not waits for a later tick.
// monitor/UWriteTracker.h holds the rules.
class IFileReadiness {
public:
    virtual ~IFileReadiness() = default;
    // A scan has found the tree afresh; the files of this tick follow.
    virtual void ScanStarts() {}
    // id: which file the path leads to, where the system says.
    virtual bool Ready(const QString& path, const TFileStamp& stamp, const TFileId& id) = 0;
    // The system refused to move a file found ready because another program holds it open (a
    // writer on another machine of a share): not finished, whatever its looks said.
    virtual void InUse(const QString& /*path*/, const TFileStamp& /*stamp*/,
                       const TFileId& /*id*/) {}
};
