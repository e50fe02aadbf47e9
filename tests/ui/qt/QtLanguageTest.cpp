/*
 * Checks that Qt's own dialog texts and its default locale follow the interface language, and that
 * both go back when the QtLanguage object ends. The object lives in an inner scope, and each
 * setCurrent() must have taken effect by the next statement, since no event loop turns in between.
 */
#include "support/WidgetApplication.h"

#include "base/ManualDispatcher.h"
#include "base/NotificationCenter.h"
#include "settings/SettingsStore.h"
#include "support/TempHome.h"
#include "ui/LocalizationManager.h"
#include "ui/qt/QtLanguage.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

namespace clatterly {
namespace {

// Qt's own word for a standard button, as its dialogs show it.
std::string qtCancel() {
    // Context and source text together are the lookup key. When no installed translator knows the
    // pair, translate() returns the source text, so "Cancel" also stands for "no translation".
    return QCoreApplication::translate("QPlatformTheme", "Cancel").toStdString();
}

TEST(QtLanguageTest, QtsOwnTextsAndLocaleFollowTheInterfaceLanguage) {
    test::ensureWidgetApplication();
    test::TempHome home;
    SettingsStore store(home.configDir() / "settings.json");
    ManualDispatcher dispatcher;
    NotificationCenter center(dispatcher);
    LocalizationManager localization(store, center, {"de_DE"});
    // A default-made QLocale is a copy of the current default, so this keeps the state to compare
    // with at the end.
    const QLocale before;
    {
        QtLanguage qtLanguage(localization, center);
        EXPECT_TRUE(qtLanguage.hasQtTranslation());
        EXPECT_EQ(qtCancel(), "Abbrechen");
        EXPECT_EQ(QLocale().toString(2.5, 'f', 1), "2,5");

        struct Row {
            AppLanguage language;
            const char* cancel;
            bool translated;
        };
        // Qt has no Vietnamese; Chinese is the simplified, Portuguese Brazil's.
        const Row rows[] = {{AppLanguage::chinese, "取消", true},
                            {AppLanguage::portuguese, "Cancelar", true},
                            {AppLanguage::vietnamese, "Cancel", false},
                            {AppLanguage::french, "Annuler", true},
                            {AppLanguage::english, "Cancel", false}};
        for (const Row& row : rows) {
            localization.setCurrent(row.language);
            EXPECT_EQ(qtCancel(), row.cancel) << rawValue(row.language);
            EXPECT_EQ(qtLanguage.hasQtTranslation(), row.translated) << rawValue(row.language);
            EXPECT_EQ(QLocale(), QtLanguage::localeOf(row.language)) << rawValue(row.language);
        }
        // Ends on a translated language: after the English row the text would be "Cancel" with or
        // without the clean-up.
        localization.setCurrent(AppLanguage::italian);
        EXPECT_EQ(qtCancel(), "Annulla");
    }
    // Gone with it.
    EXPECT_EQ(qtCancel(), "Cancel");
    EXPECT_EQ(QLocale(), before);
}

}  // namespace
}  // namespace clatterly
