#include "app/UGlobal.h"
#include "app/UStartup.h"
#include "app/UStartupDialogs.h"

#include <QApplication>

int main(int argc, char* argv[]) {
    IgnoreBrokenPipeSignal();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Zorvo Client"));
    TWidgetStartupUi ui;
    return RunStartup(TGlobal::RunningExecutablePath(), ui);
}
