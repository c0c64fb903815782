#include "tools/print-agent-sim/USafeNames.h"

namespace {

// An extension longer than this is treated as part of the name when shortening.
constexpr qsizetype MaxKeptExtension = 16;

qsizetype Utf8Size(QStringView text) {
    return text.toUtf8().size();
}

// The longest start of text that fits in budget UTF-8 bytes, never splitting a surrogate pair.
QString FittingStart(const QString& text, qsizetype budget) {
    qsizetype used = 0;
    qsizetype end = 0;
    while (end < text.size()) {
        const char16_t unit = text.at(end).unicode();
        const bool pair = QChar::isHighSurrogate(unit) && end + 1 < text.size() &&
                          QChar::isLowSurrogate(text.at(end + 1).unicode());
        const qsizetype bytes = pair ? 4 : unit < 0x80 ? 1 : unit < 0x800 ? 2 : 3;
        if (used + bytes > budget)
            break;
        used += bytes;
        end += pair ? 2 : 1;
    }
    return text.left(end);
}

// Position of the dot that starts the extension, or -1.
qsizetype ExtensionDot(const QString& name) {
    const qsizetype dot = name.lastIndexOf(u'.');
    return dot > 0 ? dot : -1;
}

} // namespace

QString SafeName(const QString& received, const QString& fallback) {
    QString name = received;
    for (QChar& ch : name) {
        if (ch == u'/' || ch == u'\\' || ch.category() == QChar::Other_Control)
            ch = u'_';
    }
    if (name.startsWith(u'.'))
        name[0] = u'_';
    if (name.isEmpty())
        return fallback;
    if (Utf8Size(name) <= MaxSafeNameBytes)
        return name;

    const qsizetype dot = ExtensionDot(name);
    const QString extension =
        dot >= 0 && name.size() - dot <= MaxKeptExtension ? name.mid(dot) : QString();
    const QString stem = name.left(name.size() - extension.size());
    return FittingStart(stem, MaxSafeNameBytes - Utf8Size(extension)) + extension;
}

QString NumberedName(const QString& name, int n) {
    const qsizetype dot = ExtensionDot(name);
    const QString suffix = QStringLiteral(" (%1)").arg(n);
    return dot >= 0 ? name.left(dot) + suffix + name.mid(dot) : name + suffix;
}
