/*
 * Splits, joins and checks paths as plain text, without asking the file system. The style passed
 * in decides which characters separate, and two small helpers hold that choice: one finds where
 * the name starts, the other whether a join needs a separator.
 */
#include "platform/UPathRules.h"

#include <algorithm>

namespace {

// With no separator lastIndexOf gives -1, so the name starts at 0; in "C:\a\b.txt" it starts at 5.
qsizetype NameStart(const QString& path, PathStyle style) {
    if (style == PathStyle::Windows)
        return qMax(path.lastIndexOf(u'\\'), path.lastIndexOf(u':')) + 1;
    return path.lastIndexOf(u'/') + 1;
}

// An empty folder needs one too: joining "" and "a" gives "/a" on POSIX.
bool NeedsSeparator(const QString& folder, PathStyle style) {
    if (folder.endsWith(u'/'))
        return false;
    return style != PathStyle::Windows || !(folder.endsWith(u'\\') || folder.endsWith(u':'));
}

QChar Separator(PathStyle style) {
    return style == PathStyle::Windows ? u'\\' : u'/';
}

} // namespace

PathStyle NativePathStyle() {
#ifdef Q_OS_WIN
    return PathStyle::Windows;
#else
    return PathStyle::Posix;
#endif
}

QString JoinPath(const QString& folder, QStringView name, PathStyle style) {
    // One allocation: a scan joins a path for every file it finds.
    const qsizetype separator = NeedsSeparator(folder, style) ? 1 : 0;
    // The text starts uninitialized, so the copies below must fill every unit: "/a" and "b" need 2
    // + 1 + 1.
    QString path(folder.size() + separator + name.size(), Qt::Uninitialized);
    QChar* out = path.data();
    std::copy_n(folder.constData(), folder.size(), out);
    if (separator)
        out[folder.size()] = Separator(style);
    std::copy_n(name.data(), name.size(), out + folder.size() + separator);
    return path;
}

// name must not be a view into folder, whose text may move when the separator is appended.
void AppendToPath(QString& folder, QStringView name, PathStyle style) {
    if (NeedsSeparator(folder, style))
        folder.append(Separator(style));
    folder.append(name);
}

QString FileNamePart(const QString& path, PathStyle style) {
    return path.mid(NameStart(path, style));
}

bool IsOneName(const QString& name, PathStyle style) {
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..") ||
        name.contains(QChar(0)) || name.contains(u'/'))
        return false;
    // On POSIX "\" and ":" are ordinary characters, so "a:b" is one name there but not on Windows.
    return style == PathStyle::Posix || (!name.contains(u'\\') && !name.contains(u':'));
}

QString DerivedFileName(const QString& appFileName, const QString& newExtension, PathStyle style) {
    static const QString exe = QStringLiteral(".exe");
    const qsizetype nameStart = NameStart(appFileName, style);
    const qsizetype nameLength = appFileName.size() - nameStart;
    // "App.EXE" with ".ini" gives "App.ini", and "app" gives "app.ini".
    if (nameLength >= exe.size() && appFileName.endsWith(exe, Qt::CaseInsensitive))
        return appFileName.left(appFileName.size() - exe.size()) + newExtension;
    return appFileName + newExtension;
}
