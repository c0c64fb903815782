#pragma once
// What the benchmarks that run the real window share: a window that shows no boxes, set up as a
// test sets it up.

#include "platform/UAutostart.h"
#include "ui/UMainForm.h"

#include <QByteArray>
#include <QtGlobal>

#include <chrono>
#include <memory>

// Swallows the window's error boxes: a benchmark has nobody to click them away.
class QuietPresenter final : public IMessagePresenter {
public:
    QWidget* OpenError(QWidget*, const QString&, const QString&, std::function<void()>) override {
        return nullptr;
    }
};

// The window's services for a benchmark: quiet boxes, autostart entries under autostartFolder, no
// tray, the monitor ticking every interval.
inline TMainFormServices BenchServices(const QString& autostartFolder,
                                       std::chrono::milliseconds interval) {
    TMainFormServices services;
    services.presenter = std::make_shared<QuietPresenter>();
    services.autostart = std::make_shared<TXdgAutostart>(autostartFolder);
    services.trayAvailable = false;
    services.monitorInterval = interval;
    return services;
}

// Offscreen unless the environment picks a platform; before the application exists.
inline void OffscreenByDefault() {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
}
