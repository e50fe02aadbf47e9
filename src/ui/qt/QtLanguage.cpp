/*
 * Switches Qt's own texts and the default locale to the interface language, and puts the earlier
 * state back on destruction. `apply` does the work: the constructor calls it once, then each
 * language notification calls it again. `installed_` records whether the translator is registered
 * with the application and so has to be removed. The application object must exist first, because
 * translators are installed on it.
 */
#include "ui/qt/QtLanguage.h"

#include "settings/SettingsEngine.h"
#include "ui/LocalizationManager.h"

#include <QCoreApplication>
#include <QLibraryInfo>

namespace clatterly {

QtLanguage::QtLanguage(LocalizationManager& localization, NotificationCenter& center,
                       QString translationsFolder)
    : localization_(localization),
      previousLocale_(QLocale()),
      folder_(translationsFolder.isEmpty() ? QLibraryInfo::path(QLibraryInfo::TranslationsPath)
                                           : std::move(translationsFolder)) {
    // The initialiser list has already saved the default locale; this call replaces it.
    apply();
    // On the posting thread, so that Qt's texts have changed before the windows rebuild.
    observer_ = ScopedObserver(
        center, center.addObserver(SettingsEngine::languageDidChange, [this] { apply(); }));
}

QtLanguage::~QtLanguage() {
    // The observer goes first, so that no notification can run `apply` during the teardown and
    // install the translator again.
    observer_.reset();
    if (installed_) {
        QCoreApplication::removeTranslator(&translator_);
    }
    QLocale::setDefault(previousLocale_);
}

QLocale QtLanguage::localeOf(AppLanguage language) {
    switch (language) {
        case AppLanguage::english:
            return QLocale(QLocale::English, QLocale::UnitedStates);
        case AppLanguage::spanish:
            return QLocale(QLocale::Spanish, QLocale::Spain);
        case AppLanguage::french:
            return QLocale(QLocale::French, QLocale::France);
        case AppLanguage::chinese:
            return QLocale(QLocale::Chinese, QLocale::SimplifiedHanScript, QLocale::China);
        case AppLanguage::japanese:
            return QLocale(QLocale::Japanese, QLocale::Japan);
        case AppLanguage::german:
            return QLocale(QLocale::German, QLocale::Germany);
        case AppLanguage::vietnamese:
            return QLocale(QLocale::Vietnamese, QLocale::Vietnam);
        case AppLanguage::italian:
            return QLocale(QLocale::Italian, QLocale::Italy);
        case AppLanguage::portuguese:
            return QLocale(QLocale::Portuguese, QLocale::Brazil);
    }
    // Reached only by a value outside the enum. With no default case, the compiler can warn about
    // a language that has no locale above.
    return QLocale(QLocale::English, QLocale::UnitedStates);
}

void QtLanguage::apply() {
    const AppLanguage language = localization_.current();
    const QLocale locale = localeOf(language);
    QLocale::setDefault(locale);
    // The same translator object is reused, so it is taken out before `load` replaces its
    // contents. For English it then simply stays out.
    if (installed_) {
        QCoreApplication::removeTranslator(&translator_);
        installed_ = false;
    }
    // Qt's texts are English to begin with; its folder holds an "en" file of no use.
    if (language != AppLanguage::english &&
        translator_.load(locale, QStringLiteral("qtbase"), QStringLiteral("_"), folder_)) {
        // Reached only when a file was loaded; for German the lookup goes from names like
        // qtbase_de_DE to the shorter qtbase_de.
        installed_ = QCoreApplication::installTranslator(&translator_);
    }
}

}  // namespace clatterly
