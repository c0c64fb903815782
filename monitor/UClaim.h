#pragma once

#include "platform/UPathRules.h"

#include <QString>
#include <QStringList>
#include <QStringView>

// A file is claimed before it is sent: moved, under its own name, into a hidden folder beside it.
// A writer that puts a new version under the old name during the send then makes a file of its
// own, sent later, instead of one that the removal after the delivery would take unsent. A file
// left claimed (a run that ended while sending it) is put back under its name at the next scan.

// The name of the folder, in each folder, that holds its claimed files. Scans never walk it.
inline constexpr QStringView kClaimFolderName = u".zorvo-envio";

// Where the file at filePath, lying in folderPath, goes while claimed.
QString ClaimedPath(const QString& folderPath, const QString& filePath, PathStyle style);

// The claim folder that claimedPath lies in.
QString ClaimFolderOf(const QString& claimedPath, PathStyle style);

// Makes the claim folder (hidden); false when it cannot be made (a folder the program may not
// write).
bool MakeClaimFolder(const QString& claimFolder);

// Moves the file to claimedPath, in a claim folder that exists; false when it cannot be moved
// there (a name already claimed, a name the system cannot make), and it stays where it was.
bool ClaimFile(const QString& filePath, const QString& claimedPath);

// Puts a claimed file back under its own name, never over a file that has taken that name
// meanwhile; false when it stays claimed.
bool RestoreClaimed(const QString& claimedPath, const QString& filePath);

// A claim folder goes once it is empty.
void TidyClaimFolder(const QString& claimFolder);

// Puts back every file left in a claim folder whose name is free. Returns the claimed paths
// that stay (their names are taken).
QStringList RestoreLeftovers(const QString& claimFolder, PathStyle style);
