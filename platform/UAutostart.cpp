/*
 * Registers the program to start at log-on, through a value in the current user's Run key on
 * Windows or a desktop entry file elsewhere. NativeAutostart picks the implementation at compile
 * time, and both build their command with LaunchCommand. For a desktop entry the path is escaped
 * twice: first quoted as an Exec argument, then escaped as a string value. A reader undoes these
 * in the opposite order, so the two steps must not be swapped.
 */
#include "platform/UAutostart.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QStandardPaths>

#ifdef Q_OS_WIN
#include <QSettings>
#endif

namespace {

// Enabling and disabling both find the entry by this name; if it changed, entries written under
// the old name would no longer be removed.
const QString kEntryFileName = QStringLiteral("ZorvoClient.desktop");

// Desktop Entry Exec quoting: inside double quotes, ", `, $ and \ take a backslash; a literal
// percent sign is doubled so that it is not read as a field code.
QString QuotedExecArgument(const QString& argument) {
    // For example, /opt/a$b 5% becomes "/opt/a\$b 5%%", with the quotes included.
    QString quoted = QStringLiteral("\"");
    for (const QChar c : argument) {
        if (c == u'"' || c == u'`' || c == u'$' || c == u'\\')
            quoted += u'\\';
        if (c == u'%')
            quoted += u'%';
        quoted += c;
    }
    return quoted + u'"';
}

// The escapes of a Desktop Entry string value, applied on top of the Exec quoting.
QString EscapedStringValue(const QString& value) {
    // Backslashes added by the Exec quoting are doubled here, so the \$ of a quoted path is stored
    // as \\$ in the file. Raw line breaks must not pass through either, as they would end the Exec
    // line early.
    QString escaped;
    for (const QChar c : value) {
        switch (c.unicode()) {
        case u'\\':
            escaped += QStringLiteral("\\\\");
            break;
        case u'\n':
            escaped += QStringLiteral("\\n");
            break;
        case u'\r':
            escaped += QStringLiteral("\\r");
            break;
        case u'\t':
            escaped += QStringLiteral("\\t");
            break;
        default:
            escaped += c;
        }
    }
    return escaped;
}

#ifdef Q_OS_WIN
class TRunKeyAutostart final : public IAutostart {
public:
    bool SetEnabled(bool enabled, const QString& exePath) override {
        QSettings run(
            QStringLiteral("HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Run"),
            QSettings::NativeFormat);
        const QString name = QStringLiteral("Zorvo Client");
        if (enabled)
            run.setValue(name, LaunchCommand(exePath, PathStyle::Windows));
        else
            run.remove(name);
        // Writes the pending change out now, so that the status read next covers a failed write as
        // well.
        run.sync();
        return run.status() == QSettings::NoError;
    }
};
#endif

} // namespace

QString LaunchCommand(const QString& exePath, PathStyle style) {
    if (style == PathStyle::Windows) {
        // C:/My Apps/z.exe becomes "C:\My Apps\z.exe". Nothing inside needs escaping, as a Windows
        // file name cannot contain a double quote.
        QString native = exePath;
        native.replace(u'/', u'\\');
        return u'"' + native + u'"';
    }
    return QuotedExecArgument(exePath);
}

QString StartWithSessionCaption(PathStyle platform) {
    return platform == PathStyle::Windows ? QStringLiteral("Iniciar com o Windows")
                                          : QStringLiteral("Iniciar com a sessão");
}

QString AutostartDesktopEntry(const QString& exePath) {
    return QStringLiteral("[Desktop Entry]\n"
                          "Type=Application\n"
                          "Name=Zorvo Client\n"
                          "Exec=") +
           EscapedStringValue(LaunchCommand(exePath, PathStyle::Posix)) + u'\n';
}

TXdgAutostart::TXdgAutostart(QString folder) : m_folder(std::move(folder)) {}

QString TXdgAutostart::DefaultFolder() {
    // GenericConfigLocation is $XDG_CONFIG_HOME, or ~/.config when it is unset.
    return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation))
        .filePath(QStringLiteral("autostart"));
}

QString TXdgAutostart::entryPath() const {
    return QDir(m_folder).filePath(kEntryFileName);
}

bool TXdgAutostart::SetEnabled(bool enabled, const QString& exePath) {
    // An entry that is already missing counts as disabled, so repeating the call succeeds.
    if (!enabled)
        return !QFile::exists(entryPath()) || QFile::remove(entryPath());
    if (!QDir().mkpath(m_folder))
        return false;
    // QSaveFile writes to a temporary file and puts it in place on commit. A failed write makes
    // commit return false and leaves an earlier entry untouched, which is why the result of write
    // itself is not checked.
    QSaveFile entry(entryPath());
    if (!entry.open(QIODevice::WriteOnly))
        return false;
    entry.write(AutostartDesktopEntry(exePath).toUtf8());
    return entry.commit();
}

std::unique_ptr<IAutostart> NativeAutostart() {
#ifdef Q_OS_WIN
    return std::make_unique<TRunKeyAutostart>();
#else
    return std::make_unique<TXdgAutostart>(TXdgAutostart::DefaultFolder());
#endif
}
