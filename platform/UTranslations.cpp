/*
 * Settles on one language and loads Qt's matching catalogue into the application, stopping at the
 * first that both loads and installs.
 */
#include "platform/UTranslations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

QLocale ProgramLanguage() {
    return QLocale(QLocale::Portuguese, QLocale::Brazil);
}

QString QtTranslationsFolder() {
    return QLibraryInfo::path(QLibraryInfo::TranslationsPath);
}

bool InstallQtTranslations(QCoreApplication& application, const QLocale& language,
                           const QString& folder) {
    for (const QString& catalogue : {QStringLiteral("qtbase"), QStringLiteral("qt")}) {
        // Owned by the application, so it lives as long as the texts it translates.
        auto* translator = new QTranslator(&application);
        // For pt_BR, load also tries shorter names such as qtbase_pt.
        if (translator->load(language, catalogue, QStringLiteral("_"), folder) &&
            QCoreApplication::installTranslator(translator))
            return true;
        // Without this, a failed translator would stay with the application until it ends.
        delete translator;
    }
    return false;
}
