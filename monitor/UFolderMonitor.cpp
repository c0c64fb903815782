#include "monitor/UFolderMonitor.h"

#include "client/UZorvoClient.h"
#include "monitor/UFolderScan.h"
#include "platform/UNativeFile.h"
#include "platform/UPathRules.h"

#include <QFileInfo>
#include <QHash>
#include <QSet>

namespace {

class FileRemover : public IFileRemover {
public:
    bool Remove(const QString& path) override { return RemoveNativeFile(path); }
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

// What identifies one version of a file: a change of size or time means new content.
using FileStamp = TNativeFileInfo;

FileStamp StampOf(const QString& path) {
    return NativeFileInfo(path);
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
    // Scan notices named in the log view: each once, for as long as the scans keep reporting it.
    QSet<QString> namedNotices;

    void NameNotices(const QList<TWalkNotice>& notices) {
        QSet<QString> current;
        for (const TWalkNotice& notice : notices) {
            const QString text = NoticeLogText(notice);
            if (!namedNotices.contains(text))
                reporter.DoLog(text);
            current.insert(text);
        }
        namedNotices = std::move(current);
    }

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
            if (removedCompanions.contains(fileName) && !NativeFileExists(fileName))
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
            if (!remover->Remove(fileName) && NativeFileExists(fileName)) {
                deliveredButKept.insert(fileName, before);
                reporter.DoLog(QStringLiteral("Arquivo %1 foi enviado, mas não pôde ser removido; "
                                              "não será enviado de novo enquanto não mudar")
                                   .arg(FileNamePart(fileName, style)));
            }
            const QString companion = CompanionPath(fileName, style);
            if (!companion.isEmpty() && NativeFileExists(companion) && remover->Remove(companion))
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
    TScanReport report;
    SearchFilesInMonitoredFolder(folder, extensions, found, d->style, &report);
    d->NameNotices(report.notices);
    if (settings.serverOK && !found.isEmpty())
        d->SendFiles(found, settings);
}
