/*
 * Builds a settings section with one switch and keeps it in step with the cleaning mode held by
 * the utility manager: a click writes the mode, and a change notification or a rebuild reads it
 * back.
 */
#include "ui/qt/UtilitiesSettingsPage.h"

#include "control/UtilityManager.h"
#include "settings/SettingsEngine.h"
#include "ui/LocalizationManager.h"

#include <QSignalBlocker>

namespace clatterly {

UtilitiesSettingsPage::UtilitiesSettingsPage(SettingsWindowServices& services, QWidget* parent)
    : SettingsPage(services, parent) {
    setObjectName("utilitiesPage");
    observe(SettingsEngine::cleaningModeDidChange, [this] { readCleaningMode(); });
    build();
}

void UtilitiesSettingsPage::rebuild() {
    clearSections();
    const LocalizationManager& l = services_.localization;
    auto* cleaning = new SettingsSection(text(l.keyboardCleaningTitle()));
    cleaning->setObjectName("keyboardCleaningSection");
    cleaningMode_ = new SwitchButton;
    connect(cleaningMode_, &SwitchButton::clicked, this,
            [this](bool on) { services_.utility.setCleaningMode(on); });
    cleaning->addRow("blockKeyboardInputSwitch", text(l.blockKeyboardInputTitle()),
                     text(l.blockKeyboardInputDescription()), cleaningMode_, true);
    addSection(cleaning);
    finishSections();
    readCleaningMode();
}

void UtilitiesSettingsPage::readCleaningMode() {
    // The pointer is null until a section has been built, and a notification may come before that.
    if (cleaningMode_) {
        // Signals are held back so that showing the stored mode cannot return as a change.
        const QSignalBlocker quiet(cleaningMode_);
        cleaningMode_->setChecked(services_.utility.isCleaningMode());
    }
}

}  // namespace clatterly
