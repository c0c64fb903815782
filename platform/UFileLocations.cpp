#include "platform/UFileLocations.h"

#include "platform/UNativePath.h"
#include "platform/UPathRules.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#ifdef Q_OS_WIN
#include <QTemporaryFile>
#else
#include <unistd.h>
#endif

namespace {

const QString kFolderName = QStringLiteral("ZorvoClient");

QString FolderOf(const QString& fileName) {
    return QFileInfo(fileName).absolutePath();
}

// Something by that name, a dangling link included: the user put it there.
bool EntryExists(const QString& fileName) {
    const QFileInfo info(fileName);
    return info.exists() || info.isSymLink();
}

QString XdgFolder(const char* variable, const QString& fallbackBelowHome) {
    // The base directory specification ignores relative paths.
    const QString value = qEnvironmentVariable(variable);
    if (!value.isEmpty() && QDir::isAbsolutePath(value))
        return QDir::cleanPath(value);
    return QDir(QDir::homePath()).filePath(fallbackBelowHome);
}

} // namespace

TUserFolders TUserFolders::FromSystem() {
    TUserFolders folders;
    folders.config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
#if defined(Q_OS_WIN) || defined(Q_OS_MACOS)
    folders.state = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
#else
    // Qt before 6.7 has no state location of its own.
    folders.state = XdgFolder("XDG_STATE_HOME", QStringLiteral(".local/state"));
#endif
    return folders;
}

bool FolderIsWritable(const QString& folder) {
#ifdef Q_OS_WIN
    // The read-only attribute says nothing about the folder's access rights (Program Files is
    // not marked read-only): only a real attempt tells.
    QTemporaryFile probe(QDir(folder).filePath(QStringLiteral("zorvo-probe-XXXXXX.tmp")));
    return probe.open();
#else
    // Also false on a read-only mount, and for a folder that does not exist.
    return access(NativePath(folder).constData(), W_OK | X_OK) == 0;
#endif
}

TFileLocations FileLocations(const QString& appFileName, const TUserFolders& folders,
                             const std::function<bool(const QString&)>& folderIsWritable) {
    TFileLocations beside;
    beside.configFileName =
        DerivedFileName(appFileName, QStringLiteral(".json"), NativePathStyle());
    beside.logFileName = DerivedFileName(appFileName, QStringLiteral(".txt"), NativePathStyle());
    // Without a home folder there is nowhere else to go: beside the executable, the first start
    // then names the folder it could not write to.
    if (EntryExists(beside.configFileName) || folders.config.isEmpty() ||
        folderIsWritable(FolderOf(beside.configFileName)))
        return beside;

    TFileLocations user;
    user.besideExecutable = false;
    user.configFileName =
        QDir(folders.config).filePath(kFolderName + u'/' + kFolderName + QStringLiteral(".json"));
    const QString stateFolder = folders.state.isEmpty() ? folders.config : folders.state;
    user.logFileName =
        QDir(stateFolder).filePath(kFolderName + u'/' + kFolderName + QStringLiteral(".txt"));
    return user;
}
