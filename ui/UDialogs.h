#pragma once

#include <QString>

class QWidget;

// Where the window's modal message boxes go; tests replace it.
class IMessagePresenter {
public:
    virtual ~IMessagePresenter() = default;
    // A modal box with the critical icon and a single OK button; returns once the user closed it.
    virtual void ShowError(QWidget* parent, const QString& title, const QString& text) = 0;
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
    void ShowError(QWidget* parent, const QString& title, const QString& text) override;
};

class TQtFileDialogs final : public IFileDialogs {
public:
    QString ChooseFile(QWidget* parent) override;
    QString ChooseFolder(QWidget* parent) override;
};
