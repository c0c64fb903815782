#include "ui/UMainForm.h"

#include <QApplication>

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Zorvo Client"));
    TMainForm MainForm;
    MainForm.show();
    return QApplication::exec();
}
