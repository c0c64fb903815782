#include "monitor/UFolderMonitor.h"

#include "client/UZorvoClient.h"
#include "monitor/UFolderScan.h"
#include "platform/UNativePath.h"
#include "platform/UPathRules.h"

#include <QFileInfo>
#include <QHash>
#include <QSet>

#ifdef Q_OS_WIN
#include <QDateTime>
#include <QFile>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

class FileRemover : public IFileRemover {
public:
    bool Remove(const QString& path) override {
#ifdef Q_OS_WIN
        return QFile::remove(path);
#else
        return ::unlink(NativePath(path).constData()) == 0;
#endif
    }
};

class ZorvoDeliveryClient : public IDeliveryClient {
public:
    bool SendFile(const QString& remoteHost, const QString& fileName, const QString& printerName,
                  QString& lastError) override {
        TZorvoClient client;
        const bool sent = client.SendFile(remoteHost, fileName, printerName);
        lastError = client.lastError;
        return sent;
    }
};

// What identifies one version of a file: a change of any part means new content.
struct FileStamp {
    qint64 size = -1;
    qint64 modified = 0; // nanoseconds since the epoch
    quint64 inode = 0;
    bool operator==(const FileStamp&) const = default;
};

// One status call; no stamp when there is no file.
FileStamp StampOf(const QString& path) {
#ifdef Q_OS_WIN
    const QFileInfo info(path);
    if (!info.exists())
        return {};
    return {info.size(), info.lastModified().toMSecsSinceEpoch() * 1000000, 0};
#else
    struct stat status {};
    if (::stat(NativePath(path).constData(), &status) != 0)
        return {};
    return {qint64(status.st_size),
            qint64(status.st_mtim.tv_sec) * 1000000000 + qint64(status.st_mtim.tv_nsec),
            quint64(status.st_ino)};
#endif
}

bool Exists(const QString& path) {
    return StampOf(path).size >= 0;
}

} // namespace

struct TFolderMonitor::Impl {
    Impl(IMonitorReporter& r, std::unique_ptr<IFileRemover> fr, std::unique_ptr<IDeliveryClient> c)
        : reporter(r), remover(std::move(fr)), client(std::move(c)) {}

    IMonitorReporter& reporter;
    std::unique_ptr<IFileRemover> remover;
    std::unique_ptr<IDeliveryClient> client;
    const PathStyle style = NativePathStyle();
    // Delivered files that could not be removed, as they were when sent: never sent again
    // while unchanged.
    QHash<QString, FileStamp> deliveredButKept;

    bool SendFile(const QString& remoteHost, const QString& fileName, const QString& printerName) {
        QString lastError;
        if (client->SendFile(remoteHost, fileName, printerName, lastError)) {
            reporter.DoLog(QStringLiteral("Arquivo %1 enviado com sucesso para %2")
                               .arg(FileNamePart(fileName, style), remoteHost));
            return true;
        }
        if (lastError.contains(QStringLiteral("Connection refused")))
            reporter.ShowSendError(
                QStringLiteral("Houve um erro ao tentar enviar para %1.\r"
                               "Verifique se o Zorvo está ativo no IP/porta informado.")
                    .arg(remoteHost));
        else
            reporter.ShowSendError(
                QStringLiteral("Houve um erro ao tentar enviar para %1. Erro: %2")
                    .arg(remoteHost, lastError));
        return false;
    }

    void SendFiles(const QList<TFoundFile>& found, const TMonitorSettings& settings) {
        const QString remoteHost =
            QStringLiteral("%1:%2").arg(settings.serverHost, settings.serverPort);
        QSet<QString> removedCompanions;
        for (const TFoundFile& entry : found) {
            const QString& fileName = entry.filePath;
            // The partner of a pair delivered earlier in this tick is already gone.
            if (removedCompanions.contains(fileName) && !Exists(fileName))
                continue;
            const FileStamp before = StampOf(fileName);
            const auto kept = deliveredButKept.constFind(fileName);
            if (kept != deliveredButKept.cend()) {
                if (*kept == before)
                    continue;
                deliveredButKept.erase(kept);
            }

            const QString printerName =
                PrinterNameFor(entry.folderPath, settings.monitoredFolder, style);
            if (!SendFile(remoteHost, fileName, printerName))
                continue;

            // A file written to during the send may have gone out cut short: keep it, so that it
            // is sent whole at a later tick.
            if (StampOf(fileName) != before) {
                reporter.DoLog(QStringLiteral("Arquivo %1 foi alterado durante o envio e será "
                                              "enviado novamente")
                                   .arg(FileNamePart(fileName, style)));
                continue;
            }
            if (!remover->Remove(fileName) && Exists(fileName)) {
                deliveredButKept.insert(fileName, before);
                reporter.DoLog(QStringLiteral("Arquivo %1 foi enviado, mas não pôde ser removido; "
                                              "não será enviado de novo enquanto não mudar")
                                   .arg(FileNamePart(fileName, style)));
            }
            const QString companion = CompanionPath(fileName, style);
            // Removing a companion that is not there just fails; no status call first.
            if (!companion.isEmpty() && remover->Remove(companion))
                removedCompanions.insert(companion);
        }
    }
};

TFolderMonitor::TFolderMonitor(IMonitorReporter& reporter, std::unique_ptr<IFileRemover> remover,
                               std::unique_ptr<IDeliveryClient> client)
    : d(std::make_unique<Impl>(
          reporter, remover ? std::move(remover) : std::make_unique<FileRemover>(),
          client ? std::move(client) : std::make_unique<ZorvoDeliveryClient>())) {}

TFolderMonitor::~TFolderMonitor() = default;

void TFolderMonitor::DefaultClient(std::unique_ptr<IDeliveryClient>& client) {
    client = std::make_unique<ZorvoDeliveryClient>();
}

void TFolderMonitor::Tick(const TMonitorSettings& settings) {
    const QString& folder = settings.monitoredFolder;
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        return;
    const QStringList extensions = GetExtensions(settings.monitoredExtensions);
    QList<TFoundFile> found;
    SearchFilesInMonitoredFolder(folder, extensions, found, d->style);
    if (settings.serverOK && !found.isEmpty())
        d->SendFiles(found, settings);
}
