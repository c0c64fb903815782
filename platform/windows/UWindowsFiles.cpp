#include "platform/windows/UWindowsFiles.h"

#include <QFileInfo>
#include <QStringList>

#include <array>

namespace {

bool IsReservedDeviceName(QStringView name) {
    // The part before the first dot, spaces at its end ignored, as the system compares it.
    QStringView stem = name.left(name.indexOf(u'.') < 0 ? name.size() : name.indexOf(u'.'));
    while (stem.endsWith(u' '))
        stem.chop(1);
    static const std::array<QStringView, 4> plain = {u"CON", u"PRN", u"AUX", u"NUL"};
    for (const QStringView reserved : plain)
        if (stem.compare(reserved, Qt::CaseInsensitive) == 0)
            return true;
    if (stem.size() == 4 && stem.at(3) >= u'1' && stem.at(3) <= u'9')
        return stem.left(3).compare(u"COM", Qt::CaseInsensitive) == 0 ||
               stem.left(3).compare(u"LPT", Qt::CaseInsensitive) == 0;
    return false;
}

bool NeedsExtendedForm(QStringView name) {
    return name.endsWith(u'.') || name.endsWith(u' ') || IsReservedDeviceName(name);
}

bool NeedsAnything(QStringView name) {
    return name != u"." && name != u".." && (NeedsExtendedForm(name) || NeedsShortName(name));
}

} // namespace

bool IsForbiddenInName(QChar c) {
    switch (c.unicode()) {
    case u'*':
    case u'?':
    case u'<':
    case u'>':
    case u'|':
    case u'"':
        return true;
    default:
        return false;
    }
}

bool NeedsShortName(QStringView name) {
    for (const QChar c : name)
        if (IsForbiddenInName(c))
            return true;
    return false;
}

std::wstring UsableShortName(const std::wstring& folder, QStringView name) {
    // Each forbidden character matches one of any in the pattern, which narrows the listing to
    // names of the same length; the name itself is then found among them.
    QString pattern = name.toString();
    for (QChar& c : pattern)
        if (IsForbiddenInName(c))
            c = u'?';
    std::wstring search = folder;
    if (search.empty() || search.back() != L'\\')
        search += L'\\';
    search += Wide(pattern);
    WIN32_FIND_DATAW data;
    const HANDLE find = ::FindFirstFileExW(search.c_str(), FindExInfoStandard, &data,
                                           FindExSearchNameMatch, nullptr, 0);
    if (find == INVALID_HANDLE_VALUE)
        return {};
    std::wstring shortName;
    do {
        if (QStringView(reinterpret_cast<const char16_t*>(data.cFileName)) != name)
            continue;
        const QStringView alternate(reinterpret_cast<const char16_t*>(data.cAlternateFileName));
        if (!alternate.isEmpty() && !NeedsShortName(alternate) && !alternate.contains(u'\\') &&
            !alternate.contains(u'/'))
            shortName = Wide(alternate);
        break;
    } while (::FindNextFileW(find, &data));
    ::FindClose(find);
    return shortName;
}

bool NeedsOtherSpelling(const QString& path) {
    const QStringList parts = QDir::fromNativeSeparators(path).split(u'/');
    for (qsizetype i = 0; i < parts.size(); ++i) {
        // A drive ("C:") and the empty parts of a share's "//" are never names.
        if (i == 0 && parts[i].endsWith(u':'))
            continue;
        if (NeedsAnything(parts[i]))
            return true;
    }
    return false;
}

std::wstring SystemPath(const QString& path) {
    if (!NeedsOtherSpelling(path))
        return WidePath(path);
    // Absolute and clean by Qt's rules, which drop no final dot or space the way the system's
    // own would; the extended-length form then takes every part as it is.
    const QString absolute = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    std::wstring spelled;
    QStringList parts;
    if (absolute.startsWith(QStringLiteral("//"))) {
        parts = absolute.mid(2).split(u'/');
        if (parts.size() < 2)
            return {};
        spelled = L"\\\\?\\UNC\\" + Wide(parts[0]) + L'\\' + Wide(parts[1]);
        parts.remove(0, 2);
    } else {
        parts = absolute.split(u'/');
        spelled = L"\\\\?\\" + Wide(parts[0]);
        parts.remove(0, 1);
    }
    for (const QString& part : parts) {
        if (part.isEmpty())
            continue;
        if (NeedsShortName(part)) {
            const std::wstring shortName = UsableShortName(spelled, part);
            if (shortName.empty())
                return {};
            spelled += L'\\' + shortName;
        } else {
            spelled += L'\\' + Wide(part);
        }
    }
    return spelled;
}
