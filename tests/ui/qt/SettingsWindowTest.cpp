/*
 * Drives the settings window as a user would, by clicking widgets found by object name, and checks
 * what reaches the settings, the stores and the recording callbacks. It also changes those from
 * outside and checks that the shown page follows. The fixture builds its services over a temporary
 * home and a local HTTP server, and makes the window on the first call of window(). Values handed
 * to the window are set before that call, or the controller is reset afterwards. Page updates are
 * queued, so tests call settle() before reading them and waitFor() for catalogue work.
 */
#include "ui/qt/SettingsWindow.h"

#include "base/ManualDispatcher.h"
#include "base/NotificationCenter.h"
#include "control/GlobalShortcutFacility.h"
#include "control/UtilityManager.h"
#include "platform/LoginItem.h"
#include "platform/Workspace.h"
#include "platform/linux/http/QtHttpClient.h"
#include "settings/SettingsEngine.h"
#include "settings/SettingsManager.h"
#include "settings/SettingsStore.h"
#include "soundpacks/SoundLibraryLoader.h"
#include "soundpacks/SoundpackConfigManager.h"
#include "soundpacks/SoundpackManager.h"
#include "soundpacks/SoundpackRegistryService.h"
#include "support/EnglishLeftovers.h"
#include "support/FifoTripwire.h"
#include "support/HttpTestServer.h"
#include "support/SettingsWorld.h"
#include "support/SoundpackFixtures.h"
#include "support/TempHome.h"
#include "support/WaitFor.h"
#include "support/WidgetApplication.h"
#include "ui/LocalizationManager.h"
#include "ui/qt/SettingsWidgets.h"
#include "ui/qt/SoundpacksSettingsPage.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QTest>
#include <QTextDocument>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace clatterly {
namespace {

namespace fs = std::filesystem;

// Widget names on the soundpacks page are built from this text, as in "install-" followed by the
// id, and so is the folder of an installed pack. Its spelling, upper case included, must match
// what the page and the installer write.
const char* const kAlpha = "A1A1A1A1-0000-4000-8000-000000000001";

// Notes the requests instead of handing them to the desktop, so no browser or file manager starts
// during a test. The lists keep the order of the calls, which the link tests compare.
class RecordingWorkspace final : public Workspace {
  public:
    void revealFolder(const fs::path& folder) override { revealed.push_back(folder); }
    void openURL(const std::string& url) override { opened.push_back(url); }
    std::vector<fs::path> revealed;
    std::vector<std::string> opened;
};

// Real settings, language, cleaning mode, shortcuts and catalogue service below a
// temporary home; the device list and the site are the test's.
class SettingsWindowTest : public ::testing::Test {
  protected:
    // Until a test sets another route, the catalogue request is answered with an error page, so
    // the soundpacks page ends in its failure state. Tests that need packs replace the route
    // before they trigger a fetch.
    SettingsWindowTest() {
        server.setRoute("/soundpacks/manifest.json", {404, "<html>Not Found</html>"});
    }

    // The window goes first, while the services it refers to still exist. Objects given to
    // deleteLater() would otherwise wait for an event loop and could outlive the members they use,
    // so their deletion is forced here, before the members are destroyed.
    ~SettingsWindowTest() override {
        controller.reset();
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // Evaluated when window() makes a controller. The name, the site and gnomeSession are passed
    // as they are at that moment, so tests set them before the window is made. The device list,
    // trayHostMissing and the input access are callbacks that read the fixture at each call and
    // can change under a shown window.
    SettingsWindowServices services() {
        return SettingsWindowServices{
            .center = center,
            .settings = settings,
            .localization = localization,
            .utility = utility,
            .shortcuts = shortcuts,
            .workspace = workspace,
            .availableDevices = [this] { return devices; },
            .currentDeviceKey = [] { return std::string("default"); },
            .makeRegistryService =
                [this] {
                    // The catalogue comes from the local test server, while the links on the pages
                    // are built from siteBaseURL. The two are separate, so a test can change the
                    // site without touching the catalogue.
                    return std::make_unique<SoundpackRegistryService>(http, center, soundpacks,
                                                                      locations, server.baseURL());
                },
            .importArchive = [this](const fs::path& file) { imported.push_back(file); },
            .previewSoundpack = [this](const Uuid& id) { previewed.push_back(id); },
            .openSoundpacksFolder = [this] { ++folderOpened; },
            .appName = appName,
            .appVersion = "1.2.3",
            .siteBaseURL = siteBaseURL,
            .trayHostMissing = [this] { return trayHostMissing; },
            .gnomeSession = gnomeSession,
            .inputAccessMissing = [this] { return appState.needsAuthorization(); },
            .userName = "ada lovelace",
            .quit = [this] { ++quits; },
        };
    }

    // Makes the controller and opens the window on first use, and again after controller.reset().
    // The other helpers go through here, so a test need not open the window itself. Widget
    // pointers taken before a reset must be looked up again after it.
    SettingsWindow& window() {
        if (!controller) {
            controller = std::make_unique<SettingsWindowController>(services());
            controller->openSettings();
        }
        return *controller->window();
    }

    // Settles after the choice, so updates queued by building the page have run before the caller
    // looks for widgets.
    SettingsWindow& showTab(SettingsTab tab) {
        window().selectTab(tab);
        settle();
        return window();
    }

    // Searches the whole widget tree below the window by object name and type. A null result is
    // meaningful: tests use it to prove that a row is absent, so callers that need the widget
    // check the pointer first.
    template <class T = QWidget>
    T* find(const char* name) {
        return window().findChild<T*>(name);
    }

    // Gives a marker text instead of failing when the label is absent, so that waitFor() can poll
    // for a row that is not built yet and a failed comparison prints what happened.
    QString labelText(const char* name) {
        QLabel* label = find<QLabel>(name);
        return label != nullptr ? label->text() : QStringLiteral("(missing)");
    }

    // Sends a real mouse press and release, so the widget's own click handling is part of the
    // test. ASSERT_NE returns from this helper alone: with a missing button the failure is
    // recorded, but the calling test runs on.
    void click(const char* name) {
        auto* button = find<QAbstractButton>(name);
        ASSERT_NE(button, nullptr) << name;
        QTest::mouseClick(button, Qt::LeftButton);
    }

    // Runs the queued page updates.
    static void settle() {
        // An update handled in one turn can queue another, hence several turns. This does not wait
        // for anything slow; work that depends on the HTTP server is polled with waitFor().
        for (int i = 0; i < 3; ++i) {
            QApplication::processEvents();
        }
    }

    // First: the HTTP server below would otherwise make a plain QCoreApplication.
    struct WidgetApplication {
        WidgetApplication() { test::ensureWidgetApplication(); }
    } widgetApplication;
    // Members are built from the top down and destroyed from the bottom up. The pack folders and
    // settings.json lie below this home, so it must come before whatever reads or writes them and
    // go after it.
    test::TempHome home;
    SoundpackLocations locations = test::locationsBelow(home.root());
    ManualDispatcher dispatcher;
    test::SettingsWorld world{dispatcher, home.configDir() / "settings.json"};
    // These are names for parts of world, not objects of their own, so they must follow it. The
    // services made further down and the tests thereby work on the same store and notification
    // centre.
    SettingsStore& store = world.store;
    NotificationCenter& center = world.center;
    AppStateManager& appState = world.appState;
    SettingsManager& settings = world.settings;
    LocalizationManager localization{store, center, {"en_US"}};
    UtilityManager utility{center};
    GlobalShortcutFacility shortcuts{store, dispatcher};
    RecordingWorkspace workspace;
    SoundLibraries libraries;
    SoundpackConfigManager configs{libraries, locations};
    SoundLibraryLoader loader{libraries, [] { return 48000.0; }, locations};
    SoundpackManager soundpacks{store, center, configs, loader, locations};
    test::HttpTestServer server;
    QtHttpClient http;
    // The picker shows a "System Default" row rather than the name "Default" from the first entry;
    // the second is listed by its own name. Tests append to this list and then post
    // audioDeviceListDidChange.
    std::vector<AudioDevice> devices{{"system-default", "Default", 1},
                                     {"alsa_output.speakers", "Built-in Speakers", 2}};
    std::string appName = "Clatterly";
    std::string siteBaseURL = "https://site.test";
    std::vector<fs::path> imported;
    std::vector<Uuid> previewed;
    int folderOpened = 0;
    bool trayHostMissing = false;
    bool gnomeSession = false;
    int quits = 0;
    // Null until window() is called and again after a reset. Declared last because it uses nearly
    // everything above.
    std::unique_ptr<SettingsWindowController> controller;
};

// Closing must only hide the window. Comparing addresses after reopening proves that it is the
// same object, and the page chosen before closing must still be the one shown.
TEST_F(SettingsWindowTest, OneWindowThatHidesOnCloseAndComesBack) {
    SettingsWindow& first = window();
    EXPECT_TRUE(first.isVisible());
    EXPECT_EQ(first.windowTitle(), "Settings");
    // The end-to-end test waits for a window of at least 500 by 300 before it goes on, so a
    // smaller minimum here could affect it as well.
    EXPECT_EQ(first.minimumSize(), QSize(500, 300));
    auto* sidebar = find<QListWidget>("settingsSidebar");
    ASSERT_NE(sidebar, nullptr);
    QStringList titles;
    for (int i = 0; i < sidebar->count(); ++i) {
        titles << sidebar->item(i)->text();
        EXPECT_FALSE(sidebar->item(i)->icon().isNull());
    }
    EXPECT_EQ(titles, (QStringList{"General", "Sound", "Soundpacks", "Shortcuts", "Utilities"}));
    EXPECT_EQ(first.page()->objectName(), "generalPage");

    // Selects through the list itself, as a user does, and not through selectTab(). Rows count
    // from zero in the order checked above, so row 4 is Utilities.
    sidebar->setCurrentRow(4);
    EXPECT_EQ(first.page()->objectName(), "utilitiesPage");

    first.close();
    EXPECT_FALSE(first.isVisible());
    controller->openSettings();
    EXPECT_EQ(controller->window(), &first);
    EXPECT_TRUE(first.isVisible());
    EXPECT_EQ(first.page()->objectName(), "utilitiesPage");
}

// Covers both directions of one setting: a click on the switch must be stored at once, and a
// change made elsewhere must reach the switch after the queued update.
TEST_F(SettingsWindowTest, GeneralPageWritesAndFollowsTheLoginSettingAndOpensLinks) {
    showTab(SettingsTab::general);
    EXPECT_EQ(labelText("appVersionLabel"), "Version 1.2.3");
    auto* login = find<SwitchButton>("launchAtLoginSwitch");
    ASSERT_NE(login, nullptr);
    EXPECT_FALSE(login->isChecked());
    click("launchAtLoginSwitch");
    EXPECT_TRUE(settings.openAtLogin());

    settings.setOpenAtLogin(false);
    settle();
    EXPECT_FALSE(login->isChecked());

    click("aboutThisVersionLink");
    click("contributeLink");
    click("reportBugLink");
    // The order is that of the three clicks. The release link carries the version given in
    // services(), the contribute link is the bare site, and the bug link is its support page.
    EXPECT_EQ(workspace.opened,
              (std::vector<std::string>{"https://site.test/releases/1.2.3", "https://site.test",
                                        "https://site.test/support"}));
}

// The notices section exists only while it has something to say. The test takes the two reasons
// one after the other, a missing tray host and missing input access, so that each is seen to bring
// its own row and not the other's.
TEST_F(SettingsWindowTest, GeneralPageSaysWhatKeepsClatterlyFromTrayAndKeysAndQuits) {
    showTab(SettingsTab::general);
    EXPECT_EQ(find("noticesSection"), nullptr) << "nothing to say with a tray and access";
    click("quitButton");
    EXPECT_EQ(quits, 1);
    EXPECT_EQ(find<QAbstractButton>("quitButton")->text(), "Quit");
    EXPECT_EQ(labelText("quitButtonTitle"), "Quit Clatterly");
    // Closes this round's window, so that the next showTab() builds one with the values set in the
    // loop.
    controller.reset();

    // No tray host: on GNOME the row names the extension and its package.
    for (bool gnome : {false, true}) {
        trayHostMissing = true;
        gnomeSession = gnome;
        showTab(SettingsTab::general);
        ASSERT_NE(find("noticesSection"), nullptr);
        EXPECT_EQ(labelText("noTrayHostNoticeTitle"), "No tray for Clatterly's icon");
        const QString why = labelText("noTrayHostNoticeSubtitle");
        // Comparing with gnome checks both cases in one line: the names must be in the text on
        // GNOME and must be absent elsewhere.
        EXPECT_EQ(why.contains("gnome-shell-extension-appindicator"), gnome) << why.toStdString();
        EXPECT_EQ(why.contains("AppIndicator and KStatusNotifierItem Support"), gnome);
        EXPECT_EQ(find("grantAccessButton"), nullptr);
        controller.reset();
    }

    // Input access goes missing and comes back while the page is shown.
    trayHostMissing = false;
    showTab(SettingsTab::general);
    // The state is set before the notification goes out, because the page is told merely that
    // something changed and asks inputAccessMissing, which reads appState, for the answer. The
    // window is not made anew here: the row has to appear on the page already shown.
    appState.setNeedsAuthorization(true, "Key sounds are off");
    center.post(SettingsEngine::inputPermissionDidChange);
    settle();
    ASSERT_NE(find("grantAccessButton"), nullptr);
    EXPECT_EQ(labelText("grantAccessButtonTitle"), "⚠️ Missing Permissions");
    click("grantAccessButton");
    // The menu's help, as a window of its own.
    auto* dialog = find("grantAccessDialog");
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->isVisible());
    // The user name in services() has a space in it to show that the command quotes it. Unquoted,
    // a shell would read "ada" and "lovelace" as two arguments.
    EXPECT_EQ(dialog->findChild<QLineEdit*>("grantAccessCommand")->text(),
              "sudo usermod -aG input 'ada lovelace'");
    dialog->close();

    appState.setNeedsAuthorization(false);
    center.post(SettingsEngine::inputPermissionDidChange);
    settle();
    // With the last reason gone the row goes, and the whole section with it, leaving no empty
    // heading.
    EXPECT_EQ(find("grantAccessButton"), nullptr);
    EXPECT_EQ(find("noticesSection"), nullptr);
}

// The links follow the menu's rule: a site that is not a web address opens nothing.
TEST_F(SettingsWindowTest, LinksOpenOnlyWebAddresses) {
    // None of the three schemes is http or https. Each round needs a fresh window, since the site
    // is handed over when the controller is made; in the first round the reset finds nothing to
    // close.
    for (const char* site :
         {"file://localhost/etc", "ftp://example.org", "javascript:alert(1)//"}) {
        siteBaseURL = site;
        controller.reset();
        showTab(SettingsTab::general);
        click("aboutThisVersionLink");
        click("contributeLink");
        showTab(SettingsTab::soundpacks);
        click("soundpackCreationGuideLink");
        // The message is evaluated only when the check fails, which means that the list has an
        // entry, so reading element 0 is valid there.
        EXPECT_TRUE(workspace.opened.empty()) << site << " opened " << workspace.opened[0];
    }
}

// Follows a language change from both sides: chosen in the picker, and set on the localization
// object while a page is open. The window title is the exception and stays "Settings", the text by
// which the end-to-end tests search for the window.
TEST_F(SettingsWindowTest, ChoosingALanguageRetitlesEveryRowButNotTheWindow) {
    showTab(SettingsTab::general);
    auto* language = find<QComboBox>("languagePicker");
    ASSERT_NE(language, nullptr);
    EXPECT_EQ(language->count(), 9);
    EXPECT_EQ(language->currentText(), "English");
    language->setCurrentIndex(5);  // Deutsch
    settle();
    EXPECT_EQ(localization.current(), AppLanguage::german);
    // The store keeps a short language code, not the name shown in the picker or its index.
    EXPECT_EQ(store.stringValue("appLanguage"), "de");
    EXPECT_EQ(labelText("launchAtLoginSwitchTitle"), "Clatterly bei der Anmeldung öffnen");
    EXPECT_EQ(find<QListWidget>("settingsSidebar")->item(0)->text(),
              QString::fromStdString(localization.generalTitle()));
    // Looked up again instead of using the earlier pointer, so the check holds whether the page
    // was retitled in place or built anew.
    EXPECT_EQ(find<QComboBox>("languagePicker")->currentText(), "Deutsch");
    EXPECT_EQ(window().windowTitle(), "Settings");

    // A page shown later speaks the new language from the start; so does a language
    // changed elsewhere.
    showTab(SettingsTab::utilities);
    EXPECT_EQ(labelText("blockKeyboardInputSwitchTitle"),
              QString::fromStdString(localization.blockKeyboardInputTitle()));
    // The Utilities page is already open, so this shows that a visible page changes its texts
    // without being selected again.
    localization.setCurrent(AppLanguage::french);
    settle();
    EXPECT_EQ(labelText("blockKeyboardInputSwitchTitle"),
              QString::fromStdString(localization.blockKeyboardInputTitle()));
    EXPECT_EQ(find<QListWidget>("settingsSidebar")->item(4)->text(),
              QString::fromStdString(localization.utilitiesTitle()));
}

// One table drives the same three checks for five switches: the switch starts at the stored value,
// a click stores the opposite, and a write from outside moves the switch back. A new switch needs
// a row with its widget name, a reader and a writer.
TEST_F(SettingsWindowTest, SoundPageSwitchesWriteTheirSettingAndFollowIt) {
    showTab(SettingsTab::sound);
    struct Row {
        const char* name;
        std::function<bool()> read;
        std::function<void(bool)> write;
    };
    const Row rows[] = {
        {"mouseSoundSwitch", [&] { return settings.mouseSoundEnabled(); },
         [&](bool on) { settings.setMouseSoundEnabled(on); }},
        {"disableModifierKeysSwitch", [&] { return settings.disableModifierKeys(); },
         [&](bool on) { settings.setDisableModifierKeys(on); }},
        {"ignoreRapidKeyEventsSwitch", [&] { return settings.ignoreRapidKeyEvents(); },
         [&](bool on) { settings.setIgnoreRapidKeyEvents(on); }},
        {"autoMuteSwitch", [&] { return settings.autoMuteOnMusicPlayback(); },
         [&](bool on) { settings.setAutoMuteOnMusicPlayback(on); }},
        {"autoEnableOnHeadphonesSwitch", [&] { return settings.autoEnableOnHeadphone(); },
         [&](bool on) { settings.setAutoEnableOnHeadphone(on); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto* button = find<SwitchButton>(row.name);
        ASSERT_NE(button, nullptr);
        // The start value is read and not assumed, so the loop works for settings that are on or
        // off by default. With true, the click must store false, and writing true must check the
        // switch again.
        const bool before = row.read();
        EXPECT_EQ(button->isChecked(), before);
        click(row.name);
        EXPECT_EQ(row.read(), !before);
        // Lets updates caused by the click finish first, so that the write below is followed as a
        // change of its own.
        settle();
        row.write(before);
        settle();
        EXPECT_EQ(button->isChecked(), before);
    }
}

// The slider has whole steps of one eighth: position 3 is stored as 3 / 8 = 0.375, and a stored
// 0.75 is shown as 0.75 * 8 = 6. The volume belongs to the device key "default", which services()
// names as the current device.
TEST_F(SettingsWindowTest, SoundPagePickersAndVolume) {
    showTab(SettingsTab::sound);
    auto* latency = find<QComboBox>("audioLatencyPicker");
    auto* idle = find<QComboBox>("idleTimeoutPicker");
    auto* volume = find<QSlider>("volumeSlider");
    ASSERT_TRUE(latency && idle && volume);
    EXPECT_EQ(latency->currentText(), "Normal");
    EXPECT_EQ(idle->currentText(), "10 seconds");
    EXPECT_EQ(volume->value(), 4);

    latency->setCurrentIndex(0);
    EXPECT_EQ(settings.audioBufferSize(), 64u);
    idle->setCurrentIndex(5);
    EXPECT_EQ(settings.idleTimeoutSeconds(), 0);
    volume->setValue(3);
    EXPECT_FLOAT_EQ(settings.volumeForDevice("default"), 0.375f);

    // Now the other direction: values written to the settings must select the item that holds
    // them, so 1024 becomes "Very High" and 300 becomes "5 minutes".
    settings.setAudioBufferSize(1024);
    settings.setIdleTimeoutSeconds(300);
    settings.setVolumeForDevice(0.75f, "default");
    settle();
    EXPECT_EQ(latency->currentText(), "Very High");
    EXPECT_EQ(idle->currentText(), "5 minutes");
    EXPECT_EQ(volume->value(), 6);

    // A stored value that no item holds leaves the picker without a selection.
    settings.setAudioBufferSize(100);
    settle();
    // Index -1 is how a QComboBox says that nothing is selected. The stored 100 is neither rounded
    // to a neighbour nor replaced by a default in the display.
    EXPECT_EQ(latency->currentIndex(), -1);
}

// A chosen device that is not connected must stay chosen. The picker then has a placeholder for it
// in row 1, directly below the system default and above the connected devices, and drops it when
// the device is back.
TEST_F(SettingsWindowTest, DevicePickerListsSinksAndKeepsADisconnectedChoice) {
    settings.setSelectedAudioDeviceUID("alsa_output.usb-headset");
    showTab(SettingsTab::sound);
    auto* picker = find<QComboBox>("outputDevicePicker");
    ASSERT_NE(picker, nullptr);
    auto items = [&] {
        QStringList names;
        for (int i = 0; i < picker->count(); ++i) {
            names << picker->itemText(i);
        }
        return names;
    };
    EXPECT_EQ(items(), (QStringList{"System Default", "Unknown Device (Disconnected)",
                                    "Built-in Speakers"}));
    EXPECT_EQ(picker->currentIndex(), 1);

    // The headset comes back: the list follows, the placeholder goes.
    devices.push_back({"alsa_output.usb-headset", "USB Headset", 3});
    // The device list changes first and the notification follows, since the page reads the list
    // anew when it is told. The headset comes last because it was appended last.
    center.post(SettingsEngine::audioDeviceListDidChange);
    settle();
    EXPECT_EQ(items(), (QStringList{"System Default", "Built-in Speakers", "USB Headset"}));
    EXPECT_EQ(picker->currentText(), "USB Headset");

    // Row 1 held the placeholder before; now it is the speakers. Row 0 clears the stored choice,
    // which reads back as no value and not as the text "system-default".
    picker->setCurrentIndex(1);
    EXPECT_EQ(settings.selectedAudioDeviceUID(), "alsa_output.speakers");
    picker->setCurrentIndex(0);
    EXPECT_EQ(settings.selectedAudioDeviceUID(), std::nullopt);

    settings.setSelectedAudioDeviceUID("alsa_output.usb-headset");
    settle();
    EXPECT_EQ(picker->currentText(), "USB Headset");
}

// The disconnected text differs in length from language to language, so the width is measured in
// each of them on a visible, laid-out picker.
TEST_F(SettingsWindowTest, DevicePickerShowsTheWholeDisconnectedTextInEveryLanguage) {
    settings.setSelectedAudioDeviceUID("alsa_output.usb-headset");
    for (const AppLanguage language : allAppLanguages) {
        localization.setCurrent(language);
        showTab(SettingsTab::sound);
        window().show();
        settle();
        auto* picker = find<QComboBox>("outputDevicePicker");
        ASSERT_NE(picker, nullptr);
        const QString text = QString::fromStdString(localization.unknownDisconnectedDeviceTitle());
        // Fatal on purpose: if the picker showed another text, the width measured below would
        // prove nothing.
        ASSERT_EQ(picker->currentText(), text);
        // The text fits beside the arrow: the picker is as wide as its longest item needs.
        QStyleOptionComboBox option;
        // Takes size, font and state from the real picker, so the style can work out the part left
        // for text once frame and arrow are subtracted. A text 210 pixels wide needs a field of at
        // least 210.
        option.initFrom(picker);
        const QRect field = picker->style()->subControlRect(QStyle::CC_ComboBox, &option,
                                                            QStyle::SC_ComboBoxEditField, picker);
        EXPECT_GE(field.width(), picker->fontMetrics().horizontalAdvance(text))
            << text.toStdString() << " in a picker " << picker->width() << " wide";
    }
}

// The switch acts on the shared UtilityManager at once. Cleaning mode can also end elsewhere, so
// the test ends it there and expects the switch to go off by itself.
TEST_F(SettingsWindowTest, UtilitiesSwitchDrivesCleaningMode) {
    showTab(SettingsTab::utilities);
    auto* button = find<SwitchButton>("blockKeyboardInputSwitch");
    ASSERT_NE(button, nullptr);
    click("blockKeyboardInputSwitch");
    EXPECT_TRUE(utility.isCleaningMode());
    utility.setCleaningMode(false);
    settle();
    EXPECT_FALSE(button->isChecked());
}

// Key code 40 with control and option is shown as "Ctrl+Alt+K". The test sets one shortcut
// beforehand and leaves the other empty, so both button texts can be seen side by side.
TEST_F(SettingsWindowTest, ShortcutRowsShowRecordAndClearTheCombination) {
    shortcuts.setShortcut(ShortcutName::toggleClatterly,
                          Shortcut{40, controlModifier | optionModifier});
    showTab(SettingsTab::shortcuts);
    auto* toggle = find<QAbstractButton>("toggleClatterlyRecord");
    auto* cleaning = find<QAbstractButton>("toggleCleaningModeRecord");
    ASSERT_TRUE(toggle && cleaning);
    EXPECT_EQ(toggle->text(), "Ctrl+Alt+K");
    EXPECT_EQ(cleaning->text(), "Record Shortcut");

    click("toggleCleaningModeRecord");
    EXPECT_TRUE(shortcuts.isRecording());
    EXPECT_EQ(cleaning->text(), "Type shortcut…");
    // A second click while recording gives up: recording stops and the row is still empty. The
    // text is read after both the dispatcher's queue and the event loop have run.
    click("toggleCleaningModeRecord");
    EXPECT_FALSE(shortcuts.isRecording());
    dispatcher.drain();
    settle();
    EXPECT_EQ(cleaning->text(), "Record Shortcut");

    click("toggleClatterlyClear");
    EXPECT_EQ(shortcuts.shortcut(ShortcutName::toggleClatterly), std::nullopt);
    EXPECT_EQ(toggle->text(), "Record Shortcut");
}

// Takes one pack through its whole life on the page: a failed catalogue, Retry, install,
// uninstall. The route is switched between the steps, so the order of setRoute() and click
// matters.
TEST_F(SettingsWindowTest, SoundpacksPageInstallsAndRemovesCataloguePacks) {
    // A catalogue that cannot be read, and nothing installed: the status row offers Retry.
    showTab(SettingsTab::soundpacks);
    ASSERT_TRUE(test::waitFor([&] {
        return labelText("keyboardStatusTitle") == "Failed to load soundpacks";
    })) << labelText("keyboardStatusTitle").toStdString();

    const fs::path wav = home.root() / "s.wav";
    test::writeAudio(wav, 48000, 2, 64);
    // The archive has config.json and the sound at its top level, and the config refers to the
    // sound by that same name.
    test::writeZip(home.root() / "alpha.zip",
                   {{"config.json", test::configJson({.id = kAlpha,
                                                      .name = "Alpha",
                                                      .sounds = {{"default", {{"s.wav"}, {}}}}})},
                    {"s.wav", test::readFile(wav)}});
    const std::string archive = test::readFile(home.root() / "alpha.zip");
    server.setRoute("/packs/alpha.zip", {200, archive});
    // The outermost braces after "keyboard" make a list with one entry in it. There is no "mouse"
    // section, which the check of the mouse status further down relies on. The size is the
    // archive's real length in bytes.
    const nlohmann::json manifest = {
        {"version", "1"},
        {"lastUpdated", "today"},
        {"soundpacks",
         {{"keyboard",
           {{{"id", kAlpha},
             {"metadata",
              {{"name", "Alpha"}, {"brand", "Acme"}, {"author", "Ann"}, {"supportsKeyUp", false}}},
             {"content", {{"path", "alpha"}}},
             {"download",
              {{"url", server.baseURL() + "/packs/alpha.zip"},
               {"size", static_cast<int64_t>(archive.size())}}},
             {"license", {{"type", "CC0"}, {"url", "https://x"}}}}}}}}};
    server.setRoute("/soundpacks/manifest.json", {200, manifest.dump()});
    // The status row is itself the button: "keyboardStatus" is what a user clicks to retry, while
    // "keyboardStatusTitle" is the label in it.
    auto* retry = find<QAbstractButton>("keyboardStatus");
    ASSERT_NE(retry, nullptr);
    QTest::mouseClick(retry, Qt::LeftButton);

    const std::string install = std::string("install-") + kAlpha;
    ASSERT_TRUE(test::waitFor([&] { return find(install.c_str()) != nullptr; }));
    const QString subtitle = labelText((std::string("entry-") + kAlpha + "Subtitle").c_str());
    // The number before "KB" is left open, because it depends on how well the archive was packed.
    EXPECT_TRUE(subtitle.startsWith("Acme · by Ann · ") && subtitle.endsWith(" KB"))
        << subtitle.toStdString();
    EXPECT_EQ(labelText("mouseStatusTitle"), "No soundpacks available");

    click(install.c_str());
    const std::string uninstall = std::string("uninstall-") + kAlpha;
    ASSERT_TRUE(test::waitFor([&] { return find(uninstall.c_str()) != nullptr; }));
    EXPECT_TRUE(fs::exists(locations.customFolder() / kAlpha / "config.json"));
    // Installing also makes the pack the current keyboard pack, although no click chose it. The
    // files are in a folder named after the id, not after the archive.
    ASSERT_TRUE(soundpacks.currentKeyboardSoundpack());
    EXPECT_EQ(soundpacks.currentKeyboardSoundpack()->name, "Alpha");

    click(uninstall.c_str());
    // After removal the row offers the install again, because the catalogue still lists the pack.
    // As it was the current pack, none is current afterwards.
    ASSERT_TRUE(test::waitFor([&] { return find(install.c_str()) != nullptr; }));
    EXPECT_FALSE(fs::exists(locations.customFolder() / kAlpha));
    EXPECT_FALSE(soundpacks.currentKeyboardSoundpack());
}

// A catalogue entry with the given names, served from /packs/<file>.
nlohmann::json catalogueEntry(const char* id, const std::string& name, const std::string& brand,
                              const std::string& author, const std::string& url, int64_t size) {
    // Nothing is registered with the server here. The test must set a route for the given address
    // itself if the download is to succeed; the tests that name "gone.zip" leave it out to get a
    // failed install.
    return {{"id", id},
            {"metadata",
             {{"name", name}, {"brand", brand}, {"author", author}, {"supportsKeyUp", false}}},
            {"content", {{"path", "x"}}},
            {"download", {{"url", url}, {"size", size}}},
            {"license", {{"type", "CC0"}, {"url", "https://x"}}}};
}

// An empty vector gives an empty "keyboard" list, which is a readable catalogue without packs and
// not a broken one. There is no mouse section in either case.
std::string manifestWith(const std::vector<nlohmann::json>& keyboard) {
    return nlohmann::json{
        {"version", "1"}, {"lastUpdated", "today"}, {"soundpacks", {{"keyboard", keyboard}}}}
        .dump();
}

// What a tool tip shows: Qt takes it for rich text when it looks like markup.
QString shownToolTip(const QString& toolTip) {
    // Rich text is rendered and read back, which shows whether the tip was escaped: "&lt;b&gt;"
    // comes back as "<b>", whereas a raw tag would be consumed and be missing from the result.
    if (!Qt::mightBeRichText(toolTip)) {
        return toolTip;
    }
    QTextDocument document;
    document.setHtml(toolTip);
    return document.toPlainText();
}

// Names from packs, the catalogue, the sound server and the build are shown as the text
// they are on every page: no label or tool tip draws them as markup, and nothing reads the
// file an <img> names.
TEST_F(SettingsWindowTest, NamesFromOutsideShowAsTheyAreOnEveryPage) {
    // Made first, since its path goes into the image tag below. Anything that loads that image
    // would have to open the file, and tripped() is asked about that at the very end.
    const test::FifoTripwire fifo(home.root() / "fifo");
    const std::string markup =
        "<font color=red size=7>X</font><img src=\"" + fifo.path().string() + "\">";
    // Set before the first showTab(), because the name is handed over when the window is made.
    // Selecting the sink makes the picker show its name as the current text.
    appName = "App " + markup;
    devices.push_back({"alsa_output.evil", "Sink " + markup, 3});
    settings.setSelectedAudioDeviceUID("alsa_output.evil");
    test::writePack(locations.customFolder() / "Evil",
                    {.id = "B2B2B2B2-0000-4000-8000-000000000002",
                     .name = "Pack " + markup,
                     .brand = "Brand " + markup,
                     .author = "Author " + markup});
    server.setRoute("/soundpacks/manifest.json",
                    {200, manifestWith({catalogueEntry(
                              kAlpha, "Entry " + markup, "Brand " + markup, "Author " + markup,
                              server.baseURL() + "/packs/gone.zip", 1000)})});
    const QString raw = QString::fromStdString(markup);

    for (const SettingsTab tab : allSettingsTabs) {
        SCOPED_TRACE(std::string(rawValue(tab)));
        showTab(tab);
        if (tab == SettingsTab::soundpacks) {
            ASSERT_TRUE(test::waitFor(
                [&] { return find((std::string("install-") + kAlpha).c_str()) != nullptr; }));
            // A failed install quotes the server's words on the row.
            click((std::string("install-") + kAlpha).c_str());
            ASSERT_TRUE(test::waitFor([&] {
                return labelText((std::string("entry-") + kAlpha + "Subtitle").c_str())
                    .contains("Download failed");
            }));
        }
        // Counts the labels that hold the markup unchanged, so a page can prove that it did show
        // the names. Labels with automatic format would pass the text check but draw the tags,
        // hence the check of the format.
        int shownNames = 0;
        for (QLabel* label : window().findChildren<QLabel*>()) {
            if (label->text().contains(raw)) {
                EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->text().toStdString();
                ++shownNames;
            }
        }
        for (QWidget* widget : window().findChildren<QWidget*>()) {
            // Searches for "font" and not for the whole markup, because an escaped tip holds
            // "&lt;font" and would not match the raw text. shownToolTip() then gives what the user
            // would read.
            if (widget->toolTip().contains("font")) {
                EXPECT_TRUE(shownToolTip(widget->toolTip()).contains(raw))
                    << widget->toolTip().toStdString();
            }
        }
        // Paints the whole window into a pixmap, so that images which are loaded during drawing
        // would be loaded before the tripwire is checked.
        window().grab();
        // The loops above also pass on a page that shows no such names. These cases name the
        // places where they must appear; the remaining pages have the general checks alone.
        switch (tab) {
            case SettingsTab::general:
                EXPECT_EQ(labelText("appNameLabel"), QString::fromStdString(appName));
                break;
            case SettingsTab::sound: {
                auto* picker = find<QComboBox>("outputDevicePicker");
                ASSERT_NE(picker, nullptr);
                EXPECT_EQ(picker->currentText(), "Sink " + raw);
                EXPECT_EQ(shownToolTip(picker->toolTip()), "Sink " + raw);
                break;
            }
            case SettingsTab::soundpacks:
                // The entry's name, brand and author; the pack's name, brand and author.
                EXPECT_EQ(labelText((std::string("entry-") + kAlpha + "Title").c_str()),
                          "Entry " + raw);
                EXPECT_EQ(labelText("custom-B2B2B2B2-0000-4000-8000-000000000002Subtitle"),
                          "Custom · Brand " + raw + " · by Author " + raw);
                // Four labels at least: the title and the subtitle of the catalogue entry, and the
                // same two of the custom pack.
                EXPECT_GE(shownNames, 4);
                break;
            default:
                break;
        }
    }
    EXPECT_FALSE(fifo.tripped());
}

// Offline, built-in packs are listed, and the failure row with Retry is still there. A
// built-in pack says so and has no remove button; the play button stays.
// Every text of every page, in every kind of row a user meets (warnings, a recorded and an
// empty shortcut and one being recorded, a disconnected device, a hand-made pack, a
// catalogue pack whose download failed), is in the chosen language, unless it is a name or
// a text that stays English.
TEST_F(SettingsWindowTest, NoTextIsLeftInEnglishInAnyLanguage) {
    // Everything that adds rows is set up before the window is made, so that the English run and
    // the runs in other languages see the same ones.
    trayHostMissing = true;
    appState.setNeedsAuthorization(true);
    settings.setSelectedAudioDeviceUID("alsa_output.usb-headset");
    shortcuts.setShortcut(ShortcutName::toggleClatterly,
                          Shortcut{40, controlModifier | optionModifier});
    test::writePack(locations.customFolder() / "Handmade",
                    {.id = kAlpha, .name = "Typewriter", .brand = "Olympia", .author = "Sam"});
    const char* const kBeta = "B2B2B2B2-0000-4000-8000-000000000002";
    server.setRoute(
        "/soundpacks/manifest.json",
        {200, manifestWith({catalogueEntry(kBeta, "Beta", "Acme", "Ann",
                                           server.baseURL() + "/packs/gone.zip", 4096)})});
    // Texts that may be the same in every language: the version, device names, and the names,
    // brands and authors of the two packs. The server's error text joins them later, once it is
    // known.
    std::vector<std::string> names = {"1.2.3",      "Default", "Built-in Speakers",
                                      "Typewriter", "Olympia", "Sam",
                                      "Beta",       "Acme",    "Ann"};

    // Puts the page name before each place. Without it, two pages using the same widget name would
    // share a key, and merge() keeps the entry that is already there, so one text would go
    // unchecked.
    const auto prefixed = [](const std::string& prefix, const test::ShownTexts& texts) {
        test::ShownTexts all;
        for (const auto& [place, text] : texts) {
            all[prefix + place] = text;
        }
        return all;
    };
    // The pages the window builds anew on each visit.
    const auto otherPages = [&](AppLanguage language) {
        localization.setCurrent(language);
        test::ShownTexts texts;
        for (SettingsTab tab : {SettingsTab::general, SettingsTab::sound, SettingsTab::utilities,
                                SettingsTab::shortcuts}) {
            showTab(tab);
            texts.merge(prefixed(std::string(rawValue(tab)) + "/", test::visibleTexts(window())));
        }
        // While a combination is being recorded.
        auto* record = find<QAbstractButton>("toggleCleaningModeRecord");
        // ASSERT_NE cannot be used in a lambda that returns a value, since it returns without one.
        // Hence a plain expectation and an explicit null check.
        EXPECT_NE(record, nullptr);
        if (record != nullptr) {
            click("toggleCleaningModeRecord");
            texts["recording"] = record->text().toStdString();
            // Ends the recording again, so the next language starts with the row at rest.
            click("toggleCleaningModeRecord");
            dispatcher.drain();
            settle();
        }
        return texts;
    };
    // The English texts are the yardstick: each other language is compared with them place by
    // place. They are collected before the soundpacks page is opened, because this call leaves
    // whatever page is shown.
    const test::ShownTexts englishPages = otherPages(AppLanguage::english);
    EXPECT_EQ(englishPages.at("recording"), "Type shortcut…");

    // The soundpacks page keeps its catalogue, and the failed download, while the language
    // changes.
    localization.setCurrent(AppLanguage::english);
    showTab(SettingsTab::soundpacks);
    const std::string install = std::string("install-") + kBeta;
    ASSERT_TRUE(test::waitFor([&] { return find(install.c_str()) != nullptr; }));
    click(install.c_str());
    const std::string subtitle = std::string("entry-") + kBeta + "Subtitle";
    // The failure is added to the subtitle as a second line, so the line break tells that the
    // install has ended. section() then returns what follows the first break.
    ASSERT_TRUE(test::waitFor([&] { return labelText(subtitle.c_str()).contains('\n'); }));
    const QString failure = labelText(subtitle.c_str()).section('\n', 1);
    ASSERT_TRUE(failure.startsWith("Download failed: ")) << failure.toStdString();
    // "Download failed: " is 17 characters long, so this keeps just the reason behind it. The
    // reason may stay as it is; the words before it must be translated.
    names.push_back(failure.mid(17).toStdString());
    // Does not call showTab(), since the failed download has to stay on the page. It therefore
    // works only while the soundpacks page is the one shown.
    const auto soundpacksPage = [&](AppLanguage language) {
        localization.setCurrent(language);
        settle();
        return prefixed("soundpacks/", test::visibleTexts(window()));
    };
    const test::ShownTexts englishPacks = soundpacksPage(AppLanguage::english);
    // The rows this test is about are there.
    for (const char* place : {"importSoundpackButton text", "keyboardRefreshButton toolTip"}) {
        // Guards against passing for the wrong reason: if these places were missing from the
        // collected texts, there would be nothing to compare and no leftover to find.
        EXPECT_EQ(std::count_if(englishPacks.begin(), englishPacks.end(),
                                [&](const auto& shown) { return shown.first.ends_with(place); }),
                  1)
            << place;
    }

    const auto leftoversIn = [&](AppLanguage language) {
        std::vector<std::string> allowed = names;
        // A recorded combination is allowed in the form it has in the language under test, so the
        // list is built anew for each language.
        allowed.push_back(shortcutText({40, controlModifier | optionModifier}, language));
        return test::EnglishLeftovers(language, allowed);
    };
    // This loop must come before the next one: otherPages() switches to other tabs, and
    // soundpacksPage() reads whichever page is shown.
    for (AppLanguage language : allAppLanguages) {
        if (language != AppLanguage::english) {
            EXPECT_EQ(leftoversIn(language).find(englishPacks, soundpacksPage(language)),
                      std::vector<std::string>())
                << rawValue(language);
        }
    }
    for (AppLanguage language : allAppLanguages) {
        if (language != AppLanguage::english) {
            EXPECT_EQ(leftoversIn(language).find(englishPages, otherPages(language)),
                      std::vector<std::string>())
                << rawValue(language);
        }
    }
}

// Leads the keyboard section through four states with a pack already installed: fetching, failed,
// retried, and an empty catalogue. The pack's row has to stay usable whatever the catalogue does.
TEST_F(SettingsWindowTest, OfflineTheCatalogueFailureShowsBelowTheBuiltInPacks) {
    // The folder decides the kind: a pack below the resource directory counts as built-in, one in
    // the custom folder as custom.
    test::writePack(
        *locations.resourceDirectory / "Soundpacks" / "Clatterly",
        {.id = kAlpha, .name = "Clatterly", .brand = "Clatterly", .author = "Clatterly"});
    // A request that gets no answer holds the page in its loading state, so the text can be
    // checked without racing the reply.
    server.setRoute("/soundpacks/manifest.json", {200, "", test::HttpTestServer::Behaviour::Hang});
    showTab(SettingsTab::soundpacks);
    ASSERT_TRUE(
        test::waitFor([&] { return find((std::string("custom-") + kAlpha + "Title").c_str()); }));
    EXPECT_EQ(labelText("keyboardStatusTitle"), "Fetching soundpacks...");

    server.setRoute("/soundpacks/manifest.json", {404, "<html>offline</html>"});
    // The first request is still hanging here, so the refresh must start a new one and show its
    // result.
    click("keyboardRefreshButton");
    ASSERT_TRUE(test::waitFor([&] {
        return labelText("keyboardStatusTitle") == "Failed to load soundpacks";
    })) << labelText("keyboardStatusTitle").toStdString();
    EXPECT_NE(find<QAbstractButton>("keyboardStatus"), nullptr);  // Retry
    EXPECT_EQ(labelText((std::string("custom-") + kAlpha + "Subtitle").c_str()),
              "Built-in · Clatterly · by Clatterly");
    // A built-in pack cannot be removed but can still be heard.
    EXPECT_EQ(find((std::string("uninstall-") + kAlpha).c_str()), nullptr);
    EXPECT_NE(find((std::string("preview-") + kAlpha).c_str()), nullptr);

    // An empty catalogue says so below the packs, in the section's own words.
    server.setRoute("/soundpacks/manifest.json", {200, manifestWith({})});
    click("keyboardStatus");
    ASSERT_TRUE(test::waitFor([&] {
        return labelText("keyboardStatusTitle") == "No more soundpacks in the catalogue";
    })) << labelText("keyboardStatusTitle").toStdString();
    // The mouse section has no packs above its status row, so it does not speak of "more"
    // soundpacks as the keyboard section does.
    EXPECT_EQ(labelText("mouseStatusTitle"), "No soundpacks available");

    localization.setCurrent(AppLanguage::german);
    settle();
    EXPECT_EQ(labelText((std::string("custom-") + kAlpha + "Subtitle").c_str()),
              "Integriert · Clatterly · by Clatterly");
}

TEST_F(SettingsWindowTest, SoundpacksPageImportsAndOpensTheFolder) {
    test::writePack(locations.customFolder() / "Handmade",
                    {.id = kAlpha, .name = "Handmade", .brand = "", .author = "Bo"});
    showTab(SettingsTab::soundpacks);
    // The cast is valid because showTab() has just selected the soundpacks page; with another tab
    // shown it would be undefined behaviour.
    auto* page = static_cast<SoundpacksSettingsPage*>(window().page());
    // Stands in for the file dialog, which would wait for a user. The path need not exist, since
    // the import callback of the fixture merely records it.
    page->setArchiveChooser([] { return fs::path("/tmp/chosen.clatterly"); });
    click("importSoundpackButton");
    EXPECT_EQ(imported, (std::vector<fs::path>{"/tmp/chosen.clatterly"}));
    click("soundpackDirectoryButton");
    EXPECT_EQ(folderOpened, 1);
    click("soundpackCreationGuideLink");
    EXPECT_EQ(
        workspace.opened,
        (std::vector<std::string>{"https://site.test/docs/1.2.3/features/custom-soundpacks"}));

    // The custom lists are there once the first fetch (here a failing one) has ended.
    const std::string custom = std::string("custom-") + kAlpha + "Subtitle";
    ASSERT_TRUE(test::waitFor([&] { return find(custom.c_str()) != nullptr; }));
    // An empty brand is left out together with its separator: "Custom · by Bo", with no gap where
    // the brand would be.
    EXPECT_EQ(labelText(custom.c_str()), "Custom · by Bo");

    // A keyboard pack plays a sample without becoming the current pack.
    click((std::string("preview-") + kAlpha).c_str());
    // The callback gets the parsed id, not the text from the widget name. Unlike an install,
    // playing a sample leaves the current pack unset.
    EXPECT_EQ(previewed, (std::vector<Uuid>{*Uuid::parse(kAlpha)}));
    EXPECT_FALSE(soundpacks.currentKeyboardSoundpack());
    // A pack that appears meanwhile (an import) shows up when the library changes.
    test::writePack(locations.customFolder() / "Second",
                    {.id = "B2B2B2B2-0000-4000-8000-000000000002", .name = "Second"});
    // The files are written first, then the change is announced, so the page finds the new pack
    // when it looks.
    center.post(SettingsEngine::soundpackLibraryDidChange);
    ASSERT_TRUE(test::waitFor(
        [&] { return find("custom-B2B2B2B2-0000-4000-8000-000000000002Title") != nullptr; }));

    // The folder is called "Handmade" and not after the id, so removal has to find the pack's real
    // folder. The check follows without a wait, which means the files must be gone when the click
    // returns.
    click((std::string("uninstall-") + kAlpha).c_str());
    EXPECT_FALSE(fs::exists(locations.customFolder() / "Handmade"));
}

}  // namespace
}  // namespace clatterly
