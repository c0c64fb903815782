#include "platform/UService.h"

namespace {

// systemd is the service manager here: the system unit installs, starts and stops the program.
class TNoServiceManager final : public TServiceManager {
public:
    TServiceAnswer Install(const QString&) override { return Unsupported(); }
    TServiceAnswer Start(std::chrono::milliseconds) override { return Unsupported(); }
    TServiceAnswer Stop(std::chrono::milliseconds) override { return Unsupported(); }
    TServiceAnswer Remove() override { return Unsupported(); }
    TServiceAnswer SecureFolder(const QString&) override { return Unsupported(); }

private:
    static TServiceAnswer Unsupported() { return {ServiceOutcome::Unsupported, QString()}; }
};

// Stops come as signals, which the headless run watches itself.
class TSystemdSession final : public TServiceSession {
public:
    void ReportRunning() override {}
    void OnStopRequest(std::function<void()>) override {}
};

} // namespace

std::unique_ptr<TServiceManager> SystemServiceManager() {
    return std::make_unique<TNoServiceManager>();
}

std::optional<int> RunUnderServiceManager(const std::function<int(TServiceSession&)>& run) {
    TSystemdSession session;
    return run(session);
}

DriveKind SystemDriveKind(QChar) {
    return DriveKind::Local;
}

QString SystemProgramDataFolder() {
    return QString();
}
