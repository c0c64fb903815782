/*
 * Shows error boxes and lets the user pick a file or folder. OpenError returns at once and tells
 * of the closing through a callback, while the two choosers block until the dialog ends and return
 * a path with native separators. Both choosers get their dialog from MakeFileDialog, which adjusts
 * dates and column widths when Qt draws the dialog itself.
 */
#include "ui/UDialogs.h"

#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QFontMetrics>
#include <QHeaderView>
#include <QIdentityProxyModel>
#include <QLocale>
#include <QMessageBox>
#include <QStyle>
#include <QTreeView>

// The box deletes itself once closed, so the returned pointer must not be used after that. The
// callback may be empty.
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

namespace {

// The values follow the column order of QFileSystemModel and also index the samples in FitColumns,
// so the order must not change.
enum Column { kName, kSize, kType, kDate };

// The file system model gives its dates in the system's regional format; the rest of the
// dialog speaks the program's language.
class TProgramLanguageDates final : public QIdentityProxyModel {
public:
    using QIdentityProxyModel::QIdentityProxyModel;

    // The index belongs to this proxy and has to be mapped before the source model can read it.
    // Other columns and roles, or a source of another type, pass through unchanged.
    QVariant data(const QModelIndex& index, int role) const override {
        if (role == Qt::DisplayRole && index.column() == kDate)
            if (const auto* files = qobject_cast<const QFileSystemModel*>(sourceModel()))
                return QLocale().toString(files->lastModified(mapToSource(index)),
                                          QLocale::ShortFormat);
        return QIdentityProxyModel::data(index, role);
    }
};

// Finds the view by the object name Qt gives it; when there is none, only the dialog's size
// changes.
void FitColumns(QFileDialog& dialog) {
    dialog.resize(dialog.sizeHint().expandedTo(QSize(760, 440)));
    auto* view = dialog.findChild<QTreeView*>(QStringLiteral("treeView"));
    if (view == nullptr)
        return;
    QHeaderView* header = view->header();
    const QFontMetrics metrics(view->font());
    // The widest of what each column usually holds, and its caption.
    const QString samples[] = {
        QString(),
        QLocale().formattedDataSize(999 * 1024 * 1024),
        QStringLiteral("Documento de texto"),
        QLocale().toString(QDateTime(QDate(2026, 12, 31), QTime(23, 59)), QLocale::ShortFormat),
    };
    const int padding = 4 * view->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, view);
    // Each column gets the wider of its caption and its padded sample. The blank sample for kName
    // goes unused, because that column stretches over the remaining width.
    for (const Column column : {kSize, kType, kDate})
        header->resizeSection(column, qMax(header->sectionSizeHint(column),
                                           metrics.horizontalAdvance(samples[column]) + padding));
    header->setSectionResizeMode(kName, QHeaderView::Stretch);
}

} // namespace

std::unique_ptr<QFileDialog> MakeFileDialog(QWidget* parent, bool folder) {
    auto dialog = std::make_unique<QFileDialog>(parent);
    if (folder) {
        dialog->setFileMode(QFileDialog::Directory);
        dialog->setOption(QFileDialog::ShowDirsOnly);
    } else {
        dialog->setFileMode(QFileDialog::ExistingFile);
    }
    // Only Qt's own dialog has a model to adjust; the desktop's speaks for itself.
    if (dialog->testOption(QFileDialog::DontUseNativeDialog) ||
        dialog->findChild<QTreeView*>(QStringLiteral("treeView")) != nullptr) {
        // The dialog is the proxy's parent and deletes it.
        dialog->setProxyModel(new TProgramLanguageDates(dialog.get()));
        FitColumns(*dialog);
    }
    return dialog;
}

QString TQtFileDialogs::ChooseFile(QWidget* parent) {
    const auto OpenDialog1 = MakeFileDialog(parent, false);
    // The emptiness check protects constFirst(), which needs a list with an entry. Callers see an
    // empty string when the user cancels.
    if (OpenDialog1->exec() != QDialog::Accepted || OpenDialog1->selectedFiles().isEmpty())
        return QString();
    return QDir::toNativeSeparators(OpenDialog1->selectedFiles().constFirst());
}

QString TQtFileDialogs::ChooseFolder(QWidget* parent) {
    const auto FileOpenDialog1 = MakeFileDialog(parent, true);
    if (FileOpenDialog1->exec() != QDialog::Accepted || FileOpenDialog1->selectedFiles().isEmpty())
        return QString();
    return QDir::toNativeSeparators(FileOpenDialog1->selectedFiles().constFirst());
}
