#include "app/UGlobal.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace {

// The user's configuration folder may not hold ours yet. A folder that cannot be made is left
// to the settings file's creation, which names the path in its failure; so is the folder of a
// file named on the command line, where a mistyped folder must not become a new one.
QString WithFolderReady(const TFileLocations& locations) {
    if (!locations.besideExecutable && !locations.named)
        QDir().mkpath(QFileInfo(locations.configFileName).absolutePath());
    return locations.configFileName;
}

} // namespace

TGlobal::TGlobal(const QString& appFileName) : TGlobal(appFileName, FileLocations(appFileName)) {}

TGlobal::TGlobal(const QString& appFileName, const TFileLocations& locations)
    : appFileName(appFileName), logFileName(locations.logFileName),
      configFileName(WithFolderReady(locations)), config(configFileName) {}

QString TGlobal::RunningExecutablePath() {
    return QCoreApplication::applicationFilePath();
}
