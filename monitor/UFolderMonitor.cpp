#include "monitor/UFolderMonitor.h"

#include "client/UWireFormat.h"
#include "client/UZorvoClient.h"
#include "monitor/UFolderScan.h"
#include "platform/UNativeFile.h"
#include "platform/UPathRules.h"
#include "util/UErrors.h"

#include <QHash>
#include <QSet>

#include <exception>

namespace {

class FileRemover : public IFileRemover {
public:
    bool Remove(const QString& path) override { return NativeRemoveFile(path); }
};

class ZorvoDeliveryClient : public IDeliveryClient {
public:
    ZorvoDeliveryClient(const TTransportLimits& limits, std::stop_token stopToken)
        : m_limits(limits), m_stopToken(std::move(stopToken)) {}

    bool IsOK(const QString& remoteHost) override {
        return TZorvoClient::IsOK(remoteHost, m_limits, m_stopToken);
    }

    bool SendFile(const QString& remoteHost, const QString& fileName, const QString& printerName,
                  QString& lastError) override {
        TZorvoClient client;
        client.limits = m_limits;
        client.stopToken = m_stopToken;
        const bool sent = client.SendFile(remoteHost, fileName, printerName);
        lastError = client.lastError;
        return sent;
    }

private:
    TTransportLimits m_limits;
    std::stop_token m_stopToken;
};

// The one failure of a delivery that lies with the file rather than with the way to the agent:
// it shrank while it was being sent.
const QString kFileShrank = QStringLiteral("No data to read.");

// A name with its line breaks made visible, so that the log line naming it stays one line.
QString Visible(QString path) {
    path.replace(u'\r', QStringLiteral("<CR>"));
    path.replace(u'\n', QStringLiteral("<LF>"));
    return path;
}

QString OneLine(QString text) {
    text.replace(QStringLiteral("\r\n"), QStringLiteral(" "));
    text.replace(u'\r', u' ');
    text.replace(u'\n', u' ');
    return text;
}

QString MessageOf(const std::exception& e) {
    // The message itself, where there is one: what() would lose a name's escaped bytes.
    if (const auto* own = dynamic_cast<const EZorvoError*>(&e))
        return own->message();
    return QString::fromUtf8(e.what());
}

// Whether this version of the file is news: a file is reported once while it stays unchanged.
bool FirstReport(QHash<QString, TFileStamp>& reported, const QString& path,
                 const TFileStamp& stamp) {
    const auto it = reported.constFind(path);
    if (it != reported.cend() && *it == stamp)
        return false;
    reported.insert(path, stamp);
    return true;
}

} // namespace

struct TFolderMonitor::Impl {
    Impl(IMonitorReporter& r, std::unique_ptr<IFileRemover> fr, std::shared_ptr<IDeliveryClient> c)
        : reporter(r), remover(std::move(fr)), client(std::move(c)) {}

    IMonitorReporter& reporter;
    std::unique_ptr<IFileRemover> remover;
    std::shared_ptr<IDeliveryClient> client;
    const PathStyle style = NativePathStyle();
    // Delivered files that could not be removed, as they were when sent: never sent again
    // while unchanged.
    QHash<QString, TFileStamp> deliveredButKept;
    // Files already named in the log because the wire cannot carry their name.
    QHash<QString, TFileStamp> unsendableNames;
    // Files already reported because they could not be opened; tried again at every tick.
    QHash<QString, TFileStamp> unopenable;
    // Scan notices named in the log view: each once, for as long as the scans keep reporting it.
    QSet<QString> namedNotices;
    IFileReadiness* readiness = nullptr;
    QStringList scannedFolders;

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

    bool Stopped(const std::stop_token& stop) const { return stop.stop_requested(); }

    void ShowDeliveryError(const QString& remoteHost, const QString& lastError) {
        if (lastError.contains(QStringLiteral("Connection refused")))
            reporter.ShowSendError(
                QStringLiteral("Houve um erro ao tentar enviar para %1.\r"
                               "Verifique se o Zorvo está ativo no IP/porta informado.")
                    .arg(remoteHost));
        else
            reporter.ShowSendError(
                QStringLiteral("Houve um erro ao tentar enviar para %1. Erro: %2")
                    .arg(remoteHost, lastError));
    }

    // Bookkeeping for files that are no longer there would only grow.
    void Forget(const QList<TFoundFile>& found) {
        if (deliveredButKept.isEmpty() && unsendableNames.isEmpty() && unopenable.isEmpty())
            return;
        QSet<QString> present;
        present.reserve(found.size());
        for (const TFoundFile& entry : found)
            present.insert(entry.filePath);
        for (auto* reported : {&deliveredButKept, &unsendableNames, &unopenable})
            reported->removeIf([&](auto it) { return !present.contains(it.key()); });
    }

    // Returns false when the agent turned out unreachable: the other files wait.
    bool SendFiles(const QList<TFoundFile>& found, const TMonitorSettings& settings,
                   const QString& remoteHost, const std::stop_token& stop) {
        for (const TFoundFile& entry : found) {
            if (Stopped(stop))
                return true;
            const QString& fileName = entry.filePath;
            // Gone since the scan (the partner of a pair delivered earlier in this tick, a file
            // taken away), a broken link or no regular file: nothing to send, nothing to say.
            const TFileStamp before = NativeFileStamp(fileName);
            if (!before.exists())
                continue;
            // Still being written: it goes when its writer is done.
            if (readiness && !readiness->Ready(fileName, before))
                continue;
            const auto kept = deliveredButKept.constFind(fileName);
            if (kept != deliveredButKept.cend()) {
                if (*kept == before)
                    continue;
                deliveredButKept.erase(kept);
            }

            const QString printerName =
                PrinterNameFor(entry.folderPath, settings.monitoredFolder, style);
            // A line break in a name would end its line early: the agent would take the rest
            // for the next field and throw the message away.
            if (!WireFormat::FitsOnOneLine(FileNamePart(fileName, style)) ||
                !WireFormat::FitsOnOneLine(printerName)) {
                if (FirstReport(unsendableNames, fileName, before))
                    reporter.DoLog(QStringLiteral("Arquivo %1 não será enviado: o nome do "
                                                  "arquivo ou da pasta contém uma quebra de linha")
                                       .arg(Visible(fileName)));
                continue;
            }

            QString lastError;
            bool sent = false;
            try {
                sent = client->SendFile(remoteHost, fileName, printerName, lastError);
            } catch (const std::exception& e) {
                if (Stopped(stop))
                    return true;
                // Taken away between the look and the opening: as if it had gone before.
                if (!NativeExists(fileName))
                    continue;
                if (FirstReport(unopenable, fileName, before)) {
                    reporter.DoLog(
                        QStringLiteral("Arquivo %1 não pôde ser aberto: %2")
                            .arg(Visible(FileNamePart(fileName, style)), OneLine(MessageOf(e))));
                    reporter.ShowSendError(MessageOf(e));
                }
                continue;
            }
            if (!sent) {
                if (Stopped(stop))
                    return true;
                // Gone between the look and the send.
                if (lastError.isEmpty())
                    continue;
                if (lastError == kFileShrank) {
                    ShowDeliveryError(remoteHost, lastError);
                    continue;
                }
                reporter.ServerStateChanged(false);
                reporter.DoLog(
                    QStringLiteral("Serviço offline: não foi possível enviar para %1. Erro: %2")
                        .arg(remoteHost, OneLine(lastError)));
                ShowDeliveryError(remoteHost, lastError);
                return false;
            }
            unopenable.remove(fileName);
            reporter.DoLog(QStringLiteral("Arquivo %1 enviado com sucesso para %2")
                               .arg(FileNamePart(fileName, style), remoteHost));

            // A file written to during the send may have gone out cut short: keep it, so that it
            // is sent whole at a later tick.
            if (NativeFileStamp(fileName) != before) {
                reporter.DoLog(QStringLiteral("Arquivo %1 foi alterado durante o envio e será "
                                              "enviado novamente")
                                   .arg(FileNamePart(fileName, style)));
                continue;
            }
            if (!remover->Remove(fileName) && NativeExists(fileName)) {
                deliveredButKept.insert(fileName, before);
                reporter.DoLog(QStringLiteral("Arquivo %1 foi enviado, mas não pôde ser removido; "
                                              "não será enviado de novo enquanto não mudar")
                                   .arg(FileNamePart(fileName, style)));
            }
            const QString companion = CompanionPath(fileName, style);
            // Removing a companion that is not there just fails; no status call first.
            if (!companion.isEmpty())
                remover->Remove(companion);
        }
        return true;
    }
};

TFolderMonitor::TFolderMonitor(IMonitorReporter& reporter, std::unique_ptr<IFileRemover> remover,
                               std::shared_ptr<IDeliveryClient> client) {
    if (!remover)
        remover = std::make_unique<FileRemover>();
    if (!client)
        client = std::make_shared<ZorvoDeliveryClient>(TTransportLimits{}, std::stop_token{});
    d = std::make_unique<Impl>(reporter, std::move(remover), std::move(client));
}

TFolderMonitor::~TFolderMonitor() = default;

void TFolderMonitor::DefaultClient(std::unique_ptr<IDeliveryClient>& client,
                                   const TTransportLimits& limits, std::stop_token stopToken) {
    client = std::make_unique<ZorvoDeliveryClient>(limits, std::move(stopToken));
}

void TFolderMonitor::SetReadiness(IFileReadiness* readiness) {
    d->readiness = readiness;
}

const QStringList& TFolderMonitor::ScannedFolders() const {
    return d->scannedFolders;
}

void TFolderMonitor::Tick(const TMonitorSettings& settings) {
    const std::stop_token stop = stopToken;
    if (stop.stop_requested())
        return;
    const QString remoteHost =
        QStringLiteral("%1:%2").arg(settings.serverHost, settings.serverPort);
    bool online = settings.serverOK;
    if (!online && !settings.serverHost.isEmpty() && !settings.serverPort.isEmpty()) {
        bool answered = false;
        try {
            answered = d->client->IsOK(remoteHost);
        } catch (const std::exception&) {
            // A port that is not a port cannot answer; the connection test says why.
        }
        if (stop.stop_requested())
            return;
        if (answered) {
            online = true;
            d->reporter.ServerStateChanged(true);
            d->reporter.DoLog(QStringLiteral("Serviço online: o agente em %1 voltou a responder")
                                  .arg(remoteHost));
        }
    }

    d->scannedFolders.clear();
    const QString& folder = settings.monitoredFolder;
    if (folder.isEmpty() || !NativeIsDir(folder))
        return;
    const QStringList extensions = GetExtensions(settings.monitoredExtensions);
    QList<TFoundFile> found;
    TScanReport report;
    report.listFolders = true;
    SearchFilesInMonitoredFolder(folder, extensions, found, d->style, &report);
    d->scannedFolders = std::move(report.folders);
    d->NameNotices(report.notices);
    d->Forget(found);
    if (d->readiness)
        d->readiness->ScanStarts();
    if (online && !found.isEmpty())
        d->SendFiles(found, settings, remoteHost, stop);
}
