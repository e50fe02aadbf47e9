/*
 * Tests how settings travel from a setter through the manager and the store to a JSON file, and
 * back when a new store loads that file. The manager limits values and posts notifications; the
 * store keeps values in memory, coerces their types and writes in the background, so a test has to
 * flush before it looks at the disk. Files that are damaged, hostile or cut short by a kill are
 * loaded too, as are writes that stall or fail. The shared fixture records notifications in order,
 * and a fake login item can be told to fail.
 */
#include "base/Log.h"
#include "base/ManualDispatcher.h"
#include "base/NotificationCenter.h"
#include "base/StdoutChannel.h"
#include "platform/LoginItem.h"
#include "settings/AppStateManager.h"
#include "settings/SettingsEngine.h"
#include "settings/SettingsManager.h"
#include "settings/SettingsStore.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cmath>
#include <csignal>
#include <cstring>
#include <limits>
#include <thread>

namespace clatterly {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Stands in for the system's login item. The request is recorded before the outcome is decided, so
// refused requests show up in calls as well.
class FakeLoginItem final : public LoginItem {
  public:
    // Empty means success; other text becomes the message of the returned error.
    std::string failure;
    std::vector<bool> calls;
    Status setEnabled(bool enabled) override {
        calls.push_back(enabled);
        if (failure.empty()) {
            return {};
        }
        return Error{"FakeLoginItem", 1, failure};
    }
};

// A settings manager over a store in a temporary home, recording every notification.
class SettingsFixture : public ::testing::Test {
  protected:
    SettingsFixture() {
        for (const char* name :
             {SettingsEngine::settingsDidChange, SettingsEngine::appStateDidChange,
              SettingsEngine::volumeDidChange, SettingsEngine::audioDeviceDidChange,
              SettingsEngine::mouseSoundDidChange}) {
            // The name is captured by value because the loop variable is gone when a notification
            // arrives. Tests read posted right after a setter, without draining the dispatcher.
            center.addObserver(name, [this, name] { posted.emplace_back(name); });
        }
    }

    // Replaces the store with one that has read the file afresh. The flush comes first because the
    // new store is loaded before the old one is destroyed, and would miss changes still waiting to
    // be written. The settings member was built over the old store, so after this call the tests
    // work with the returned store or a manager built on it.
    SettingsStore& reloadStore() {
        store->flush();
        store = std::make_unique<SettingsStore>(SettingsStore::defaultFile());
        return *store;
    }

    // Declared first so that it exists when the store asks for its default file, and is destroyed
    // after the store, which may still write on destruction.
    test::TempHome home;
    ManualDispatcher dispatcher;
    NotificationCenter center{dispatcher};
    std::unique_ptr<SettingsStore> store =
        std::make_unique<SettingsStore>(SettingsStore::defaultFile());
    AppStateManager appState;
    FakeLoginItem loginItem;
    // Built from the four members it is given, so it has to come after them.
    SettingsManager settings{*store, center, appState, loginItem};
    std::vector<std::string> posted;
};

TEST_F(SettingsFixture, AFreshStoreReadsTheDefaults) {
    EXPECT_FALSE(settings.openAtLogin());
    EXPECT_FALSE(settings.disableModifierKeys());
    EXPECT_FALSE(settings.ignoreRapidKeyEvents());
    EXPECT_FALSE(settings.autoMuteOnMusicPlayback());
    EXPECT_FALSE(settings.mouseSoundEnabled());
    EXPECT_FALSE(settings.autoEnableOnHeadphone());
    EXPECT_TRUE(settings.cutPreviousKeySound());
    EXPECT_EQ(settings.idleTimeoutSeconds(), 10.0);
    EXPECT_EQ(settings.audioBufferSize(), 256u);
    EXPECT_EQ(settings.pitchVariation(), 0.0f);
    EXPECT_FALSE(settings.selectedAudioDeviceUID());
    EXPECT_TRUE(settings.perDeviceVolume().empty());
    // A device without a stored volume reads as 0.5, whatever its name.
    EXPECT_EQ(settings.volumeForDevice("anything"), 0.5f);
    EXPECT_TRUE(AppStateManager().isEnabled());
    EXPECT_FALSE(fs::exists(SettingsStore::defaultFile()));  // reading writes nothing
}

TEST_F(SettingsFixture, SettersPersistAndPostTheirNotification) {
    settings.setIdleTimeoutSeconds(30);
    settings.setAudioBufferSize(64);
    settings.setPitchVariation(2.5f);
    settings.setMouseSoundEnabled(true);
    settings.setSelectedAudioDeviceUID("sink.A");
    // The full list is compared, so a missing, doubled or reordered notification fails. The mouse
    // and device setters post their own names and not the general one as well.
    EXPECT_EQ(posted, (std::vector<std::string>{"settingsDidChange", "settingsDidChange",
                                                "settingsDidChange", "mouseSoundDidChange",
                                                "audioDeviceDidChange"}));

    // These values come from the file, since reloadStore flushes and then reads it again.
    SettingsManager reloaded(reloadStore(), center, appState, loginItem);
    EXPECT_EQ(reloaded.idleTimeoutSeconds(), 30.0);
    EXPECT_EQ(reloaded.audioBufferSize(), 64u);
    EXPECT_EQ(reloaded.pitchVariation(), 2.5f);
    EXPECT_TRUE(reloaded.mouseSoundEnabled());
    EXPECT_EQ(reloaded.selectedAudioDeviceUID(), "sink.A");

    // Choosing the system default removes the key and still announces the change.
    posted.clear();
    reloaded.setSelectedAudioDeviceUID(std::nullopt);
    EXPECT_FALSE(store->contains("selectedAudioDeviceUID"));
    EXPECT_EQ(posted, (std::vector<std::string>{"audioDeviceDidChange"}));
}

TEST_F(SettingsFixture, DeviceVolumesAreClampedAndAnnounced) {
    // The limits are 0 and 1: 1.7 is stored as 1 and -0.2 as 0. A value that had to be limited is
    // still announced, which makes three notifications for three calls.
    settings.setVolumeForDevice(1.7f, "sink.A");
    settings.setVolumeForDevice(-0.2f, "sink.B");
    settings.setVolumeForDevice(0.25f, "default");
    EXPECT_EQ(settings.volumeForDevice("sink.A"), 1.0f);
    EXPECT_EQ(settings.volumeForDevice("sink.B"), 0.0f);
    EXPECT_EQ(settings.volumeForDevice("default"), 0.25f);
    EXPECT_EQ(settings.volumeForDevice("sink.C"), 0.5f);
    EXPECT_EQ(posted, std::vector<std::string>(3, "volumeDidChange"));
}

TEST_F(SettingsFixture, OneUnreadableVolumeMakesTheWholeDictionaryUnreadable) {
    // A braced list of pairs that start with a string becomes a JSON object. The text under sink.B
    // spoils the valid entry beside it, so sink.A falls back to 0.5.
    store->setObject("perDeviceVolume", json{{"sink.A", 0.8}, {"sink.B", "loud"}});
    EXPECT_TRUE(settings.perDeviceVolume().empty());
    EXPECT_EQ(settings.volumeForDevice("sink.A"), 0.5f);

    // The setter starts from the dictionary as it reads, here empty, so the result holds sink.C
    // alone and the unreadable entries are gone.
    settings.setVolumeForDevice(0.3f, "sink.C");
    // The long number is 0.3f widened to double. Comparing with 0.3 would fail.
    EXPECT_EQ(*store->object("perDeviceVolume"), json({{"sink.C", 0.30000001192092896}}));

    store->setObject("perDeviceVolume", "not a dictionary");
    EXPECT_TRUE(settings.perDeviceVolume().empty());
}

TEST_F(SettingsFixture, TogglesFlipStoreAndAnnounceEvenWhenTheLoginItemFails) {
    StdoutCapture out;
    loginItem.failure = "permission denied";
    // A toggle returns the new value. The setting stays on although the login item refused, and
    // the refusal is just printed.
    EXPECT_TRUE(settings.toggleOpenAtLogin());
    EXPECT_TRUE(settings.openAtLogin());
    EXPECT_EQ(loginItem.calls, std::vector<bool>{true});
    EXPECT_EQ(out.lines(),
              std::vector<std::string>{"Failed to enable login item: permission denied"});
    EXPECT_EQ(posted, std::vector<std::string>{"settingsDidChange"});

    settings.setOpenAtLogin(false);
    EXPECT_EQ(out.lines().back(), "Failed to disable login item: permission denied");

    EXPECT_TRUE(settings.toggleDisableModifierKeys());
    EXPECT_TRUE(settings.toggleIgnoreRapidKeyEvents());
    // Toggled twice on purpose: the second call has to see what the first one stored and return to
    // false.
    EXPECT_TRUE(settings.toggleAutoMuteOnMusicPlayback());
    EXPECT_FALSE(settings.toggleAutoMuteOnMusicPlayback());
    EXPECT_TRUE(settings.disableModifierKeys());
    EXPECT_FALSE(settings.autoMuteOnMusicPlayback());
}

TEST_F(SettingsFixture, ValuesOfTheWrongKindAreCoercedConsistently) {
    store->setObject("cutPreviousKeySound", "no");
    EXPECT_TRUE(settings.cutPreviousKeySound());  // only a real boolean counts here
    store->setObject("cutPreviousKeySound", false);
    EXPECT_FALSE(settings.cutPreviousKeySound());

    // 4294967296 is 2^32, which would become 0 if cut to 32 bits. It has to read as the default
    // 256 instead.
    store->setObject("audioBufferSize", 4294967296LL);
    EXPECT_EQ(settings.audioBufferSize(), 256u);
    store->setObject("audioBufferSize", -64);
    EXPECT_EQ(settings.audioBufferSize(), 256u);
    // Text that holds a number is accepted, unlike the text given for the boolean above.
    store->setObject("audioBufferSize", "128");
    EXPECT_EQ(settings.audioBufferSize(), 128u);

    // A stored zero is a real value and must not be taken for a missing one, which would read as
    // 10.
    store->setObject("idleTimeoutSeconds", 0);
    EXPECT_EQ(settings.idleTimeoutSeconds(), 0.0);

    // One stored JSON value and what the four coercions make of it. An empty asString means the
    // value has no text form.
    struct Case {
        json value;
        bool asBool;
        int64_t asInteger;
        double asDouble;
        std::optional<std::string> asString;
    };
    // Numbers are read from the start of a text: "12.5x" gives 12.5, and 12 as an integer, since
    // fractions are cut off. "  -007" gives -7 yet keeps its spaces and zeros as a string. Words
    // such as "YES" count as true but have the numeric value 0. Arrays and null give false, zero
    // and no string.
    const Case cases[] = {
        {true, true, 1, 1, "1"},
        {0, false, 0, 0, "0"},
        {2.75, true, 2, 2.75, "2.75"},
        {"YES", true, 0, 0, "YES"},
        {"true", true, 0, 0, "true"},
        {"  -007", true, -7, -7, "  -007"},
        {"0", false, 0, 0, "0"},
        {"no", false, 0, 0, "no"},
        {"12.5x", true, 12, 12.5, "12.5x"},
        {json::array({1}), false, 0, 0, std::nullopt},
        {nullptr, false, 0, 0, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value.dump());
        EXPECT_EQ(SettingsStore::coerceBool(c.value), c.asBool);
        EXPECT_EQ(SettingsStore::coerceInteger(c.value), c.asInteger);
        EXPECT_EQ(SettingsStore::coerceDouble(c.value), c.asDouble);
        EXPECT_EQ(SettingsStore::coerceString(c.value), c.asString);
    }
}

TEST_F(SettingsFixture, ACorruptFileIsKeptAsideAndTheStoreStillWorks) {
    // Cut off in the middle of a word, so it is not valid JSON. The fixture's store has nothing
    // waiting to be written, so the flush in reloadStore leaves this text alone.
    test::writeFile(SettingsStore::defaultFile(), "{\"openAtLogin\": tru");
    // Has to exist before the reload, because the error is logged while the file is loaded.
    LogCapture log;
    SettingsStore& fresh = reloadStore();
    EXPECT_FALSE(fresh.contains("openAtLogin"));
    ASSERT_EQ(log.texts(LogLevel::Error).size(), 1u);

    std::vector<fs::path> aside;
    for (const auto& entry : fs::directory_iterator(home.configDir())) {
        // rfind with position 0 matches at the start of the name only, so this is a prefix test.
        if (entry.path().filename().string().rfind("settings.json.corrupt-", 0) == 0) {
            aside.push_back(entry.path());
        }
    }
    ASSERT_EQ(aside.size(), 1u);
    // The damaged text must survive byte for byte, so that a user can still rescue it.
    EXPECT_EQ(test::readFile(aside[0]), "{\"openAtLogin\": tru");

    // The store goes on with an empty state, and its next write creates a good file under the
    // usual name.
    fresh.setBool("openAtLogin", true);
    EXPECT_TRUE(reloadStore().boolValue("openAtLogin"));
}

TEST_F(SettingsFixture, AProcessKilledWhileWritingLeavesALoadableFile) {
    for (int round = 0; round < 3; ++round) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        // The child writes in an endless loop and ends only by the signal, so it never returns
        // into the test framework.
        if (child == 0) {
            SettingsStore writer(SettingsStore::defaultFile());
            for (int64_t i = 0;; ++i) {
                writer.setInteger("counter", i);
                // The padding grows from 0 to 4095 characters and starts over, so the file size
                // keeps changing and a file replaced halfway would not parse.
                writer.setString("padding", std::string(static_cast<size_t>(i % 4096), 'x'));
            }
        }
        // 100, 137 and 174 ms, so the kill meets the writer at a different moment in each round.
        usleep(100000 + round * 37000);
        kill(child, SIGKILL);
        int status = 0;
        // Waits until the child is really gone, so that nothing changes the file while it is
        // loaded below.
        waitpid(child, &status, 0);

        LogCapture log;
        SettingsStore loaded(SettingsStore::defaultFile());
        EXPECT_TRUE(log.texts(LogLevel::Error).empty()) << "round " << round;
        // No error alone would also fit a missing file. This shows that a complete write got
        // through.
        EXPECT_TRUE(loaded.contains("counter")) << "round " << round;
    }
}

// Settings files as a hand edit, another program or a broken disk may leave them: each must
// load (or be kept aside), read within the ranges the engine can play, and survive the next
// write.
TEST_F(SettingsFixture, HostileSettingsFilesReadAsPlayableValues) {
    // 100000 nested arrays, meant to be turned away by the depth limit before the nesting can
    // exhaust the stack.
    const std::string deep =
        "{\"unused\": " + std::string(100000, '[') + std::string(100000, ']') + "}";
    const int limit = SettingsStore::maxNestingDepth;
    // Exactly as deep as allowed: the outer object is the first level.
    const std::string deepest = "{\"nested\": " + std::string(limit - 1, '[') +
                                std::string(limit - 1, ']') + ", \"audioBufferSize\": 512}";
    // The initial values are what a file without the setting reads as. Fields are filled by
    // position, so a row repeats the defaults up to the one it is about: {file, 10, 256, 7.5f}
    // changes the pitch variation alone.
    struct Case {
        std::string file;
        double idleTimeout = 10;
        uint32_t bufferSize = 256;
        float pitchVariation = 0;
        float volumeA = 0.5f;
        bool keptAside = false;
    };
    const double day = SettingsManager::maxIdleTimeoutSeconds;
    // Quoting matters. The text "1e999" is valid JSON and costs one setting its value, while a
    // bare 1e400 does not fit a double, fails the parse and puts the whole file aside.
    const Case cases[] = {
        // Durations: saturated, "never", or the default when not a number at all.
        {R"({"idleTimeoutSeconds": 1e308})", day},
        {R"({"idleTimeoutSeconds": 1e10})", day},
        {R"({"idleTimeoutSeconds": 300})", 300},
        {R"({"idleTimeoutSeconds": -5})", 0},
        {R"({"idleTimeoutSeconds": "nan"})", 10},
        {R"({"idleTimeoutSeconds": "-inf"})", 10},
        {R"({"idleTimeoutSeconds": "1e999"})", 10},
        // Buffer sizes outside the offered 64-1024 read as the default.
        {R"({"audioBufferSize": 0})", 10, 256},
        {R"({"audioBufferSize": 4294967295})", 10, 256},
        {R"({"audioBufferSize": 16777216})", 10, 256},
        {R"({"audioBufferSize": 63})", 10, 256},
        {R"({"audioBufferSize": 1025})", 10, 256},
        {R"({"audioBufferSize": -128})", 10, 256},
        {R"({"audioBufferSize": 1e308})", 10, 256},
        {R"({"audioBufferSize": "lots"})", 10, 256},
        {R"({"audioBufferSize": null})", 10, 256},
        {R"({"audioBufferSize": [512]})", 10, 256},
        {R"({"audioBufferSize": true})", 10, 256},
        {R"({"audioBufferSize": 64})", 10, 64},
        {R"({"audioBufferSize": 1024})", 10, 1024},
        {R"({"audioBufferSize": "512"})", 10, 512},
        // Pitch variation: held to 0-10 semitones; not finite reads as none.
        {R"({"pitchVariation": "inf"})", 10, 256, 0},
        {R"({"pitchVariation": "nan"})", 10, 256, 0},
        {R"({"pitchVariation": 1e308})", 10, 256, 10},
        {R"({"pitchVariation": -3})", 10, 256, 0},
        {R"({"pitchVariation": 7.5})", 10, 256, 7.5f},
        // Device volumes: held to 0-1, never a gain above 1 or a phase inversion.
        {R"({"perDeviceVolume": {"A": 50}})", 10, 256, 0, 1},
        {R"({"perDeviceVolume": {"A": 1e308}})", 10, 256, 0, 1},
        {R"({"perDeviceVolume": {"A": -1}})", 10, 256, 0, 0},
        {R"({"perDeviceVolume": {"A": 0.25}})", 10, 256, 0, 0.25f},
        {R"({"perDeviceVolume": {"A": 0.25, "B": "loud"}})", 10, 256, 0, 0.5f},
        // Unreadable files are kept aside and every value is the default.
        {deep, 10, 256, 0, 0.5f, true},
        {R"({"idleTimeoutSeconds": 1e400})", 10, 256, 0, 0.5f, true},
        {"[1, 2, 3]", 10, 256, 0, 0.5f, true},
        // Brackets inside strings do not count as nesting; the allowed depth loads.
        {"{\"note\": \"" + std::string(1000, '[') + "\", \"audioBufferSize\": 128}", 10, 128},
        {deepest, 10, 512},
    };
    for (const auto& c : cases) {
        // Cut to 80 characters because the deep file is over 200000 long.
        SCOPED_TRACE(c.file.substr(0, 80));
        // Removes what the previous row left, files kept aside included.
        fs::remove_all(home.configDir());
        test::writeFile(SettingsStore::defaultFile(), c.file);
        LogCapture log;
        SettingsStore& loaded = reloadStore();
        SettingsManager reader(loaded, center, appState, loginItem);
        EXPECT_EQ(reader.idleTimeoutSeconds(), c.idleTimeout);
        EXPECT_EQ(reader.audioBufferSize(), c.bufferSize);
        EXPECT_EQ(reader.pitchVariation(), c.pitchVariation);
        EXPECT_EQ(reader.volumeForDevice("A"), c.volumeA);
        // An unreadable file is moved, not copied, so its usual name is free after loading. This
        // has to be looked at before the write below creates the file again.
        const bool aside = !fs::exists(SettingsStore::defaultFile());
        EXPECT_EQ(aside, c.keptAside);
        EXPECT_EQ(log.texts(LogLevel::Error).size(), c.keptAside ? 1u : 0u);

        // The next write keeps every value and reaches the disk.
        reader.setMouseSoundEnabled(true);
        ASSERT_TRUE(loaded.flush().saved());
        EXPECT_TRUE(reloadStore().boolValue("mouseSoundEnabled"));
    }
}

TEST_F(SettingsFixture, NumericSettersRefuseWhatIsNotFiniteAndClampTheRest) {
    settings.setVolumeForDevice(0.8f, "sink.A");
    settings.setIdleTimeoutSeconds(30);
    settings.setPitchVariation(5);
    posted.clear();
    // A snapshot to show that refused values leave the stored dictionary exactly as it was.
    const json before = *store->object("perDeviceVolume");

    LogCapture log;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // sink.B has no entry yet, so the refusal must not create one. The next call aims at an
    // existing entry, where -inf must not be limited to 0.
    settings.setVolumeForDevice(nan, "sink.B");
    settings.setVolumeForDevice(-inf, "sink.A");
    settings.setIdleTimeoutSeconds(std::nan(""));
    settings.setIdleTimeoutSeconds(std::numeric_limits<double>::infinity());
    settings.setPitchVariation(inf);
    EXPECT_TRUE(posted.empty());
    EXPECT_EQ(*store->object("perDeviceVolume"), before);
    EXPECT_EQ(settings.volumeForDevice("sink.A"), 0.8f);
    EXPECT_EQ(settings.idleTimeoutSeconds(), 30.0);
    EXPECT_EQ(settings.pitchVariation(), 5.0f);
    const auto lines = log.lines();
    // One line for each of the five refused calls above. The assertion guards the access to
    // lines[0].
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0].category, LogCategory::Settings);
    EXPECT_EQ(lines[0].text,
              "Refused to store a number that is not finite under 'perDeviceVolume'");

    // The store itself never writes a number JSON cannot hold.
    store->setDouble("pitchVariation", nan);
    // One infinite entry refuses the whole dictionary, so the earlier one stays.
    store->setDictionary("perDeviceVolume", {{"sink.C", inf}});
    EXPECT_EQ(settings.pitchVariation(), 5.0f);
    EXPECT_EQ(*store->object("perDeviceVolume"), before);

    // Finite values are held to what the engine can play.
    settings.setIdleTimeoutSeconds(1e308);
    // Replaces the huge value from the line before: -1 is raised to 0.
    settings.setIdleTimeoutSeconds(-1);
    EXPECT_EQ(store->doubleValue("idleTimeoutSeconds"), 0.0);
    settings.setPitchVariation(25);
    EXPECT_EQ(store->doubleValue("pitchVariation"), 10.0);
    // A setter moves a size to the nearest end, 64 or 1024, whereas a size out of range found in a
    // file reads as the default 256.
    settings.setAudioBufferSize(0);
    EXPECT_EQ(store->integerValue("audioBufferSize"), 64);
    settings.setAudioBufferSize(4294967295u);
    EXPECT_EQ(store->integerValue("audioBufferSize"), 1024);
    // Five calls through the manager since posted was cleared were accepted. The refused ones and
    // the direct writes to the store add nothing.
    EXPECT_EQ(posted, std::vector<std::string>(5, "settingsDidChange"));
}

TEST_F(SettingsFixture, ConcurrentBurstsOfChangesLeaveTheNewestValuesOnDisk) {
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t) {
        writers.emplace_back([this, t] {
            for (int64_t i = 0; i < 500; ++i) {
                // Each thread has its own key, so its last value must be 499 however the threads
                // interleave.
                store->setInteger("writer" + std::to_string(t), i);
                // All four threads change the same entry, so the end of the test compares disk
                // with memory instead of a fixed number.
                settings.setVolumeForDevice(static_cast<float>(i % 100) / 100, "sink.A");
            }
        });
    }
    for (auto& writer : writers) {
        writer.join();
    }
    store->setString("last", "word");
    ASSERT_TRUE(store->flush().saved());
    // Parsed straight from the file, so a value held in memory cannot hide a missing write.
    const json onDisk = json::parse(test::readFile(SettingsStore::defaultFile()));
    for (int t = 0; t < 4; ++t) {
        EXPECT_EQ(onDisk["writer" + std::to_string(t)], 499);
    }
    EXPECT_EQ(onDisk["last"], "word");
    EXPECT_EQ(onDisk["perDeviceVolume"], *store->object("perDeviceVolume"));
}

// The temporary file stands in for a disk that stalls, then fails, then works again.
TEST_F(SettingsFixture, SettersNeverWaitForTheDiskAndAFailureIsReportedOnce) {
    // The path the store writes to before the real file is replaced. Whatever sits there decides
    // how the write goes.
    const fs::path temporary = SettingsStore::defaultFile().string() + ".tmp";
    const fs::path stalled = temporary.string() + ".fifo";
    fs::create_directories(home.configDir());
    ASSERT_EQ(mkfifo(temporary.c_str(), 0600), 0);

    // The writer blocks opening the FIFO until someone reads it; setters return regardless.
    LogCapture log;
    settings.setIdleTimeoutSeconds(60);
    // Waits at most 0.05 s. Pending means that the change is still on its way, neither saved nor
    // failed.
    EXPECT_EQ(store->flush(0.05).state, SettingsWriteStatus::State::Pending);
    settings.setPitchVariation(2.5f);
    EXPECT_EQ(settings.idleTimeoutSeconds(), 60.0);
    EXPECT_EQ(settings.pitchVariation(), 2.5f);

    // A folder takes the temporary file's place, so every write after the stalled one fails
    // too. The stalled one goes on once the FIFO has a reader: writing to a FIFO works but
    // fsync on it fails.
    fs::rename(temporary, stalled);
    fs::create_directory(temporary);
    // With O_NONBLOCK the read end opens at once, writer or not, and lets the blocked writer go
    // on. It stays open until the flush returns, because writing to a FIFO without a reader raises
    // SIGPIPE.
    const int reader = ::open(stalled.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    const SettingsWriteStatus failed = store->flush();
    ::close(reader);
    EXPECT_EQ(failed.state, SettingsWriteStatus::State::Failed);
    // A failed write must not leave a partial file under the real name.
    EXPECT_FALSE(fs::exists(SettingsStore::defaultFile()));

    // The outage is logged once, with the first failure's reason, however many writes fail.
    for (int i = 0; i < 5; ++i) {
        settings.setAudioBufferSize(128);
        EXPECT_EQ(store->flush().state, SettingsWriteStatus::State::Failed);
    }
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].category, LogCategory::Settings);
    EXPECT_EQ(lines[0].level, LogLevel::Error);
    // Which write met the folder first depends on when the writer thread got to open().
    const std::string logged =
        "Failed to write settings to '" + SettingsStore::defaultFile().string() + "': ";
    // EINVAL is what fsync reports for a FIFO, EISDIR what opening a folder for writing reports.
    EXPECT_TRUE(lines[0].text == logged + std::strerror(EINVAL) ||
                lines[0].text == logged + std::strerror(EISDIR))
        << lines[0].text;

    // Room again: the next flush writes everything kept in memory, and says so.
    fs::remove(temporary);
    // Drops the outage line, so that the list below holds the recovery message alone.
    log.clear();
    // No setter has run since the failures, so the flush itself has to try the unsaved changes
    // again.
    EXPECT_TRUE(store->flush().saved());
    EXPECT_EQ(log.texts(),
              std::vector<std::string>{"Settings written to '" +
                                       SettingsStore::defaultFile().string() + "' again"});
    SettingsManager reloaded(reloadStore(), center, appState, loginItem);
    EXPECT_EQ(reloaded.idleTimeoutSeconds(), 60.0);
    EXPECT_EQ(reloaded.pitchVariation(), 2.5f);
    EXPECT_EQ(reloaded.audioBufferSize(), 128u);
}

TEST_F(SettingsFixture, DestroyingTheStoreWritesTheLastChange) {
    {
        // A second store on the same file, next to the fixture's. The inner scope ends without a
        // flush, which leaves the last write to the destructor.
        SettingsStore shortLived(SettingsStore::defaultFile());
        for (int64_t i = 0; i <= 1000; ++i) {
            shortLived.setInteger("counter", i);
        }
    }
    // The fixture's store has no changes of its own, so the flush in reloadStore does not
    // overwrite the counter.
    EXPECT_EQ(reloadStore().integerValue("counter"), 1000);
}

}  // namespace
}  // namespace clatterly
