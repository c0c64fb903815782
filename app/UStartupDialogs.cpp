#include "app/UStartupDialogs.h"

#include "app/UGlobal.h"
#include "app/USingleInstance.h"
#include "platform/UStopRequest.h"
#include "ui/UMainForm.h"

#include <QApplication>

std::unique_ptr<QMessageBox> MakeConfigErrorBox(const QString& text) {
    return std::make_unique<QMessageBox>(QMessageBox::NoIcon, QStringLiteral("Zorvo Client"), text,
                                         QMessageBox::Ok);
}

std::unique_ptr<QMessageBox> MakeFatalErrorBox(const QString& text) {
    return std::make_unique<QMessageBox>(QMessageBox::Critical, QStringLiteral("Application Error"),
                                         text, QMessageBox::Ok);
}

void TWidgetStartupUi::ShowConfigError(const QString& text) {
    MakeConfigErrorBox(text)->exec();
}

void TWidgetStartupUi::ShowFatalError(const QString& text) {
    MakeFatalErrorBox(text)->exec();
}

// The one place that creates the main window.
int TWidgetStartupUi::RunMainWindow(TGlobal& global) {
    // A second start with the same settings would run a second folder monitor on the same files.
    TSingleInstance instance(global.configFileName);
    if (!instance.Claim())
        return 0;
    // Closing a message box while the window is hidden must not end the program; the window's
    // own closing does.
    QApplication::setQuitOnLastWindowClosed(false);
    TMainFormServices services;
    services.protectedFiles = {global.configFileName, global.logFileName};
    // The same file as the headless monitor's for these settings.
    services.logFileName = global.logFileName;
    TMainForm MainForm(global.config, global.appFileName, std::move(services));
    QObject::connect(&MainForm, &TMainForm::closed, qApp, &QCoreApplication::quit);
    QObject::connect(&instance, &TSingleInstance::activationRequested, &MainForm,
                     &TMainForm::BringToFront);
    // Answered from here, on the window's thread, as the worker last told it.
    QObject::connect(MainForm.Monitor().worker(), &TMonitorWorker::queueChanged, &instance,
                     &TSingleInstance::SetQueue);
    // Ends as the window's own close does: a send under way stops, nothing half-done is kept.
    const std::unique_ptr<QObject> stopWatch =
        m_stop ? m_stop->Watch([&MainForm] { MainForm.close(); }) : nullptr;
    if (const QString line = instance.unreachableLine(); !line.isEmpty())
        MainForm.DoLog(line);
    MainForm.ShowAtStart();
    return QApplication::exec();
}
