/*
 * Builds the General tab from the window's services and keeps it in step with the settings engine.
 * A change of input permission or tray host rebuilds the whole page, because notices may come or
 * go, while a settings change just rereads the login switch. User choices go straight to the
 * settings, the localization or a callback, and the page keeps no copy of them.
 */
#include "ui/qt/GeneralSettingsPage.h"

#include "settings/SettingsEngine.h"
#include "settings/SettingsManager.h"
#include "ui/LocalizationManager.h"
#include "ui/PermissionHelp.h"
#include "ui/SessionTexts.h"
#include "ui/SettingsPageModel.h"
#include "ui/qt/GrantAccessDialog.h"
#include "ui/qt/PlainText.h"

#include <QComboBox>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace clatterly {

GeneralSettingsPage::GeneralSettingsPage(SettingsWindowServices& services, QWidget* parent)
    : SettingsPage(services, parent) {
    setObjectName("generalPage");
    observe(SettingsEngine::settingsDidChange, [this] { readOpenAtLogin(); });
    observe(SettingsEngine::inputPermissionDidChange, [this] { rebuild(); });
    observe(SettingsEngine::trayHostDidChange, [this] { rebuild(); });
    build();
}

namespace {

// The length is passed along because a string_view need not end in a null byte.
QString qtText(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

// What keeps Clatterly from its tray or from the keys comes first, where a user who opened
// Clatterly and saw nothing else looks.
void GeneralSettingsPage::addNotices() {
    // A check that was not supplied counts as nothing missing, so its notice stays away.
    const bool noTray = services_.trayHostMissing && services_.trayHostMissing();
    const bool noAccess = services_.inputAccessMissing && services_.inputAccessMissing();
    if (!noTray && !noAccess) {
        return;
    }
    const AppLanguage language = services_.localization.current();
    const auto say = [language](SessionText key) { return qtText(sessionText(key, language)); };
    auto* notices = new SettingsSection(QString());
    notices->setObjectName("noticesSection");
    if (noTray) {
        // The last argument of addRow is true for the final row of a section. The tray notice is
        // final only when no access notice follows it.
        notices->addRow("noTrayHostNotice", say(SessionText::noTrayHostTitle),
                        say(services_.gnomeSession ? SessionText::noTrayHostGnomeDescription
                                                   : SessionText::noTrayHostDescription),
                        nullptr, !noAccess);
    }
    if (noAccess) {
        auto* grant = new QPushButton(text(services_.localization.grantAccessTitle()));
        connect(grant, &QPushButton::clicked, this, [this] { openGrantAccess(); });
        notices->addRow("grantAccessButton", text(services_.localization.missingPermissionsTitle()),
                        say(SessionText::inputAccessMissingDescription), grant, true);
    }
    addSection(notices);
}

// The same help as the menu's Grant Access: one dialog, brought forward when it is open.
void GeneralSettingsPage::openGrantAccess() {
    // The dialog deletes itself on closing, which also clears this QPointer. The next click then
    // builds a new one instead of touching a dead widget, and a dialog that is still open is
    // reused.
    if (!grantAccessDialog_) {
        auto* dialog =
            new GrantAccessDialog(text(services_.localization.grantAccessTitle()),
                                  text(PermissionHelp::grantAccessCommand(services_.userName)),
                                  services_.localization.current(), window());
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        grantAccessDialog_ = dialog;
    }
    grantAccessDialog_->show();
    grantAccessDialog_->raise();
    grantAccessDialog_->activateWindow();
}

// Discards the sections and creates them again from the current services and language. Sections
// appear in the order they are added, so the notices go in before the header, and the login switch
// gets its state at the end, when it exists.
void GeneralSettingsPage::rebuild() {
    clearSections();
    const LocalizationManager& l = services_.localization;
    addNotices();

    auto* header = new QWidget;
    auto* headerLayout = new QVBoxLayout(header);
    headerLayout->setContentsMargins(0, 28, 0, 10);
    headerLayout->setSpacing(3);
    if (services_.appIconFile) {
        QPixmap icon(QString::fromStdString(services_.appIconFile->string()));
        // An icon file that cannot be read as an image leaves the header with the name and version
        // alone.
        if (!icon.isNull()) {
            auto* image = new QLabel(header);
            image->setPixmap(icon.scaledToWidth(84, Qt::SmoothTransformation));
            image->setAlignment(Qt::AlignHCenter);
            headerLayout->addWidget(image);
            headerLayout->addSpacing(5);
        }
    }
    auto* name = makePlainLabel(text(services_.appName), header);
    name->setObjectName("appNameLabel");
    QFont big = name->font();
    // The name is scaled from the label's own font, so it follows the desktop's text size: 10
    // points become 17.
    big.setPointSizeF(big.pointSizeF() * 1.7);
    big.setBold(true);
    name->setFont(big);
    name->setAlignment(Qt::AlignHCenter);
    headerLayout->addWidget(name);
    auto* version = makePlainLabel(text(l.versionTitle() + " " + services_.appVersion), header);
    version->setObjectName("appVersionLabel");
    version->setForegroundRole(QPalette::PlaceholderText);
    version->setAlignment(Qt::AlignHCenter);
    headerLayout->addWidget(version);
    addHeader(header);

    auto* system = new SettingsSection(text(l.systemTitle()));
    system->setObjectName("systemSection");
    openAtLogin_ = new SwitchButton;
    connect(openAtLogin_, &SwitchButton::clicked, this,
            [this](bool on) { services_.settings.setOpenAtLogin(on); });
    system->addRow("launchAtLoginSwitch", text(l.launchAtLoginTitle()),
                   text(l.launchAtLoginDescription()), openAtLogin_, false);

    auto* language = new QComboBox;
    // Items are added in the order of allAppLanguages, so an item's index is also the index into
    // that array. The two loops and the handler below rely on this.
    for (AppLanguage option : allAppLanguages) {
        language->addItem(QString::fromUtf8(displayName(option).data(),
                                            static_cast<qsizetype>(displayName(option).size())),
                          QString::fromUtf8(rawValue(option).data(),
                                            static_cast<qsizetype>(rawValue(option).size())));
    }
    for (size_t i = 0; i < allAppLanguages.size(); ++i) {
        if (allAppLanguages[i] == l.current()) {
            language->setCurrentIndex(static_cast<int>(i));
        }
    }
    // Connected after the current language has been selected, so that filling the picker does not
    // count as a user's choice and set the language again.
    connect(language, &QComboBox::currentIndexChanged, this, [this](int index) {
        // Qt reports -1 when nothing is selected. The sign is tested before the cast, which would
        // turn -1 into a huge index.
        if (index >= 0 && static_cast<size_t>(index) < allAppLanguages.size()) {
            services_.localization.setCurrent(allAppLanguages[static_cast<size_t>(index)]);
        }
    });
    // Without a quit callback there is no quit row, and the language row becomes the final one of
    // the section.
    system->addRow("languagePicker", text(l.languageTitle()), text(l.languageDescription()),
                   language, !services_.quit);
    if (services_.quit) {
        auto* quit = new QPushButton(text(l.quitTitle()));
        connect(quit, &QPushButton::clicked, this, [this] { services_.quit(); });
        const AppLanguage current = l.current();
        system->addRow("quitButton", qtText(sessionText(SessionText::quitAppTitle, current)),
                       qtText(sessionText(SessionText::quitAppDescription, current)), quit, true);
    }
    addSection(system);

    auto* more = new SettingsSection(text(l.moreTitle()));
    more->setObjectName("moreSection");
    const std::string site = services_.siteBaseURL;
    const std::string version_ = services_.appVersion;
    const std::pair<const char*, std::pair<std::string, std::string>> links[] = {
        {"aboutThisVersionLink", {l.aboutThisVersionTitle(), releaseNotesURL(site, version_)}},
        {"contributeLink", {l.contributeTitle(), site}},
        {"reportBugLink", {l.reportBugTitle(), supportURL(site)}},
    };
    for (size_t i = 0; i < std::size(links); ++i) {
        const auto& [objectName, link] = links[i];
        // The handler outlives the local links array, so it takes its own copy of the address.
        const std::string url = link.second;
        more->addRow(objectName, text(link.first), {},
                     makeOpenButton(text(l.openTitle()), [this, url] { openURL(url); }),
                     i + 1 == std::size(links));
    }
    addSection(more);
    finishSections();
    // The new switch does not know the stored setting yet, so it is read here after every rebuild.
    readOpenAtLogin();
}

void GeneralSettingsPage::readOpenAtLogin() {
    if (openAtLogin_) {
        // Signals are blocked while the stored value goes into the switch, so showing a setting
        // cannot run the handlers that write it. The pointer test covers a call that comes while
        // no switch exists.
        const QSignalBlocker quiet(openAtLogin_);
        openAtLogin_->setChecked(services_.settings.openAtLogin());
    }
}

}  // namespace clatterly
