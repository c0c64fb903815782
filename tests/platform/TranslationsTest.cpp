#include "platform/UTranslations.h"

#include "tests/support/TempDir.h"

#include <QCoreApplication>
#include <QTranslator>

#include <gtest/gtest.h>

namespace {

#ifndef Q_OS_WIN
// Qt's catalogues come from the system's Qt on Linux; on Windows they travel with the program.
TEST(Translations, QtsOwnTextsSpeakBrazilianPortuguese) {
    ASSERT_TRUE(InstallQtTranslations(*QCoreApplication::instance()))
        << "qtbase_pt_BR not found in " << QtTranslationsFolder().toStdString()
        << " (Debian package qt6-translations-l10n)";
    // The buttons of the standard dialogs.
    EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel"), "Cancelar");
    EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Open"), "Abrir");
    for (QTranslator* translator : QCoreApplication::instance()->findChildren<QTranslator*>()) {
        QCoreApplication::removeTranslator(translator);
        delete translator;
    }
}
#endif

TEST(Translations, MissingCatalogueIsReportedNotFatal) {
    const TempDir empty;
    EXPECT_FALSE(
        InstallQtTranslations(*QCoreApplication::instance(), ProgramLanguage(), empty.path()));
    EXPECT_TRUE(QCoreApplication::instance()->findChildren<QTranslator*>().isEmpty());
}

} // namespace
