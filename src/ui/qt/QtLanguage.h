#pragma once

#include "base/NotificationCenter.h"
#include "ui/AppLanguage.h"

#include <QLocale>
#include <QString>
#include <QTranslator>

namespace clatterly {

class LocalizationManager;

// Keeps Qt's own texts (the file dialog, standard buttons, the context menu of text fields)
// and the default QLocale in the interface language: it loads Qt's translation of the
// language (qtbase_<language>.qm) and loads it anew on "languageDidChange". A language Qt
// has no translation for, English included, leaves Qt's texts English. Going away, it
// leaves Qt's texts and default locale as it found them. Main thread only.
class QtLanguage {
  public:
    // `translationsFolder` empty: Qt's own folder (QLibraryInfo::TranslationsPath).
    QtLanguage(LocalizationManager& localization, NotificationCenter& center,
               QString translationsFolder = {});
    ~QtLanguage();

    QtLanguage(const QtLanguage&) = delete;
    QtLanguage& operator=(const QtLanguage&) = delete;

    // Whether a Qt translation is installed for the current language.
    bool hasQtTranslation() const { return installed_; }

    // The locale Qt uses for the language: Portuguese as written in Brazil, Chinese in
    // simplified characters, as the interface's texts are.
    static QLocale localeOf(AppLanguage language);

  private:
    void apply();

    LocalizationManager& localization_;
    QLocale previousLocale_;
    QString folder_;
    QTranslator translator_;
    bool installed_ = false;
    ScopedObserver observer_;
};

}  // namespace clatterly
