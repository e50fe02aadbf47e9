// Draws every page of the settings window the way the program shows it and saves PNGs, so
// the window can be looked at without a desktop: run it on an X server
// (scripts/screenshots-settings starts Xvfb). Each page is drawn in English and German at
// the window's usual size, the Shortcuts and Soundpacks pages in French and Chinese too;
// the Sound page also at the smallest size and enlarged; the
// General page also with its warnings (no tray host, no input access). The catalogue is a
// made-up one with an installed pack, a download under way and packs to install, next to a
// hand-made pack.
#include "base/ManualDispatcher.h"
#include "base/NotificationCenter.h"
#include "control/GlobalShortcutFacility.h"
#include "control/UtilityManager.h"
#include "platform/HttpClient.h"
#include "platform/LoginItem.h"
#include "platform/Workspace.h"
#include "settings/AppStateManager.h"
#include "settings/SettingsManager.h"
#include "settings/SettingsStore.h"
#include "soundpacks/SoundLibraryLoader.h"
#include "soundpacks/SoundpackConfigManager.h"
#include "soundpacks/SoundpackManager.h"
#include "soundpacks/SoundpackRegistryService.h"
#include "ui/LocalizationManager.h"
#include "ui/qt/QtLanguage.h"
#include "ui/qt/SettingsWindow.h"
#include "ui/qt/SoundpacksSettingsPage.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPixmap>
#include <QTimer>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

using namespace clatterly;
namespace fs = std::filesystem;

namespace {

// These ids tie the canned catalogue to the packs on disk. kInstalled is in both, which is what
// lets its catalogue entry count as installed; kHandmade and kBuiltIn exist only on disk, the
// other three only in the catalogue. They contain no letters, so comparing them as text cannot
// fail over upper and lower case.
const char* const kInstalled = "11111111-1111-4111-8111-111111111111";
const char* const kDownloading = "22222222-2222-4222-8222-222222222222";
const char* const kAvailable = "33333333-3333-4333-8333-333333333333";
const char* const kMouse = "44444444-4444-4444-8444-444444444444";
const char* const kHandmade = "55555555-5555-4555-8555-555555555555";
const char* const kBuiltIn = "66666666-6666-4666-8666-666666666666";

// Keeps a run from touching the session's autostart: whatever is asked, a default-made Status
// comes back.
class NoLoginItem final : public LoginItem {
  public:
    Status setEnabled(bool) override { return {}; }
};

class NoWorkspace final : public Workspace {
  public:
    void revealFolder(const fs::path&) override {}
    void openURL(const std::string&) override {}
};

// Builds one catalogue entry. The id is put into the download address because the canned client
// below recognises a pack by finding its id there. Size is in bytes.
nlohmann::json entry(const char* id, const char* name, const char* brand, const char* author,
                     int64_t size) {
    return {
        {"id", id},
        {"metadata",
         {{"name", name}, {"brand", brand}, {"author", author}, {"supportsKeyUp", true}}},
        {"content", {{"path", name}}},
        {"download", {{"url", std::string("https://example.org/") + id + ".zip"}, {"size", size}}},
        {"license", {{"type", "CC0-1.0"}, {"url", "https://example.org/cc0"}}}};
}

// Answers the catalogue at once (or, offline, fails it) and lets the archive downloads
// hang half-way or fail, so each state stays on screen.
class CannedHttpClient final : public HttpClient {
  public:
    // Read anew on each catalogue request, so main can switch one client between working and
    // failing while the window stays open.
    bool offline = false;

    // The answer is queued with a zero timer and arrives from the event loop after this method has
    // returned, so the caller already holds its transfer when the completion runs. The completion
    // is captured by value because the lambda outlives the call. While online, an address that
    // does not end in manifest.json gets no answer and stays pending.
    std::unique_ptr<HttpTransfer> get(const std::string& url, const HttpRequestOptions&, Progress,
                                      Completion completion) override {
        if (offline) {
            QTimer::singleShot(0, [completion] {
                completion(Error{"QtNetwork", 3, "Host clatterly.app not found"});
            });
        } else if (url.ends_with("manifest.json")) {
            const std::string body =
                nlohmann::json{
                    {"version", "1"},
                    {"lastUpdated", "2026-12-01"},
                    {"soundpacks",
                     {{"keyboard",
                       {entry(kInstalled, "Cream Tactile", "Clatterly", "Clatterly", 1572864),
                        entry(kDownloading, "Blue Clicky", "Clatterly", "Clatterly", 2411724),
                        entry(kAvailable, "Deep Linear", "Studio Nine", "Mara Quinn", 512000)}},
                      {"mouse", {entry(kMouse, "Soft Click", "Clatterly", "Clatterly", 204800)}}}}}
                    .dump();
            QTimer::singleShot(0, [completion, body] { completion(HttpResponse{200, body}); });
        }
        return std::make_unique<HttpTransfer>();
    }

    // Picks the fate of a download by the id in its address: kAvailable times out, while others
    // report progress once and then neither finish nor fail. Nothing is written to the target
    // path.
    std::unique_ptr<HttpTransfer> download(const std::string& url, const fs::path&,
                                           const HttpRequestOptions&, Progress progress,
                                           Completion completion) override {
        if (url.find(kAvailable) != std::string::npos) {
            QTimer::singleShot(0, [completion] {
                completion(Error{httpErrorDomain, httpErrorTimedOut,
                                 "The server did not answer in time."});
            });
        } else if (progress) {
            // About 41 percent: 1000000 of 2411724 bytes, the total being the size the catalogue
            // gives for kDownloading.
            QTimer::singleShot(0, [progress] { progress(1000000, 2411724); });
        }
        return std::make_unique<HttpTransfer>();
    }
};

// Keeps Qt's event loop turning for at least this long. The zero timers of the canned client fire
// only in here, so without it no catalogue, progress or error would reach the window.
void settle(int milliseconds) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < milliseconds) {
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    }
}

// Writes a pack that has a description but an empty sound table, enough to be listed. The stream
// is a temporary that closes at the end of its statement, so the file is complete before the
// function returns.
void writePack(const fs::path& folder, const char* id, const char* name, const char* brand,
               const char* author) {
    fs::create_directories(folder);
    std::ofstream(folder / "config.json") << nlohmann::json{
        {"id", id},
        {"metadata", {{"name", name}, {"brand", brand}, {"author", author}}},
        {"license", {{"type", "CC0-1.0"}, {"url", "https://example.org"}}},
        {"sounds", nlohmann::json::object()}}.dump();
}

// Lets pending layout and repainting finish, then has the window paint itself into a file. The
// outcome is printed and returned, so that main can carry on after a failure and still report it.
bool save(QWidget& window, const fs::path& file) {
    settle(150);
    const bool saved = window.grab().save(QString::fromStdString(file.string()));
    std::printf("%s %s\n", saved ? "wrote" : "FAILED", file.c_str());
    return saved;
}

}  // namespace

int main(int argc, char** argv) {
    // Created before the arguments are read: Qt takes its own options out of argv, so the first
    // one left is the output folder.
    QApplication app(argc, argv);
    const fs::path out = argc > 1 ? fs::path(argv[1]) : fs::path("docs/screenshots");
    fs::create_directories(out);

    const fs::path scratch = fs::temp_directory_path() / "clatterly-settings-screenshots";
    // Clears what an earlier run left, since old settings or packs would otherwise show up in the
    // pictures. It has to come before the packs are written and the store is opened.
    fs::remove_all(scratch);
    const SoundpackLocations locations{scratch / "support", scratch / "resources", scratch / "tmp"};
    // Three kinds of pack: one among the program's resources, one in the custom folder under its
    // id, and one there under a freely chosen folder name.
    writePack(scratch / "resources" / "Soundpacks" / "Clatterly", kBuiltIn, "Clatterly",
              "Clatterly", "Clatterly");
    writePack(locations.customFolder() / kInstalled, kInstalled, "Cream Tactile", "Clatterly",
              "Clatterly");
    writePack(locations.customFolder() / "Handmade", kHandmade, "Typewriter 1962", "Olympia",
              "Sam");

    // The settings live in the scratch folder, so the choices made below never reach the user's
    // own.
    SettingsStore store(scratch / "settings.json");
    ManualDispatcher dispatcher;
    NotificationCenter center(dispatcher);
    AppStateManager appState;
    NoLoginItem loginItem;
    SettingsManager settings(store, center, appState, loginItem);
    // This device is not among the three that availableDevices lists, so the window is drawn with
    // a saved choice that is not at hand.
    settings.setSelectedAudioDeviceUID("bluez_output.headphones");
    settings.setDisableModifierKeys(true);
    LocalizationManager localization(store, center, {"en_US"});
    QtLanguage qtLanguage(localization, center);
    UtilityManager utility(center);
    GlobalShortcutFacility shortcuts(store, dispatcher);
    shortcuts.setShortcut(ShortcutName::toggleClatterly,
                          Shortcut{40, controlModifier | optionModifier});
    NoWorkspace workspace;
    SoundLibraries libraries;
    SoundpackConfigManager configs(libraries, locations);
    SoundLibraryLoader loader(
        libraries, [] { return 48000.0; }, locations);
    SoundpackManager soundpacks(store, center, configs, loader, locations);
    CannedHttpClient http;

    // The General page's warnings are drawn last, on a GNOME session without a tray host and
    // without input access.
    bool showWarnings = false;
    // The lambdas capture main's locals by reference, so those are declared first and outlive the
    // controller. That is also how a later change of showWarnings reaches the window, which asks
    // through the two callbacks. Importing, opening the folder and quitting do nothing here.
    SettingsWindowServices services{
        .center = center,
        .settings = settings,
        .localization = localization,
        .utility = utility,
        .shortcuts = shortcuts,
        .workspace = workspace,
        .availableDevices =
            [] {
                return std::vector<AudioDevice>{
                    {"system-default", "Default", 0},
                    {"alsa_output.pci-0000_00_1f.3.analog-stereo", "Built-in Audio Analog Stereo",
                     1},
                    {"alsa_output.usb-Focusrite_Scarlett", "Scarlett 2i2 USB", 2}};
            },
        .currentDeviceKey = [] { return std::string("default"); },
        .makeRegistryService =
            [&] {
                auto service = std::make_unique<SoundpackRegistryService>(
                    http, center, soundpacks, locations, "https://clatterly.app");
                return service;
            },
        .importArchive = [](const fs::path&) {},
        .openSoundpacksFolder = [] {},
        .appName = "Clatterly",
        .appVersion = CLATTERLY_VERSION,
        .siteBaseURL = "https://clatterly.app",
        .trayHostMissing = [&] { return showWarnings; },
        .gnomeSession = true,
        .inputAccessMissing = [&] { return showWarnings; },
        .userName = "user",
        .quit = [] {},
    };
    SettingsWindowController controller(services);
    // The window has to be opened before the pointer to it is followed on the next line.
    controller.openSettings();
    SettingsWindow& window = *controller.window();

    // Collects the outcome of the pictures with &=, which still calls save after an earlier
    // failure; a short-circuiting && would skip the rest.
    bool ok = true;
    for (const auto& [language, code] :
         {std::pair{AppLanguage::english, "en"}, std::pair{AppLanguage::german, "de"},
          std::pair{AppLanguage::french, "fr"}, std::pair{AppLanguage::chinese, "zh"}}) {
        localization.setCurrent(language);
        settle(100);
        // French and Chinese: the pages with the longest and the widest texts.
        const bool everyTab = language == AppLanguage::english || language == AppLanguage::german;
        for (SettingsTab tab : allSettingsTabs) {
            if (!everyTab && tab != SettingsTab::shortcuts && tab != SettingsTab::soundpacks) {
                continue;
            }
            window.selectTab(tab);
            settle(100);
            // The page is cast without a check, which holds only because this tab was selected
            // just above. The wait in between also lets the canned catalogue arrive, since the
            // entries looped over here come from it.
            if (tab == SettingsTab::soundpacks) {
                // One download under way and one that failed, as a user would see them.
                auto* page = static_cast<SoundpacksSettingsPage*>(window.page());
                for (const auto& entry : page->service().keyboardEntries()) {
                    const std::string id = entry.id.toString();
                    // Starting both gives the two states wanted in the picture: the first stops
                    // part-way, the second times out. Their timers fire during the wait inside
                    // save.
                    if (id == kDownloading || id == kAvailable) {
                        page->service().installSoundpack(entry);
                    }
                }
            }
            ok &= save(window,
                       out / ("settings-" + std::string(rawValue(tab)) + "-" + code + ".png"));
        }
        // Offline: the packs at hand, and the catalogue's failure below them.
        http.offline = true;
        // Leaves the Soundpacks tab and comes back, so that the page is entered again while the
        // client is offline.
        window.selectTab(SettingsTab::general);
        window.selectTab(SettingsTab::soundpacks);
        settle(100);
        ok &= save(window, out / ("settings-soundpacks-offline-" + std::string(code) + ".png"));
        // Must be undone before the next round, or the following language would get the failed
        // catalogue in its normal pictures.
        http.offline = false;
    }

    localization.setCurrent(AppLanguage::english);
    window.selectTab(SettingsTab::sound);
    // The next two pictures differ only in window size: language and tab stay as set above.
    window.resize(SettingsWindow::minimumWidth, SettingsWindow::minimumHeight);
    ok &= save(window, out / "settings-sound-smallest.png");
    window.resize(1000, 760);
    ok &= save(window, out / "settings-sound-enlarged.png");

    // Brings the window back from the enlarged size, so the warning pictures do not inherit it.
    window.resize(715, 560);
    // Set before the General tab is selected. The tab on show is Sound, so the first selection
    // below is a real change of page, made with the warnings already on.
    showWarnings = true;
    for (const auto& [language, code] :
         {std::pair{AppLanguage::english, "en"}, std::pair{AppLanguage::german, "de"}}) {
        localization.setCurrent(language);
        window.selectTab(SettingsTab::general);
        settle(100);
        ok &= save(window, out / ("settings-general-warnings-" + std::string(code) + ".png"));
    }
    // One picture that could not be saved is enough for a failing exit code, though the others
    // were still attempted.
    return ok ? 0 : 1;
}
