// POSIX name bytes to text and back: every byte string survives, and names that are valid UTF-8
// read as their plain text.
#include "platform/UNativePath.h"

#include "FuzzCheck.h"

#include <QStringDecoder>

#include <cstddef>
#include <cstdint>

namespace {

// Every unpaired surrogate in a decoded name must stand for one stray byte.
bool OnlyEscapesAreUnpaired(const QString& path) {
    for (qsizetype i = 0; i < path.size(); ++i) {
        const QChar c = path.at(i);
        if (c.isHighSurrogate()) {
            if (i + 1 >= path.size() || !path.at(i + 1).isLowSurrogate())
                return false;
            ++i;
        } else if (c.isLowSurrogate() && (c.unicode() < 0xDC80 || c.unicode() > 0xDCFF)) {
            return false;
        }
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray bytes = FuzzBytes(data, size);
    const QString path = PathFromNative(bytes);
    FUZZ_CHECK(NativePath(path) == bytes);
    FUZZ_CHECK(OnlyEscapesAreUnpaired(path));

    QStringDecoder strict(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless |
                                                    QStringDecoder::Flag::ConvertInitialBom);
    const QString plain = strict.decode(bytes);
    if (!strict.hasError())
        FUZZ_CHECK(path == plain);

    // Any text the program holds can be handed to the system; well-formed text comes back.
    const QString text = FuzzUtf16(data, size);
    const QByteArray native = NativePath(text);
    if (text.isValidUtf16()) {
        FUZZ_CHECK(native == text.toUtf8());
        FUZZ_CHECK(PathFromNative(native) == text);
    }
    return 0;
}
