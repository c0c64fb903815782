#pragma once

#include <QString>

#include <functional>
#include <memory>

class QFileDialog;
class QWidget;

// Where the window's error boxes go; tests replace it.
class IMessagePresenter {
public:
    virtual ~IMessagePresenter() = default;
    // Opens a box with the critical icon and a single OK button, modal to parent (or on its own
    // without one), and returns at once: no nested event loop, so the window keeps drawing and
    // taking results meanwhile. closed runs once the user closed it. Returns the box, if any.
    virtual QWidget* OpenError(QWidget* parent, const QString& title, const QString& text,
                               std::function<void()> closed) = 0;
};

// The window's two pickers; tests replace them. Both answer an empty text when cancelled.
class IFileDialogs {
public:
    virtual ~IFileDialogs() = default;
    // An existing file to send (OpenDialog1: no filter, no initial folder).
    virtual QString ChooseFile(QWidget* parent) = 0;
    // A folder to monitor (FileOpenDialog1).
    virtual QString ChooseFolder(QWidget* parent) = 0;
};

class TMessageBoxPresenter final : public IMessagePresenter {
public:
    QWidget* OpenError(QWidget* parent, const QString& title, const QString& text,
                       std::function<void()> closed) override;
};

class TQtFileDialogs final : public IFileDialogs {
public:
    QString ChooseFile(QWidget* parent) override;
    QString ChooseFolder(QWidget* parent) override;
};

// Qt's own picker as the window opens it: for one existing file, or for a folder. Sized so that
// its columns show their captions, types and dates whole, which it shows in the program's
// language (QLocale's default) whatever the system's.
std::unique_ptr<QFileDialog> MakeFileDialog(QWidget* parent, bool folder);
