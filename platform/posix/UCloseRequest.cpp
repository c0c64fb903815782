/*
 * Does nothing on POSIX: the callback is dropped and never called.
 */
#include "platform/UCloseRequest.h"

struct TCloseRequestWindow::TServed {};

TCloseRequestWindow::TCloseRequestWindow(std::function<void()>) {}

TCloseRequestWindow::~TCloseRequestWindow() = default;
