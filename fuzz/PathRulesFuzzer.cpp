// The name-part, extension, companion and extension-list rules on any text, in both path styles.
#include "monitor/UCompanion.h"
#include "monitor/UFolderScan.h"
#include "platform/UPathRules.h"

#include "FuzzCheck.h"

#include <cstddef>
#include <cstdint>

namespace {

bool IsSeparator(QChar c, PathStyle style) {
    if (style == PathStyle::Windows)
        return c == u'\\' || c == u':';
    return c == u'/';
}

void CheckNamePart(const QString& path, PathStyle style) {
    const QString name = FileNamePart(path, style);
    FUZZ_CHECK(path.endsWith(name));
    for (const QChar c : name)
        FUZZ_CHECK(!IsSeparator(c, style));
    const qsizetype folderSize = path.size() - name.size();
    FUZZ_CHECK(folderSize == 0 || IsSeparator(path.at(folderSize - 1), style));

    const QString extension = ExtensionOf(name);
    FUZZ_CHECK(name.endsWith(extension));
    FUZZ_CHECK(extension.isEmpty() == !name.contains(u'.'));
    if (!extension.isEmpty())
        FUZZ_CHECK(extension.startsWith(u'.') && extension.count(u'.') == 1);

    const QString derived = DerivedFileName(path, QStringLiteral(".json"), style);
    FUZZ_CHECK(derived.endsWith(QStringLiteral(".json")));
    FUZZ_CHECK(derived.startsWith(path.left(folderSize)));
}

// A companion differs from its file only in the name's last four characters, and the companion
// of the companion is the file again; only ".etq" and ".txt" names have one.
void CheckCompanion(const QString& path, PathStyle style) {
    const QString name = FileNamePart(path, style);
    const QString companion = CompanionPath(path, style);
    const bool paired =
        name.endsWith(QStringLiteral(".etq")) || name.endsWith(QStringLiteral(".txt"));
    FUZZ_CHECK(companion.isEmpty() == !paired);
    if (!paired)
        return;
    FUZZ_CHECK(companion.size() == path.size());
    FUZZ_CHECK(companion.left(path.size() - 4) == path.left(path.size() - 4));
    FUZZ_CHECK(companion.right(4) != path.right(4));
    FUZZ_CHECK(CompanionPath(companion, style) == path);
}

void CheckExtensionList(const QString& typed) {
    QString compact = typed;
    compact.remove(u' ');
    // Empty items ("a,,b" or a trailing comma while typing) would match every name without a
    // dot, so they are dropped; every other item stays, in order.
    const QStringList expected = compact.split(u',', Qt::SkipEmptyParts);
    const QStringList items = GetExtensions(typed);
    FUZZ_CHECK(items == expected);
    for (const QString& item : items)
        FUZZ_CHECK(!item.isEmpty() && !item.contains(u',') && !item.contains(u' '));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QString text =
        QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    for (const PathStyle style : {PathStyle::Posix, PathStyle::Windows}) {
        CheckNamePart(text, style);
        CheckCompanion(text, style);
    }
    CheckExtensionList(text);
    return 0;
}
