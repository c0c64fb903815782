/*
 * Gives tests a scratch folder in which set-up failures throw at once: construction, write and
 * read all raise std::runtime_error, while link returns false, so a test can go on without a link.
 */
#include "tests/support/TempDir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <stdexcept>

#ifdef _WIN32
#include <windows.h>
#endif

TempDir::TempDir() {
    if (!m_dir.isValid())
        throw std::runtime_error("cannot create a temporary folder");
}

QString TempDir::write(const QString& name, const QByteArray& bytes) const {
    const QString full = m_dir.filePath(name);
    QDir().mkpath(QFileInfo(full).absolutePath());
    QFile f(full);
    // QFile::write may take fewer bytes than asked or return -1; both count as failure. A folder
    // that could not be created also ends here, as a failed open.
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size())
        throw std::runtime_error("cannot write test file");
    return full;
}

QByteArray TempDir::read(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        throw std::runtime_error("cannot read test file");
    return f.readAll();
}

bool TempDir::link(const QString& target, const QString& linkPath) {
#ifdef _WIN32
    const QString native = QDir::toNativeSeparators(target);
    // Windows must know at creation whether the link is to a folder. A relative target is resolved
    // from the link's folder, and an absolute one passes through filePath unchanged.
    const bool folder = QFileInfo(QDir(QFileInfo(linkPath).path()).filePath(target)).isDir();
    // Without the privilege, developer mode allows the unprivileged kind.
    const DWORD flags =
        (folder ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0) | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE;
    ::CreateSymbolicLinkW(
        reinterpret_cast<const wchar_t*>(QDir::toNativeSeparators(linkPath).utf16()),
        reinterpret_cast<const wchar_t*>(native.utf16()), flags);
    // Wine reports success without making a link.
    return QFileInfo(linkPath).isSymbolicLink();
#else
    return QFile::link(target, linkPath);
#endif
}
