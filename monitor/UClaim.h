#pragma once

#include "platform/UNativeFile.h"
#include "platform/UPathRules.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

// A file is claimed before it is sent: moved, under its own name, into a hidden folder beside it.
// A writer that puts a new version under the old name during the send then makes a file of its
// own, sent later, instead of one that the removal after the delivery would take unsent.
//
// Several programs may watch one tree (every counter of a shop on one share), so a claim names
// its owner: inside the claim folder each run of the program has a folder of its own, named by
// its machine and run, holding its claimed files and a lease file that the run rewrites while it
// lives. A run puts back only the files of runs that are gone: a run of this machine that no
// longer exists, or one whose lease has lapsed by the clock of the machine that holds the folder.
//
//   P/.zorvo-envio/                      the claim folder of folder P
//   P/.zorvo-envio/.zorvo-pasta          written when the program makes it
//   P/.zorvo-envio/<run>/.zorvo-vida     the run's lease
//   P/.zorvo-envio/<run>/label.etq       a file of P claimed by that run
//
// A folder of that name that the program did not make (no mark, no run folders), a link, or a
// file is never used: nothing is moved into it or out of it.

// The name of the folder, in each folder, that holds its claimed files. Scans never walk it.
inline constexpr QStringView kClaimFolderName = u".zorvo-envio";
// Written in each claim folder the program makes.
inline constexpr QStringView kClaimMarkName = u".zorvo-pasta";
// In each run's folder: rewritten while the run lives.
inline constexpr QStringView kLeaseName = u".zorvo-vida";

// One run of the program on one machine.
struct TClaimOwner {
    QString host;    // letters, digits and '-' of the host name, for people to read
    QString machine; // hex digits of the machine's id; empty when the system tells none
    qint64 pid = 0;
    quint64 started = 0; // when the process started, by the system's count; 0 unknown
    QString nonce;       // random: two runs never share a name

    QString FolderName() const;
    static std::optional<TClaimOwner> FromFolderName(QStringView name);
    static TClaimOwner ThisRun();
    // Whether both are known to run on one machine, so that the system can tell whether the
    // other still lives.
    bool SameMachineAs(const TClaimOwner& other) const;
    bool operator==(const TClaimOwner&) const = default;
};

// What is at the place of a claim folder.
enum class TClaimFolderKind {
    Missing,
    Own,        // a folder the program made (its mark, or run folders in it)
    NotOwn,     // a folder someone else made
    Link,       // a link, wherever it leads
    NotAFolder, // a file, a pipe
};
TClaimFolderKind JudgeClaimFolder(const QString& path, PathStyle style);

// A place named like a claim folder that is not one, as the scan found it.
struct TNotClaimFolder {
    QString path;
    TClaimFolderKind kind;
    bool operator==(const TNotClaimFolder&) const = default;
};

struct TLeaseTimes {
    std::chrono::milliseconds renewEvery{5000};
    // Older than this by the folder's own clock, a lease's run is taken for gone.
    std::chrono::milliseconds lapseAfter{60000};
};

enum class TClaimOutcome {
    Claimed,
    Gone,        // the file is no longer there (another program claimed it)
    Busy,        // another program holds it open: not finished
    Unclaimable, // no claim folder can be used there: the file is sent where it lies
};

// The claims of this run of the program: makes its folders, claims files into them, keeps their
// leases, and after each scan puts back what runs that are gone left claimed.
class TClaims {
public:
    using RunState = std::function<TRunState(qint64 pid, quint64 started)>;
    using Log = std::function<void(const QString& line)>;
    // Whether a file, as it is, was delivered and only its removal failed.
    using Delivered = std::function<bool(const QString& filePath, const TFileStamp& stamp)>;

    // How a file is moved into a claim: the system's no-replace rename by default.
    using Mover = std::function<TMoveOutcome(const QString& from, const QString& to, QString& error,
                                             TMoveFailure* why)>;

    explicit TClaims(TClaimOwner self = TClaimOwner::ThisRun(), TLeaseTimes times = {},
                     RunState runState = NativeRunState, PathStyle style = NativePathStyle(),
                     Mover mover = NativeMoveWithoutReplacing);
    ~TClaims();
    TClaims(const TClaims&) = delete;
    TClaims& operator=(const TClaims&) = delete;

    const TClaimOwner& Self() const;

    // Moves filePath, found in folderPath, into this run's folder of folderPath's claim folder;
    // claimedPath: where it lies then.
    TClaimOutcome Claim(const QString& folderPath, const QString& filePath, QString& claimedPath);

    // Puts a claimed file back under its own name, never over a file that has taken that name
    // meanwhile; false when it stays claimed (put back after a later scan).
    bool GiveBack(const QString& claimedPath, const QString& filePath);

    // The deliveries of a tick are over. A claim neither given back nor removed is a delivered
    // file whose removal failed (the folder was away): it is removed, now or once the folder is
    // back, never put back. Folders of this run that hold nothing more go.
    void DeliveriesEnded();

    // After a scan: puts back under their names the files left in the claim folders found
    // (ownFolders) by runs that are gone, by this run between its deliveries, and directly in
    // them (the layout before run folders); a delivered file is removed instead. Names each new
    // place that is not a claim folder once.
    void AfterScan(const QStringList& ownFolders, const QList<TNotClaimFolder>& notOwn,
                   const Delivered& delivered, const Log& log);

    // A claim folder holding nothing of anyone's goes.
    static void TidyClaimFolder(const QString& claimFolder, PathStyle style);

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

// Puts a claimed file back under its own name, never over a file that has taken that name
// meanwhile; false when it stays claimed.
bool RestoreClaimed(const QString& claimedPath, const QString& filePath);
