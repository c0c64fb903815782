#include "ui/UDialogs.h"

#include <QDir>
#include <QFileDialog>
#include <QMessageBox>

QWidget* TMessageBoxPresenter::OpenError(QWidget* parent, const QString& title, const QString& text,
                                         std::function<void()> closed) {
    auto* box = new QMessageBox(QMessageBox::Critical, title, text, QMessageBox::Ok, parent);
    box->setAttribute(Qt::WA_DeleteOnClose);
    QObject::connect(box, &QDialog::finished, box, [closed = std::move(closed)] {
        if (closed)
            closed();
    });
    box->open();
    return box;
}

QString TQtFileDialogs::ChooseFile(QWidget* parent) {
    QFileDialog OpenDialog1(parent);
    OpenDialog1.setFileMode(QFileDialog::ExistingFile);
    if (OpenDialog1.exec() != QDialog::Accepted || OpenDialog1.selectedFiles().isEmpty())
        return QString();
    return QDir::toNativeSeparators(OpenDialog1.selectedFiles().constFirst());
}

QString TQtFileDialogs::ChooseFolder(QWidget* parent) {
    QFileDialog FileOpenDialog1(parent);
    FileOpenDialog1.setFileMode(QFileDialog::Directory);
    FileOpenDialog1.setOption(QFileDialog::ShowDirsOnly);
    if (FileOpenDialog1.exec() != QDialog::Accepted || FileOpenDialog1.selectedFiles().isEmpty())
        return QString();
    return QDir::toNativeSeparators(FileOpenDialog1.selectedFiles().constFirst());
}
