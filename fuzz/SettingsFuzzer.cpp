// The fuzz input is the settings file. Loading either succeeds or fails with one of the program's
// own errors (which start-up reports); what loaded is saved and must read back unchanged.
#include "config/UConfigJson.h"
#include "util/UErrors.h"
#include "util/UTextFile.h"

#include "FuzzCheck.h"

#include <QFile>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>
#include <optional>

namespace {

// Both statics live for the whole process, so every input reuses one path and the temporary folder
// goes only at exit.
const QString& SettingsPath() {
    static const QTemporaryDir dir;
    static const QString path = dir.path() + QStringLiteral("/ZorvoClient.json");
    return path;
}

// Truncate drops the tail of a longer previous input; the file closes on return, which flushes the
// bytes before anything loads them.
void WriteSettings(const QByteArray& bytes) {
    QFile file(SettingsPath());
    FUZZ_CHECK(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    FUZZ_CHECK(file.write(bytes) == bytes.size());
}

// A new setting needs its own comparison here, or its loss in the round trip passes this check.
bool SameFields(const TConfigJson& a, const TConfigJson& b) {
    return a.server.host == b.server.host && a.server.port == b.server.port &&
           a.automaticSend.active == b.automaticSend.active &&
           a.automaticSend.monitoredFolder == b.automaticSend.monitoredFolder &&
           a.automaticSend.monitoredExtensions == b.automaticSend.monitoredExtensions &&
           a.options.startWithWindows == b.options.startWithWindows &&
           a.options.startMinimized == b.options.startMinimized;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    WriteSettings(FuzzBytes(data, size));
    // Optional, so that the object outlives the try block, which covers loading alone: an
    // EZorvoError from the later save or reload escapes and counts as a failure.
    std::optional<TConfigJson> loaded;
    try {
        loaded.emplace(SettingsPath());
    } catch (const EZorvoError& error) {
        FUZZ_CHECK(!error.message().isEmpty());
        return 0;
    }
    FUZZ_CHECK(loaded->IsOK());

    loaded->Save();
    const QByteArray saved = ReadFileBytes(SettingsPath());
    TConfigJson reloaded(SettingsPath());
    FUZZ_CHECK(reloaded.IsOK());
    FUZZ_CHECK(SameFields(*loaded, reloaded));
    // The second save is compared with the first, not with the input, whose layout may differ.
    reloaded.Save();
    FUZZ_CHECK(ReadFileBytes(SettingsPath()) == saved);
    return 0;
}
