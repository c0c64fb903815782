#include "platform/UFileLocations.h"

#include "platform/UNativePath.h"
#include "platform/UPathRules.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#ifdef Q_OS_WIN
#include <QTemporaryFile>
#else
#include <sys/stat.h>
#include <sys/statvfs.h>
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

#if !defined(Q_OS_WIN) && !defined(Q_OS_MACOS)
QString XdgFolder(const char* variable, const QString& fallbackBelowHome) {
    // XDG base-directory rules ignore relative paths.
    const QString value = qEnvironmentVariable(variable);
    if (!value.isEmpty() && QDir::isAbsolutePath(value))
        return QDir::cleanPath(value);
    return QDir(QDir::homePath()).filePath(fallbackBelowHome);
}
#endif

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

bool IsSystemProgramFolder(const QString& folder) {
    const QString clean = QDir::cleanPath(folder);
    for (const char* root : {"/usr", "/bin", "/sbin"}) {
        const QString prefix = QString::fromLatin1(root);
        if (clean == prefix || clean.startsWith(prefix + u'/'))
            return true;
    }
    return false;
}

bool FolderIsWritable(const QString& folder) {
#ifdef Q_OS_WIN
    // The read-only attribute says nothing about the folder's access rights (Program Files is
    // not marked read-only): only a real attempt tells.
    QTemporaryFile probe(QDir(folder).filePath(QStringLiteral("zorvo-probe-XXXXXX.tmp")));
    return probe.open();
#else
    const QByteArray path = NativePath(folder);
    struct statvfs volume {};
    if (statvfs(path.constData(), &volume) == 0 && (volume.f_flag & ST_RDONLY) != 0)
        return false;
    if (geteuid() != 0)
        return access(path.constData(), W_OK | X_OK) == 0;
    // The superuser may write anywhere; the folder's own permissions still say whether it is
    // meant to be written, and whose it is: root's settings never land in a user's folder.
    struct stat st {};
    if (stat(path.constData(), &st) != 0 || !S_ISDIR(st.st_mode))
        return false;
    if (st.st_uid == 0)
        return (st.st_mode & S_IWUSR) != 0;
    return (st.st_mode & S_IWOTH) != 0;
#endif
}

QString InstalledMarkFileName(const QString& appFileName) {
    return DerivedFileName(appFileName, QStringLiteral(".installed"), NativePathStyle());
}

TFileLocations FileLocations(const QString& appFileName, const TUserFolders& folders,
                             const std::function<bool(const QString&)>& folderIsWritable) {
    TFileLocations beside;
    beside.configFileName =
        DerivedFileName(appFileName, QStringLiteral(".json"), NativePathStyle());
    beside.logFileName = DerivedFileName(appFileName, QStringLiteral(".txt"), NativePathStyle());
    // Without a home folder there is nowhere else to go: beside the executable, the first start
    // then names the folder it could not write to.
    const QString folder = FolderOf(beside.configFileName);
    if (EntryExists(beside.configFileName) || folders.config.isEmpty())
        return beside;
    // The Windows installer's mark: a per-user installation may write its own folder, yet its
    // settings must outlive an uninstall and a new version, as any installed program's do.
    const bool installed = EntryExists(InstalledMarkFileName(appFileName));
#ifndef Q_OS_WIN
    // A program installed among the system's programs is no portable copy, whoever runs it.
    if (!installed && !IsSystemProgramFolder(folder) && folderIsWritable(folder))
        return beside;
#else
    if (!installed && folderIsWritable(folder))
        return beside;
#endif

    TFileLocations user;
    user.besideExecutable = false;
    user.configFileName =
        QDir(folders.config).filePath(kFolderName + u'/' + kFolderName + QStringLiteral(".json"));
    const QString stateFolder = folders.state.isEmpty() ? folders.config : folders.state;
    user.logFileName =
        QDir(stateFolder).filePath(kFolderName + u'/' + kFolderName + QStringLiteral(".txt"));
    return user;
}

TFileLocations NamedFileLocations(const QString& configFileName) {
    TFileLocations named;
    named.besideExecutable = false;
    named.named = true;
    named.configFileName = QDir::cleanPath(QFileInfo(configFileName).absoluteFilePath());
    const QString json = QStringLiteral(".json");
    QString log = named.configFileName;
    if (log.endsWith(json, Qt::CaseInsensitive))
        log.chop(json.size());
    named.logFileName = log + QStringLiteral(".txt");
    return named;
}

TServiceFolders ServiceFolders(PathStyle style,
                               const std::function<QString(const char*)>& environment) {
    TServiceFolders folders;
    if (style == PathStyle::Windows) {
        QString programData = environment("ProgramData");
        if (programData.isEmpty())
            programData = QStringLiteral("C:\\ProgramData");
        folders.config = JoinPath(programData, kFolderName, style);
        folders.log = folders.config;
        return folders;
    }
    // systemd lists several folders with ":" between them when a unit names several.
    const auto firstOf = [&environment](const char* variable, const QString& fallback) {
        const QString first = environment(variable).section(u':', 0, 0);
        return first.startsWith(u'/') ? QDir::cleanPath(first) : fallback;
    };
    folders.config = firstOf("CONFIGURATION_DIRECTORY", QStringLiteral("/etc/zorvo-client"));
    folders.log = firstOf("LOGS_DIRECTORY", QStringLiteral("/var/log/zorvo-client"));
    return folders;
}

TFileLocations ServiceFileLocations(const TServiceFolders& folders, PathStyle style) {
    TFileLocations files;
    files.besideExecutable = false;
    files.configFileName = JoinPath(folders.config, kFolderName + QStringLiteral(".json"), style);
    files.logFileName = JoinPath(folders.log, kFolderName + QStringLiteral(".txt"), style);
    return files;
}
