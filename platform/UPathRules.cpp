#include "platform/UPathRules.h"

namespace {

qsizetype NameStart(const QString& path, PathStyle style) {
    if (style == PathStyle::Windows)
        return qMax(path.lastIndexOf(u'\\'), path.lastIndexOf(u':')) + 1;
    return path.lastIndexOf(u'/') + 1;
}

} // namespace

PathStyle NativePathStyle() {
#ifdef Q_OS_WIN
    return PathStyle::Windows;
#else
    return PathStyle::Posix;
#endif
}

QString FileNamePart(const QString& path, PathStyle style) {
    return path.mid(NameStart(path, style));
}

QString DerivedFileName(const QString& appFileName, const QString& newExtension, PathStyle style) {
    static const QString exe = QStringLiteral(".exe");
    const qsizetype nameStart = NameStart(appFileName, style);
    const qsizetype nameLength = appFileName.size() - nameStart;
    if (nameLength >= exe.size() && appFileName.endsWith(exe, Qt::CaseInsensitive))
        return appFileName.left(appFileName.size() - exe.size()) + newExtension;
    return appFileName + newExtension;
}
