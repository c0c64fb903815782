/*
 * Runs the program's main block and turns how it ends into an exit code. RunStartup builds TGlobal
 * inside its try block and passes it to RunMainBlock, so an exception thrown while the settings
 * load or the window runs also ends in ShowFatalError and exit code 1.
 */
#include "app/UStartup.h"

#include "app/UGlobal.h"
#include "util/UErrors.h"

#include <csignal>
#include <cstdlib>
#include <exception>
#include <memory>
#include <typeinfo>

#if defined(__GNUG__)
#include <cxxabi.h>
#endif

namespace {

QString TypeName(const std::exception& e) {
    const char* raw = typeid(e).name();
#if defined(__GNUG__)
    int status = 0;
    // __cxa_demangle returns memory from malloc, so free must release it, not delete.
    const std::unique_ptr<char, decltype(&std::free)> demangled(
        abi::__cxa_demangle(raw, nullptr, nullptr, &status), &std::free);
    if (status == 0 && demangled)
        return QString::fromUtf8(demangled.get());
#endif
    return QString::fromUtf8(raw);
}

QString FatalErrorText(const QString& kind, const QString& message) {
    return QStringLiteral("%1: %2").arg(kind, message);
}

} // namespace

int RunMainBlock(TGlobal& global, TStartupUi& ui) {
    if (!global.IsOK()) {
        ui.ShowConfigError(
            QStringLiteral("Erro ao ler configurações: %1").arg(global.config.error));
        return 0;
    }
    return ui.RunMainWindow(global);
}

int RunStartup(const QString& appFileName, TStartupUi& ui) {
    return RunStartup(appFileName, FileLocations(appFileName), ui);
}

int RunStartup(const QString& appFileName, const TFileLocations& files, TStartupUi& ui) {
    try {
        TGlobal global(appFileName, files);
        return RunMainBlock(global, ui);
    } catch (const EZorvoError& e) {
        // Handlers are tried in order: EZorvoError gives its own kind, other standard exceptions
        // are named by their C++ type.
        ui.ShowFatalError(FatalErrorText(QString::fromUtf8(e.kind()), e.message()));
    } catch (const std::exception& e) {
        ui.ShowFatalError(FatalErrorText(TypeName(e), QString::fromUtf8(e.what())));
    } catch (...) {
        ui.ShowFatalError(QStringLiteral("Unknown exception"));
    }
    // Reached only from a handler, since the try block returns.
    return 1;
}

void IgnoreBrokenPipeSignal() {
#ifdef SIGPIPE
    std::signal(SIGPIPE, SIG_IGN);
#endif
}
