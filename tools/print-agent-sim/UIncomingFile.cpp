#include "tools/print-agent-sim/UIncomingFile.h"

#include "platform/UNativeFile.h"
#include "tools/print-agent-sim/USafeNames.h"
#include "util/UErrors.h"

#include <QDir>
#include <QFileInfo>

namespace {

// Enough numbered alternatives for any demo; past that something is wrong with the folder.
constexpr int MaxAlternatives = 10000;

bool Occupied(const QString& path) {
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

} // namespace

QString TIncomingFile::incomingFolder(const QString& outDir) {
    return QDir(outDir).filePath(QStringLiteral(".incoming"));
}

TIncomingFile::TIncomingFile(const QString& outDir) : m_outDir(outDir) {
    const QString folder = incomingFolder(outDir);
    if (!QDir().mkpath(folder))
        throw EFileError(QStringLiteral("cannot create folder %1").arg(folder));
    m_file.setFileTemplate(QDir(folder).filePath(QStringLiteral("XXXXXX.part")));
    if (!m_file.open())
        throw EFileError(
            QStringLiteral("cannot create a file in %1: %2").arg(folder, m_file.errorString()));
}

void TIncomingFile::write(const char* data, qsizetype size) {
    if (m_file.write(data, size) != size)
        throw EFileError(
            QStringLiteral("cannot write %1: %2").arg(m_file.fileName(), m_file.errorString()));
    m_written += size;
}

QString TIncomingFile::targetFolder(const QString& printerFolder) const {
    if (printerFolder.isEmpty())
        return m_outDir;
    const QDir out(m_outDir);
    for (int n = 0; n <= MaxAlternatives; ++n) {
        const QString name = n == 0
                                 ? printerFolder
                                 : QStringLiteral("%1 (%2)").arg(printerFolder, QString::number(n));
        const QString path = out.filePath(name);
        if (QFileInfo(path).isDir())
            return path;
        if (!Occupied(path)) {
            if (out.mkdir(name) || QFileInfo(path).isDir())
                return path;
            throw EFileError(QStringLiteral("cannot create folder %1").arg(path));
        }
    }
    throw EFileError(
        QStringLiteral("no free folder name for %1 in %2").arg(printerFolder, m_outDir));
}

QString TIncomingFile::commit(const QString& printerFolder, const QString& fileName) {
    const QString partPath = m_file.fileName();
    // Closing flushes: a late write error shows here, before anything is moved.
    m_file.close();
    if (m_file.error() != QFileDevice::NoError)
        throw EFileError(QStringLiteral("cannot write %1: %2").arg(partPath, m_file.errorString()));

    // Temporary files are private to their owner; a delivered file is an ordinary one.
    m_file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                          QFileDevice::ReadGroup | QFileDevice::ReadOther);
    // QTemporaryFile keeps its handle through close(), and Windows moves no file that is open:
    // its own rename lets go of the handle. The new name is as private as the old one.
    if (!m_file.rename(partPath + QStringLiteral(".done")))
        throw EFileError(QStringLiteral("cannot close %1: %2").arg(partPath, m_file.errorString()));
    const QString source = m_file.fileName();

    const QDir folder(targetFolder(printerFolder));
    for (int n = 0; n <= MaxAlternatives; ++n) {
        const QString target = folder.filePath(n == 0 ? fileName : NumberedName(fileName, n));
        QString error;
        switch (NativeMoveWithoutReplacing(source, target, error)) {
        case TMoveOutcome::Moved:
            m_file.setAutoRemove(false);
            return target;
        case TMoveOutcome::TargetExists:
            continue;
        case TMoveOutcome::Failed:
            throw EFileError(QStringLiteral("cannot move %1 to %2: %3").arg(source, target, error));
        }
    }
    throw EFileError(QStringLiteral("no free name for %1 in %2").arg(fileName, folder.path()));
}
