#include "ui/UMainForm.h"

TMainForm::TMainForm(QWidget* parent) : QWidget(parent) {
    setWindowTitle(QStringLiteral("Zorvo Client"));
    setFixedSize(508, 362);
}
