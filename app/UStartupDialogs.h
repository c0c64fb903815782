#pragma once

#include "app/UStartup.h"

#include <QMessageBox>

#include <memory>

// The start-up boxes, built apart from showing them so that their look can be checked.
std::unique_ptr<QMessageBox> MakeConfigErrorBox(const QString& text);
std::unique_ptr<QMessageBox> MakeFatalErrorBox(const QString& text);

class TStopRequest;

// Start-up on the real screen: message boxes and the main window.
class TWidgetStartupUi final : public TStartupUi {
public:
    // stop: the system's request to end (SIGTERM at the end of a session); it closes the window
    // as its own button does. Not owned; may be null.
    explicit TWidgetStartupUi(const TStopRequest* stop = nullptr) : m_stop(stop) {}
    void ShowConfigError(const QString& text) override;
    void ShowFatalError(const QString& text) override;
    int RunMainWindow(TGlobal& global) override;

private:
    const TStopRequest* m_stop;
};
