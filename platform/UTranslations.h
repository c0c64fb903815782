#pragma once

#include <QLocale>
#include <QString>

class QCoreApplication;

// The program speaks Brazilian Portuguese whatever the user's regional settings: Qt's own texts
// (standard dialogs, context menus, command-line errors) follow it.
QLocale ProgramLanguage();

// Qt's translations folder.
QString QtTranslationsFolder();

// Installs Qt's own translation for the language into the application: qtbase_<lang> from the
// folder, else the older catalogue qt_<lang>. False when neither is there.
bool InstallQtTranslations(QCoreApplication& application,
                           const QLocale& language = ProgramLanguage(),
                           const QString& folder = QtTranslationsFolder());
