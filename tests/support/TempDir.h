#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

// A scratch folder removed at the end of the test, with small file helpers.
class TempDir {
public:
    TempDir();
    QString path() const { return m_dir.path(); }
    QString filePath(const QString& name) const { return m_dir.filePath(name); }
    // Writes bytes to name (folders created as needed) and returns the full path.
    QString write(const QString& name, const QByteArray& bytes) const;
    static QByteArray read(const QString& path);
    // A symbolic link at linkPath to target (relative to the link's folder, or absolute), a
    // real one on Windows too, where QFile::link makes a shortcut file. Whether it was made.
    static bool link(const QString& target, const QString& linkPath);

private:
    QTemporaryDir m_dir;
};
