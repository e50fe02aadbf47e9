/*
 * Drives the application through launch, loss and return of permission, imports, requests from
 * other processes, wake and termination. The fixture hands fakes to an AppContext, keeps raw
 * pointers to those the tests steer or read, and builds an AppDelegate on top. Work queued on the
 * manual dispatcher runs when a test drains it or advances its time, so delays pass without
 * waiting. The effects are then read from the recorded menu calls and notifications, the captured
 * output and the temporary folder.
 */
#include "app/AppDelegate.h"

#include "app/AppContext.h"
#include "app/InstanceRequests.h"
#include "base/Log.h"
#include "base/ManualDispatcher.h"
#include "base/StdoutChannel.h"
#include "control/GlobalShortcutFacility.h"
#include "control/PipeListenerService.h"
#include "input/KeyboardEventTracker.h"
#include "input/MouseEventTracker.h"
#include "monitors/AudioDeviceManager.h"
#include "monitors/HeadphoneDetector.h"
#include "platform/linux/evdev/EvdevInputSource.h"
#include "settings/SettingsEngine.h"
#include "soundpacks/MechvibesPack.h"
#include "soundpacks/SoundpackLibrary.h"
#include "soundpacks/SoundpackManager.h"
#include "support/FakeAudioSystem.h"
#include "support/FakeEvdevNodes.h"
#include "support/FakeInputSource.h"
#include "support/MechvibesFixtures.h"
#include "support/SoundpackFixtures.h"
#include "support/TempHome.h"
#include "support/WaitFor.h"
#include "ui/MenuBarControlling.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace clatterly {
namespace {

namespace fs = std::filesystem;
using namespace test;
using Strings = std::vector<std::string>;

// Four distinct ids, so that the id alone tells whether the current pack is a built-in or an
// imported one.
const char* const kBuiltInKeyboard = "11111111-1111-4111-8111-111111111111";
const char* const kBuiltInMouse = "22222222-2222-4222-8222-222222222222";
const char* const kImportedKeyboard = "33333333-3333-4333-8333-333333333333";
const char* const kImportedMouse = "44444444-4444-4444-8444-444444444444";

// Grants the authorization and completes each delivery inside the call itself, so a test never has
// to wait for a callback. The count shows whether a later start of capture asks again.
class RecordingNotifier final : public UserNotifier {
  public:
    void requestAuthorization(std::function<void(bool, std::string)> done) override {
        ++authorizationRequests;
        done(true, {});
    }
    void deliver(const std::string& title, const std::string& body,
                 std::function<void(std::string)> done) override {
        delivered.push_back(title + ": " + body);
        done({});
    }
    void removeAllDelivered() override {}

    int authorizationRequests = 0;
    Strings delivered;
};

// Answers at once that no player runs and none is playing, so the outcome does not depend on what
// the machine running the tests is playing.
class NoMediaPlayers final : public MediaPlayers {
  public:
    void runningPlayers(const Strings&, std::function<void(Strings)> done) override { done({}); }
    void isAnyPlaying(const Strings&, std::function<void(bool)> done) override { done(false); }
};

// Keeps the two handlers so that a test can play the system's part by calling them. The count
// shows whether they were installed more than once.
class FakeSleepWake final : public SleepWakeSource {
  public:
    void setHandlers(std::function<void()> willSleep, std::function<void()> didWake) override {
        ++installs;
        this->willSleep = std::move(willSleep);
        this->didWake = std::move(didWake);
    }
    int installs = 0;
    std::function<void()> willSleep;
    std::function<void()> didWake;
};

class NoWorkspace final : public Workspace {
  public:
    void revealFolder(const fs::path&) override {}
    void openURL(const std::string&) override {}
};

// Returns a value-initialized status and changes nothing, so a test leaves the machine's login
// entries alone.
class NoLoginItem final : public LoginItem {
  public:
    Status setEnabled(bool) override { return {}; }
};

// Turns each call into one string and keeps the order, so a test can compare the whole sequence
// the menu was told, repeats included.
class RecordingMenu final : public MenuBarControlling {
  public:
    void updateEnabledState(bool enabled) override {
        calls.push_back(enabled ? "enabled" : "disabled");
    }
    void setNeedsAuthorization(bool needs) override {
        calls.push_back(needs ? "needsAuthorization" : "authorized");
    }
    void setHasUpdate(bool hasUpdate) override {
        calls.push_back(hasUpdate ? "hasUpdate" : "noUpdate");
    }
    void showImportFailure(const std::string& reason) override {
        calls.push_back("importFailure: " + reason);
    }
    Strings calls;
};

// A whole application on fakes: fake input, a fake sound server with one device, recorded
// notifications, a manual dispatcher, and two built-in packs in a temporary resource folder.
class AppDelegateTest : public ::testing::Test {
  protected:
    // On the fake input source unless another source is given.
    explicit AppDelegateTest(std::unique_ptr<InputSource> inputSource = nullptr) {
        locations_ = locationsBelow(home_.root() / "packs");
        // The built-in packs are on disk before the context exists, so they are found however
        // early the library reads the folder.
        writePack(*locations_.resourceDirectory / "Soundpacks" / "keys",
                  {kBuiltInKeyboard, "Built-in Keys", "Brand", "Author", "keyboard", {}});
        writePack(*locations_.resourceDirectory / "Soundpacks" / "mouse",
                  {kBuiltInMouse, "Built-in Mouse", "Brand", "Author", "mouse", {}});

        auto audio = std::make_unique<FakeAudioSystem>();
        // The number 10 ties the device to the default set on the next line; both are in place
        // before the context first sees the audio system.
        audio->addDevice(FakeAudioSystem::makeDevice("sink.speakers", "Speakers", 10));
        audio->setDefaultOutputDevice(10);
        // input_ is set only for the fake made here. With a source passed in it stays null, and
        // tests on such a source must not use it.
        if (!inputSource) {
            auto fake = std::make_unique<FakeInputSource>();
            input_ = fake.get();
            inputSource = std::move(fake);
        }
        auto notifier = std::make_unique<RecordingNotifier>();
        auto sleepWake = std::make_unique<FakeSleepWake>();
        // Taken before the fakes are moved into the ports. These pointers own nothing and are good
        // only while the context keeps the fakes.
        audio_ = audio.get();
        notifier_ = notifier.get();
        sleepWake_ = sleepWake.get();

        AppPorts ports;
        ports.audioSystem = std::move(audio);
        ports.inputSource = std::move(inputSource);
        ports.userNotifier = std::move(notifier);
        ports.mediaPlayers = std::make_unique<NoMediaPlayers>();
        ports.sleepWakeSource = std::move(sleepWake);
        ports.workspace = std::make_unique<NoWorkspace>();
        ports.loginItem = std::make_unique<NoLoginItem>();
        context_ = std::make_unique<AppContext>(dispatcher_, std::move(ports),
                                                home_.configDir() / "settings.json", locations_);
        // Observing starts before the delegate exists, so the launch is counted too. A test that
        // expects one post after its import thereby also shows that the launch posted none.
        libraryChanges_ = ScopedObserver(
            context_->notificationCenter(),
            context_->notificationCenter().addObserver(SettingsEngine::soundpackLibraryDidChange,
                                                       [this] { ++libraryChangePosts_; }));
        delegate_ = std::make_unique<AppDelegate>(*context_, &menu_);
    }

    ~AppDelegateTest() override {
        // Users go before what they use: the delegate works on the context, and the observer is
        // registered in the context's notification center. The dispatcher and the temporary home
        // are declared before the context and outlive all three.
        delegate_.reset();
        libraryChanges_.reset();
        context_.reset();
    }

    fs::path pipePath() const { return locations_.supportDirectory / "clatterly.pipe"; }

    // The zip holds a single entry, the config inside a folder named pack, so an import has to
    // find it one level down. The file name is the caller's, which lets tests vary the extension.
    fs::path archive(const std::string& name, const ConfigSpec& spec) {
        const fs::path file = home_.root() / name;
        writeZip(file, {{"pack/config.json", configJson(spec)}});
        return file;
    }

    // A missing pack gives "none" instead of reading an empty value, so a failed comparison still
    // prints something readable.
    std::string currentKeyboard() {
        const auto& pack = context_->soundpackManager().currentKeyboardSoundpack();
        return pack ? pack->id.toString() : "none";
    }
    std::string currentMouse() {
        const auto& pack = context_->soundpackManager().currentMouseSoundpack();
        return pack ? pack->id.toString() : "none";
    }

    TempHome home_;
    StdoutCapture stdout_;
    SoundpackLocations locations_;
    ManualDispatcher dispatcher_;
    FakeAudioSystem* audio_ = nullptr;
    FakeInputSource* input_ = nullptr;
    RecordingNotifier* notifier_ = nullptr;
    FakeSleepWake* sleepWake_ = nullptr;
    std::unique_ptr<AppContext> context_;
    RecordingMenu menu_;
    ScopedObserver libraryChanges_;
    int libraryChangePosts_ = 0;
    std::unique_ptr<AppDelegate> delegate_;
};

// Permission is there from the outset, so one launch and one drain must bring up everything. Mouse
// sound is switched on first because the test also expects a mouse tracker with a tap.
TEST_F(AppDelegateTest, ALaunchWithPermissionStartsEverything) {
    context_->settings().setMouseSoundEnabled(true);
    delegate_->applicationDidFinishLaunching({});
    dispatcher_.drain();

    EXPECT_TRUE(delegate_->isStarted());
    EXPECT_FALSE(delegate_->isWaitingForPermission());
    ASSERT_NE(delegate_->mouseEventTracker(), nullptr);
    EXPECT_TRUE(delegate_->mouseEventTracker()->hasTap());
    EXPECT_TRUE(context_->shortcutFacility().isListening());
    EXPECT_EQ(notifier_->authorizationRequests, 1);
    // symlink_status looks at the entry itself and follows no link, so this asks only whether the
    // name is taken, whatever kind of file it is.
    EXPECT_TRUE(fs::exists(fs::symlink_status(pipePath())));
    EXPECT_TRUE(context_->audioDeviceManager().isMonitoring());
    EXPECT_TRUE(context_->headphoneDetector().isMonitoring());
    EXPECT_EQ(sleepWake_->installs, 1);
    // The built-in packs are chosen and loaded.
    EXPECT_EQ(currentKeyboard(), kBuiltInKeyboard);
    EXPECT_EQ(currentMouse(), kBuiltInMouse);
    // The whole list is compared, so an extra call fails as surely as a missing one. In a launch
    // without permission "needsAuthorization" stands between the two "enabled".
    EXPECT_EQ(menu_.calls, (Strings{"enabled", "enabled", "noUpdate"}));
}

// How often `line` is among the lines of `text`.
int countLines(const std::string& text, const std::string& line) {
    int count = 0;
    size_t start = 0;
    // Each round takes the text from start up to the next newline, so only whole lines are
    // compared and a last line without a newline is passed over. For "a", newline, "b", newline,
    // "a", looking for "a" gives 1.
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        count += text.compare(start, end - start, line) == 0 ? 1 : 0;
    }
    return count;
}

// Permission is missing at launch and granted later. The first part checks what must work during
// the wait, the last part that the grant starts capture without restarting the rest.
TEST_F(AppDelegateTest, WithoutPermissionEverythingButCaptureRunsAndTheWaitIsSaidOnce) {
    input_->trusted = false;
    int permissionPosts = 0;
    ScopedObserver permission(
        context_->notificationCenter(),
        context_->notificationCenter().addObserver(SettingsEngine::inputPermissionDidChange,
                                                   [&] { ++permissionPosts; }));
    // The upper-case extension must be accepted. The .zip beside it is never written to disk, and
    // passing it over causes no failure report, as the menu calls further down show.
    const fs::path first = archive("first.CLATTERLY", {kImportedKeyboard, "Imported Keys"});
    const fs::path ignored = home_.root() / "notes.zip";
    ::testing::internal::CaptureStderr();
    delegate_->applicationDidFinishLaunching({first.string(), ignored.string()});
    dispatcher_.advance(5.0);
    // Said once on stderr, however long the wait, with the remedy the source gives.
    EXPECT_EQ(countLines(::testing::internal::GetCapturedStderr(), "Clatterly: " + input_->help),
              1);

    // No capture, but the pipe answers scripts, the engine and monitors run, and archives
    // are imported at once.
    EXPECT_FALSE(delegate_->isStarted());
    EXPECT_TRUE(delegate_->isWaitingForPermission());
    EXPECT_FALSE(input_->hasTaps());
    EXPECT_FALSE(context_->shortcutFacility().isListening());
    EXPECT_TRUE(fs::exists(fs::symlink_status(pipePath())));
    EXPECT_TRUE(context_->audioDeviceManager().isMonitoring());
    EXPECT_TRUE(context_->headphoneDetector().isMonitoring());
    // Compared again after permission arrives: one stream serves both phases, so starting capture
    // must not rebuild the engine.
    EXPECT_EQ(audio_->streamsCreated(), 1u);
    EXPECT_EQ(currentKeyboard(), kImportedKeyboard);
    EXPECT_EQ(currentMouse(), kBuiltInMouse);
    // Files opened before the launch would wait in this list; the launch has taken them over
    // although capture is not running.
    EXPECT_TRUE(delegate_->imports().pending().empty());
    const fs::path mouse = archive(
        "mouse.clatterly", {kImportedMouse, "Imported Mouse", "Brand", "Author", "mouse", {}});
    // The text file is neither imported nor reported: only one more notification follows, and the
    // menu records no failure.
    delegate_->imports().openFiles({mouse, home_.root() / "readme.txt"});
    dispatcher_.drain();  // the announcement follows the loaded sounds
    EXPECT_EQ(currentMouse(), kImportedMouse);
    EXPECT_EQ(notifier_->delivered,
              (Strings{"Clatterly: Imported Keys has been imported and enabled.",
                       "Clatterly: Imported Mouse has been imported and enabled."}));

    // The menu and anyone else can read the state.
    EXPECT_EQ(menu_.calls, (Strings{"enabled", "needsAuthorization", "enabled", "noUpdate"}));
    EXPECT_TRUE(context_->appState().needsAuthorization());
    EXPECT_EQ(context_->appState().authorizationHelp(), input_->help);
    // One post for the whole wait, not one for each check; the second comes with the grant.
    EXPECT_EQ(permissionPosts, 1);

    input_->trusted = true;
    // One interval is enough, since the next check finds the permission and starts capture without
    // being asked.
    dispatcher_.advance(AppDelegate::permissionCheckInterval);
    EXPECT_TRUE(delegate_->isStarted());
    EXPECT_FALSE(delegate_->isWaitingForPermission());
    EXPECT_TRUE(input_->hasTaps());
    EXPECT_TRUE(context_->shortcutFacility().isListening());
    EXPECT_FALSE(context_->appState().needsAuthorization());
    // The help text goes together with the flag, so no reader finds a remedy for a wait that is
    // over.
    EXPECT_EQ(context_->appState().authorizationHelp(), "");
    EXPECT_EQ(permissionPosts, 2);
    EXPECT_EQ(menu_.calls, (Strings{"enabled", "needsAuthorization", "enabled", "noUpdate",
                                    "authorized", "enabled"}));
    // Nothing but capture started a second time.
    EXPECT_EQ(notifier_->authorizationRequests, 1);
    EXPECT_EQ(audio_->streamsCreated(), 1u);
    EXPECT_EQ(sleepWake_->installs, 1);
}

// Three archives are opened in one call. The first two fail in different ways, and neither may
// keep the third from being imported.
TEST_F(AppDelegateTest, ABrokenArchiveIsReportedAndTheNextOneStillImported) {
    delegate_->applicationDidFinishLaunching({});
    dispatcher_.drain();
    const fs::path broken = home_.root() / "broken.clatterly";
    // One file is no zip at all; the other is a readable zip that lacks the config. They fail at
    // different stages of the import.
    writeFile(broken, "not a zip");
    const fs::path noConfig = home_.root() / "empty.clatterly";
    writeZip(noConfig, {{"readme.txt", "hello"}});
    const fs::path good = archive("good.clatterly", {kImportedKeyboard, "Imported Keys"});
    // Drops the calls of the launch, so the list below holds only what the imports caused.
    menu_.calls.clear();

    delegate_->imports().openFiles({broken, noConfig, good});
    dispatcher_.drain();
    ASSERT_EQ(menu_.calls.size(), 2u);
    // rfind from position 0 is a starts-with test. Only the prefix is pinned for the file that is
    // no zip, while the missing config has an exact message.
    EXPECT_EQ(menu_.calls[0].rfind("importFailure: ", 0), 0u);
    EXPECT_EQ(menu_.calls[1], "importFailure: The soundpack is missing config.json");
    EXPECT_EQ(currentKeyboard(), kImportedKeyboard);
    // Three files, one post: a failed import does not announce a changed library.
    EXPECT_EQ(libraryChangePosts_, 1);
    // The tray shows the outcome; standard output stays quiet.
    const auto importLines = [&] {
        // Other lines are left out because the pipe listener prints to the same stream from its
        // own thread, at a moment this test does not control.
        Strings lines;
        for (const auto& line : stdout_.lines()) {
            if (line.rfind("[IMPORT]", 0) == 0) {
                lines.push_back(line);
            }
        }
        return lines;
    };
    EXPECT_EQ(importLines(), Strings{});

    // A desktop without a tray: a script or terminal may be all that sees it.
    delegate_->imports().setTrayShown([] { return false; });
    // The same archive again: a pack that is already in the library is imported and announced once
    // more, this time on standard output.
    delegate_->imports().openFiles({good});
    dispatcher_.drain();
    EXPECT_EQ(importLines(), Strings{"[IMPORT] Imported Keys has been imported and enabled."});
}

// Folders are opened here instead of archives. The bad one comes first, so the good one also shows
// that a failed conversion does not end the batch.
TEST_F(AppDelegateTest, MechvibesPacksAreConvertedImportedAndSelected) {
    delegate_->applicationDidFinishLaunching({});
    dispatcher_.drain();
    const fs::path bad = home_.root() / "bad";
    // Well-formed JSON with a mode the converter does not know, so the failure concerns the pack's
    // content and the message can quote the value found.
    writeMechvibesConfig(bad, R"({"id": "x", "name": "N", "key_define_type": "dual",
                                  "defines": {}})");
    const fs::path pack = writeSinglePack(home_.root() / "single");
    menu_.calls.clear();

    delegate_->imports().openFiles({bad, pack});
    dispatcher_.drain();  // the announcement follows the loaded sounds
    EXPECT_EQ(menu_.calls, (Strings{"importFailure: '" + bad.string() +
                                    "': \"key_define_type\" must be \"single\" or \"multi\", "
                                    "found \"dual\""}));
    // The new id is computed from the pack's own id and name, so the test can work it out
    // beforehand, and importing the same pack again gives the same id.
    EXPECT_EQ(currentKeyboard(),
              mechvibesPackUuid("sound-pack-1700000000000", "Single Pack").toString());
    EXPECT_EQ(libraryChangePosts_, 1);
    EXPECT_EQ(notifier_->delivered.back(), "Clatterly: Single Pack has been imported and enabled.");
}

TEST_F(AppDelegateTest, LosingPermissionStopsCaptureUntilItReturns) {
    context_->settings().setMouseSoundEnabled(true);
    delegate_->applicationDidFinishLaunching({});
    dispatcher_.drain();
    // Capture has to be running at this point, or the checks after the loss would hold without
    // anything having been stopped.
    ASSERT_TRUE(input_->hasTaps());
    menu_.calls.clear();

    input_->trusted = false;
    ::testing::internal::CaptureStderr();
    // Nothing tells the application of the loss; it shows at the next check, one interval later.
    dispatcher_.advance(AppDelegate::permissionCheckInterval);
    EXPECT_FALSE(delegate_->isStarted());
    // The tracker is gone, not merely idle, so whoever asks for it has to expect null while
    // capture is stopped.
    EXPECT_EQ(delegate_->mouseEventTracker(), nullptr);
    EXPECT_FALSE(input_->hasTaps());
    EXPECT_FALSE(context_->shortcutFacility().isListening());
    EXPECT_EQ(menu_.calls, Strings{"needsAuthorization"});
    EXPECT_TRUE(context_->appState().needsAuthorization());

    // The pipe stays, and archives opened now are imported now.
    EXPECT_TRUE(fs::exists(fs::symlink_status(pipePath())));
    const fs::path later = archive("later.clatterly", {kImportedKeyboard, "Imported Keys"});
    // No drain follows: the import is finished when the call returns, and the current pack has
    // already changed.
    delegate_->imports().openFiles({later});
    EXPECT_TRUE(delegate_->imports().pending().empty());
    EXPECT_EQ(currentKeyboard(), kImportedKeyboard);

    // Three more checks without permission add no line to stderr. The count below covers the loss
    // and the whole wait after it, and is still one.
    dispatcher_.advance(3 * AppDelegate::permissionCheckInterval);
    EXPECT_FALSE(delegate_->isStarted());
    EXPECT_EQ(countLines(::testing::internal::GetCapturedStderr(), "Clatterly: " + input_->help),
              1);

    input_->trusted = true;
    dispatcher_.advance(AppDelegate::permissionCheckInterval);
    EXPECT_TRUE(delegate_->isStarted());
    EXPECT_TRUE(delegate_->mouseEventTracker()->hasTap());
    EXPECT_TRUE(context_->shortcutFacility().isListening());
    // Unlike a launch, the return of permission brings no "noUpdate": the menu hears only what
    // belongs to capture.
    EXPECT_EQ(menu_.calls, (Strings{"needsAuthorization", "authorized", "enabled"}));
    EXPECT_FALSE(context_->appState().needsAuthorization());
    // Only capture started again; process-wide handlers were installed once.
    EXPECT_EQ(notifier_->authorizationRequests, 1);
    EXPECT_EQ(sleepWake_->installs, 1);

    // And the watch goes on.
    input_->trusted = false;
    dispatcher_.advance(AppDelegate::permissionCheckInterval);
    EXPECT_FALSE(delegate_->isStarted());
}

// What other processes of the user (a second start, clatterlyctl) ask of the running one.
TEST_F(AppDelegateTest, AnswersRequestsOfOtherProcesses) {
    // The requests are handed over directly as JSON, so no second process or connection is needed.
    InstanceRequests requests(*context_, *delegate_);
    int activations = 0;
    requests.setActivationHandler([&] { ++activations; });
    // Sends one request and drains the dispatcher, since the answer may depend on queued work. A
    // request left unanswered fails the test with its text and yields null JSON, so no empty
    // optional is read.
    const auto ask = [&](const nlohmann::json& request) {
        std::optional<nlohmann::json> reply;
        requests.handle(request, [&](const nlohmann::json& answer) { reply = answer; });
        dispatcher_.drain();
        EXPECT_TRUE(reply) << request.dump();
        return reply.value_or(nlohmann::json());
    };

    // Before the start, the status names the stored packs without loading anything.
    context_->settingsStore().setString("currentKeyboardSoundpack", kBuiltInKeyboard);
    auto status = ask({{"request", "status"}});
    EXPECT_EQ(status["keyboardSoundpack"]["name"], "Built-in Keys");
    // Nothing is stored for the mouse, so the answer is null and not the built-in pack, although
    // the launch below will choose that one.
    EXPECT_EQ(status["mouseSoundpack"], nullptr);
    EXPECT_EQ(status["inputCapture"], "starting");
    // Still null after the status was answered: the pack's name was found without a soundpack
    // manager.
    EXPECT_EQ(context_->soundpackManagerIfCreated(), nullptr);

    delegate_->applicationDidFinishLaunching({});
    dispatcher_.drain();
    EXPECT_EQ(ask({{"request", "activate"}}),
              (nlohmann::json{{"ok", true}, {"message", "Clatterly is already running"}}));
    EXPECT_EQ(activations, 1);

    // Archives: absolute paths only, since the sender's folder is not ours.
    const fs::path pack = archive("Handed.clatterly", {kImportedKeyboard, "Handed Over"});
    // The same archive is named twice, first by its bare name and then by its full path; only the
    // second is accepted.
    EXPECT_EQ(ask({{"request", "open"}, {"files", {"Handed.clatterly"}}})["ok"], false);
    EXPECT_EQ(ask({{"request", "open"}, {"files", {pack.string()}}})["ok"], true);
    EXPECT_EQ(currentKeyboard(), kImportedKeyboard);

    // A command answers with a sentence for the user. A value it cannot use gives ok false and is
    // quoted in the message, so the sender sees what was wrong.
    EXPECT_EQ(ask({{"request", "command"}, {"text", "set-enabled off"}}),
              (nlohmann::json{{"ok", true}, {"message", "Clatterly is now disabled"}}));
    EXPECT_EQ(
        ask({{"request", "command"}, {"text", "set-enabled sideways"}}),
        (nlohmann::json{{"ok", false}, {"message", "Invalid value for set-enabled: 'sideways'"}}));
    // An unknown request is also answered: ask would fail the test if no reply came.
    EXPECT_EQ(ask({{"request", "launch-rockets"}})["ok"], false);

    status = ask({{"request", "status"}});
    EXPECT_EQ(status["enabled"], false);
    EXPECT_EQ(status["inputCapture"], "running");
    EXPECT_EQ(status["keyboardSoundpack"],
              (nlohmann::json{{"id", kImportedKeyboard}, {"name", "Handed Over"}}));
    EXPECT_EQ(status["mouseSoundpack"]["id"], kBuiltInMouse);
    // No device has been selected yet, so the status names the default one and marks it as such.
    EXPECT_EQ(status["outputDevice"], "Speakers (system default)");

    // A chosen device that went away keeps Clatterly silent, and the status says so rather
    // than naming the default; one never seen is named by its id.
    audio_->addDevice(FakeAudioSystem::makeDevice("sink.usb", "USB-Headset", 11));
    // The manager must learn of the headset before it is selected and removed. The name it learns
    // here is the one the status still gives once the device is gone.
    context_->audioDeviceManager().refreshDevices();
    context_->settings().setSelectedAudioDeviceUID("sink.usb");
    EXPECT_EQ(ask({{"request", "status"}})["outputDevice"], "USB-Headset");
    audio_->removeDevice("sink.usb");
    context_->audioDeviceManager().refreshDevices();
    EXPECT_EQ(ask({{"request", "status"}})["outputDevice"],
              "USB-Headset \u2014 disconnected, silent until it returns");
    context_->settings().setSelectedAudioDeviceUID("sink.elsewhere");
    EXPECT_EQ(ask({{"request", "status"}})["outputDevice"],
              "sink.elsewhere \u2014 disconnected, silent until it returns");
}

// The answer to an import request has to tell what became of the pack, so each case checks the
// reply as well as the pack that is current afterwards.
TEST_F(AppDelegateTest, ImportRequestsAreAnsweredOnceThePackIsIn) {
    InstanceRequests requests(*context_, *delegate_);
    const auto ask = [&](const nlohmann::json& request) {
        std::optional<nlohmann::json> reply;
        requests.handle(request, [&](const nlohmann::json& answer) { reply = answer; });
        dispatcher_.drain();
        EXPECT_TRUE(reply) << request.dump();
        return reply.value_or(nlohmann::json());
    };
    const fs::path pack = writeSinglePack(home_.root() / "single");
    const std::string id = mechvibesPackUuid("sound-pack-1700000000000", "Single Pack").toString();

    // Before the start the pack waits with the other opened files.
    auto reply = ask({{"request", "import"}, {"file", pack.string()}});
    // The reply is ok although nothing has been imported: the pack is only queued, and the launch
    // below takes it up.
    EXPECT_EQ(reply["ok"], true);
    EXPECT_EQ(delegate_->imports().pending(), std::vector<fs::path>{pack});
    delegate_->applicationDidFinishLaunching({});
    dispatcher_.drain();
    EXPECT_EQ(currentKeyboard(), id);

    // Goes back to the built-in pack, so the second import has something to change. Without this
    // the check of the current pack after it would hold even if the import did nothing.
    context_->soundpackManager().selectKeyboardSoundpack(
        *soundpackWithId(*Uuid::parse(kBuiltInKeyboard), loadAllSoundpacks(locations_)));
    reply = ask({{"request", "import"}, {"file", pack.string()}});
    EXPECT_EQ(reply, (nlohmann::json{
                         {"ok", true},
                         {"message", "Imported Single Pack (" + id + ") and made it current"}}));
    EXPECT_EQ(currentKeyboard(), id);

    const fs::path bad = home_.root() / "bad";
    // The definition itself is well formed, but its only key names a file that does not exist. A
    // pack without one playable sound is refused, and the message names both the folder and the
    // missing file.
    writeMechvibesConfig(bad, R"({"id": "x", "name": "N", "key_define_type": "multi",
                                  "defines": {"30": "gone.wav"}})");
    EXPECT_EQ(ask({{"request", "import"}, {"file", bad.string()}}),
              (nlohmann::json{{"ok", false},
                              {"message", "cannot import: '" + bad.string() +
                                              "': no key of the pack has a sound that can be "
                                              "played (missing file 'gone.wav')"}}));
    // A Clatterly pack folder is imported as clatterlyctl imports it without Clatterly.
    const fs::path folder = writePack(home_.root() / "folder", {kImportedKeyboard, "Folder Keys"});
    EXPECT_EQ(
        ask({{"request", "import"}, {"file", folder.string()}}),
        (nlohmann::json{{"ok", true},
                        {"message", "Imported Folder Keys (" + std::string(kImportedKeyboard) +
                                        ") and made it current"}}));
    EXPECT_EQ(currentKeyboard(), kImportedKeyboard);
    // A bare name is refused even though a folder called "single" lies in the temporary home. The
    // full path on the next line is refused too, as it leads to a text file that was never
    // written.
    EXPECT_EQ(ask({{"request", "import"}, {"file", "single"}})["ok"], false);
    EXPECT_EQ(ask({{"request", "import"}, {"file", (home_.root() / "notes.txt").string()}})["ok"],
              false);
}

// Checks the delay from both sides: nothing happens until just before it ends, and the audio
// system is set up again once it has passed.
TEST_F(AppDelegateTest, WakeReinitializesAudioTwoSecondsLater) {
    delegate_->applicationDidFinishLaunching({});
    dispatcher_.drain();
    // Capturing starts after the launch, so the messages looked for can only come from the two
    // handlers.
    LogCapture log;
    // Both are called by hand below, and calling an empty std::function throws.
    ASSERT_TRUE(sleepWake_->willSleep && sleepWake_->didWake);

    sleepWake_->willSleep();
    EXPECT_TRUE(log.contains("System going to sleep"));

    // The launch has already queried devices and opened a stream, so the counts are taken here and
    // compared with later ones instead of with fixed numbers.
    const size_t queries = audio_->devicesQueryCount();
    const size_t streams = audio_->streamsCreated();
    sleepWake_->didWake();
    EXPECT_TRUE(log.contains("System woke from sleep, reinitializing audio system"));
    dispatcher_.advance(AppDelegate::wakeReinitializationDelay - 0.1);
    EXPECT_EQ(audio_->devicesQueryCount(), queries);
    EXPECT_EQ(audio_->streamsCreated(), streams);
    // The remaining tenth of a second completes the delay. Only growth is required, so the number
    // of queries or streams a reinitialization needs is left open.
    dispatcher_.advance(0.1);
    EXPECT_GT(audio_->devicesQueryCount(), queries);
    EXPECT_GT(audio_->streamsCreated(), streams);
}

TEST_F(AppDelegateTest, TerminationStopsCaptureAndRemovesThePipe) {
    delegate_->applicationDidFinishLaunching({});
    dispatcher_.drain();
    // The listener announces itself from its own thread.
    ASSERT_TRUE(test::waitFor([&] {
        const auto lines = stdout_.lines();
        return std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
            return line.rfind("[PIPE] Listener started", 0) == 0;
        });
    }));
    // Drops the listener's start message, so the output compared below is that of the termination
    // alone.
    stdout_.clear();

    delegate_->applicationWillTerminate();
    // A second call must do nothing: the clean-up message is expected exactly once.
    delegate_->applicationWillTerminate();
    EXPECT_FALSE(input_->hasTaps());
    EXPECT_FALSE(fs::exists(fs::symlink_status(pipePath())));
    EXPECT_EQ(stdout_.lines(), Strings{"[PIPE] Pipe cleaned up"});
    // Nothing restarts capture afterwards.
    input_->trusted = false;
    // Losing and regaining permission restarts capture in a running application. Here both changes
    // get time to be noticed, and the taps must stay away.
    dispatcher_.advance(5.0);
    input_->trusted = true;
    dispatcher_.advance(5.0);
    EXPECT_FALSE(input_->hasTaps());
}

TEST_F(AppDelegateTest, MovesTheOldCustomSoundsFolderOnlyWhenNothingIsInTheWay) {
    const fs::path support = locations_.supportDirectory;
    // A pack in the old folder, written before the launch, because the move is part of the start
    // sequence.
    writePack(support / "CustomSounds" / "mine", {kImportedKeyboard, "Mine"});
    delegate_->applicationDidFinishLaunching({});
    dispatcher_.drain();
    // The old name is gone and the pack is found under the new one: the folder was moved, not
    // copied.
    EXPECT_FALSE(fs::exists(support / "CustomSounds"));
    EXPECT_TRUE(fs::exists(support / "Soundpacks" / "mine" / "config.json"));

    // Another run of the start sequence finds Soundpacks in place and leaves a new
    // CustomSounds alone.
    writeFile(support / "CustomSounds" / "other" / "config.json", "{}");
    // Called directly, since only the start sequence is to run again. The target folder exists by
    // now, so the new CustomSounds must stay where it is.
    delegate_->startServices();
    EXPECT_TRUE(fs::exists(support / "CustomSounds" / "other"));
}

// The real evdev back end on a folder of stand-in nodes, so that the permission watch asks
// it what it asks on a desktop.
struct EvdevNodesFirst {
    // Held in a base class listed before AppDelegateTest because bases are constructed in that
    // order: the nodes must exist when the input source is made from them. They are also destroyed
    // last, after the context that uses the source.
    FakeEvdevNodes nodes;
};

class AppDelegateOnEvdevTest : public EvdevNodesFirst, public AppDelegateTest {
  protected:
    // A source is passed in, so input_ is null in these tests; they plug and unplug nodes instead
    // of setting a flag.
    AppDelegateOnEvdevTest()
        : AppDelegateTest(std::make_unique<EvdevInputSource>(nodes.folder(), nodes.opener())) {}
};

TEST_F(AppDelegateOnEvdevTest, CaptureKeepsRunningWhileTheKeyboardIsAwayAndNothingIsPolled) {
    // Plugged in before the launch, so that capture starts at once and the later checks begin from
    // a running state.
    nodes.plug("event0", FakeEvdevNodes::Answer::Keyboard);
    delegate_->applicationDidFinishLaunching({});
    dispatcher_.drain();
    ASSERT_TRUE(delegate_->isStarted());
    // Taken after the launch, so the opens that starting capture needs are not held against the
    // permission checks.
    const int opens = nodes.opens();

    // A minute of permission checks opens no node: an open wakes a suspended device.
    dispatcher_.advance(60 * AppDelegate::permissionCheckInterval);
    EXPECT_EQ(nodes.opens(), opens);

    // The keyboard goes (a KVM switch, a Bluetooth keyboard asleep): capture stays.
    nodes.unplug("event0");
    dispatcher_.advance(10 * AppDelegate::permissionCheckInterval);
    EXPECT_TRUE(delegate_->isStarted());
    EXPECT_FALSE(delegate_->isWaitingForPermission());
    EXPECT_FALSE(context_->appState().needsAuthorization());

    // It comes back and is opened at once; capture never stopped.
    nodes.plug("event1", FakeEvdevNodes::Answer::Keyboard);
    // The keyboard returns under another node name. The dispatcher's time has not moved since it
    // was plugged in, so it is the arrival of the node that opens it and not a permission check.
    ASSERT_TRUE(nodes.waitForOpens("event1", 1));
    dispatcher_.advance(5 * AppDelegate::permissionCheckInterval);
    EXPECT_TRUE(delegate_->isStarted());
    // The same list as after an undisturbed launch: the menu heard nothing of the keyboard's
    // absence.
    EXPECT_EQ(menu_.calls, (Strings{"enabled", "enabled", "noUpdate"}));
}

TEST(AppDelegateArchives, TheExtensionTestIgnoresLetterCase) {
    for (const char* name : {"a.clatterly", "b.CLATTERLY", "c.Clatterly", "/x/y/d.cLaTtErLy"}) {
        EXPECT_TRUE(SoundpackImports::isClatterlyArchive(name)) << name;
    }
    // Near misses: the extension must follow a dot, be complete and stand at the very end, and an
    // empty name is no archive either.
    for (const char* name : {"a.zip", "clatterly", "a.clatterly.zip", "a.clatter", ""}) {
        EXPECT_FALSE(SoundpackImports::isClatterlyArchive(name)) << name;
    }
}

}  // namespace
}  // namespace clatterly
