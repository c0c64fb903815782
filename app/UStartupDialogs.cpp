#include "app/UStartupDialogs.h"

#include "app/UGlobal.h"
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
int TWidgetStartupUi::RunMainWindow([[maybe_unused]] TGlobal& global) {
    TMainForm MainForm;
    MainForm.show();
    return QApplication::exec();
}
