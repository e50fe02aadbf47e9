/*
 * Checks how sound files become the keyboard and mouse libraries. Fixture tests write a pack
 * folder, let the loader read it and then inspect the shared libraries and the captured log;
 * DecodeSound tests call the decoder directly on one file. Decoded sound is interleaved stereo
 * float at the engine's rate, so sizes are two samples and eight bytes per frame. Damaged or
 * oversized files are skipped with one error line each, while a load that is asked to stop yields
 * no library and no log line.
 */
#include "soundpacks/SoundLibraryLoader.h"

#include "base/Log.h"
#include "support/SoundpackFixtures.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>
#include <cmath>

namespace clatterly {
namespace {

namespace fs = std::filesystem;
using test::AudioFormat;
using test::writeAudio;

// Puts a loader, the libraries it fills and a temporary home together, so that a test only has to
// write files and call a preload method.
class SoundLibraryLoaderTest : public ::testing::Test {
  protected:
    // The path is relative and starts with "Soundpacks/", the form that resolves to the custom
    // folder, where folderOf() puts the files. Nothing is created on disk, so a name without files
    // gives a pack whose folder is missing.
    Soundpack customPack(const std::string& folder, const std::string& name = "Pack") {
        return Soundpack{Uuid::random(), name,       "Brand",
                         "Author",       "keyboard", "Soundpacks/" + folder + "/"};
    }
    fs::path folderOf(const std::string& folder) { return locations.customFolder() / folder; }

    // The order of the members matters: locations is built from home, and loader is handed
    // libraries, locations and a callback that reads sampleRate, so all of them have to be
    // declared before it.
    test::TempHome home;
    SoundpackLocations locations = test::locationsBelow(home.root());
    SoundLibraries libraries;
    double sampleRate = 48000;
    SoundLibraryLoader loader{libraries, [this] { return sampleRate; }, locations};
};

// Sorted, so that comparisons don't depend on the iteration order of the library.
std::vector<std::string> names(const SoundLibrary& library) {
    std::vector<std::string> result;
    for (const auto& [name, sound] : library) {
        result.push_back(name);
    }
    std::sort(result.begin(), result.end());
    return result;
}

TEST_F(SoundLibraryLoaderTest, LoadsWavAndMp3UnderBothNamesAndSkipsEverythingElse) {
    const fs::path folder = folderOf("P");
    writeAudio(folder / "a.wav", 48000, 2, 480);
    // The upper-case extension checks that the type is recognised whatever its case, and the
    // subfolder gives the file two names: its relative path and its bare file name.
    writeAudio(folder / "sub" / "b.MP3", 48000, 2, 4800, AudioFormat::Mp3);
    writeAudio(folder / "c.aiff", 48000, 2, 480, AudioFormat::Aiff);
    fs::create_directories(folder / "d.wav");
    test::writeFile(folder / "broken.wav", "RIFF but not really a wave file");
    fs::create_symlink(folder / "a.wav", folder / "link.wav");
    test::writeFile(folder / "config.json", "{}");

    LogCapture log;
    loader.preloadSounds(customPack("P"));
    const auto library = libraries.keyboard();
    // Three names from two files: a.wav lies at the top, where both of its names are the same.
    EXPECT_EQ(names(*library), (std::vector<std::string>{"a.wav", "b.MP3", "sub/b.MP3"}));
    EXPECT_TRUE(log.contains("Preloaded 3 sounds for soundpack: 'Pack'"));
    EXPECT_EQ(log.count("Preloaded 3 sounds for soundpack: 'Pack'"), 1u);
    // Only broken.wav is worth an error. The AIFF file, the folder named d.wav, the symbolic link
    // and config.json are passed over in silence.
    ASSERT_EQ(log.texts(LogLevel::Error).size(), 1u);
    // rfind with position 0 can match at the very start only, so a result of 0 means that the line
    // begins with this text.
    EXPECT_EQ(log.texts(LogLevel::Error)[0].rfind("PCM decode failed: ", 0), 0u);
    EXPECT_NE(log.texts(LogLevel::Error)[0].find("broken.wav"), std::string::npos);

    // Both names share one sample array.
    EXPECT_EQ(library->at("b.MP3").data, library->at("sub/b.MP3").data);
    // Only a lower bound, because MP3 works in fixed blocks and need not give back exactly the
    // 4800 frames written. The WAV count below is exact.
    EXPECT_GT(library->at("b.MP3").frameCount, 4000);
    EXPECT_EQ(library->at("a.wav").frameCount, 480);
}

TEST_F(SoundLibraryLoaderTest, LaterFileOwnsASharedBareNameAndHiddenFilesCount) {
    const fs::path folder = folderOf("P");
    writeAudio(folder / "x" / "s.wav", 48000, 2, 100);
    writeAudio(folder / "y" / "s.wav", 48000, 2, 200);
    writeAudio(folder / ".hidden" / "h.wav", 48000, 2, 50);
    loader.preloadSounds(customPack("P"));
    const auto library = libraries.keyboard();
    EXPECT_EQ(names(*library),
              (std::vector<std::string>{".hidden/h.wav", "h.wav", "s.wav", "x/s.wav", "y/s.wav"}));
    // Compares the pointers, so the bare name must share the samples of y/s.wav and not hold a
    // copy. Both full paths stay available next to it.
    EXPECT_EQ(library->at("s.wav").data, library->at("y/s.wav").data);
}

TEST_F(SoundLibraryLoaderTest, FolderThatCannotBeResolvedOrDoesNotExist) {
    // Starts with a library that holds a sound, so the empty one expected below shows that a
    // failed load clears what the previous pack left.
    writeAudio(folderOf("P") / "a.wav", 48000, 2, 10);
    loader.preloadSounds(customPack("P"));
    ASSERT_EQ(libraries.keyboard()->size(), 1u);

    // A second loader on the same libraries, with no value for the resource location. A path below
    // "Resources/" then has nothing to resolve against.
    SoundLibraryLoader noResources{
        libraries, [] { return 48000.0; },
        SoundpackLocations{locations.supportDirectory, std::nullopt, locations.temporaryDirectory}};
    LogCapture log;
    const Soundpack builtIn{
        Uuid::random(), "Shipped", "B", "A", "keyboard", "Resources/Soundpacks/Shipped/"};
    noResources.preloadSounds(builtIn);
    EXPECT_TRUE(log.contains("Sound directory not found for soundpack: 'Shipped'"));
    EXPECT_TRUE(libraries.keyboard()->empty());

    log.clear();
    // Here the path resolves but there is no such folder. That counts as a pack with zero sounds
    // and gets the usual "Preloaded" line, not the "not found" one.
    loader.preloadSounds(customPack("Gone", "Gone"));
    EXPECT_TRUE(log.contains("Preloaded 0 sounds for soundpack: 'Gone'"));
    EXPECT_TRUE(libraries.keyboard()->empty());
}

TEST_F(SoundLibraryLoaderTest, PlayingSoundsOutliveTheLibraryTheyCameFrom) {
    writeAudio(folderOf("P") / "a.wav", 48000, 2, 64);
    loader.preloadSounds(customPack("P"));
    // Holds the sample array the way a playing voice would, by shared ownership, without keeping
    // the library alive.
    const std::shared_ptr<const std::vector<float>> voice = libraries.keyboard()->at("a.wav").data;
    loader.preloadSounds(customPack("Gone"));
    EXPECT_TRUE(libraries.keyboard()->empty());
    // 64 frames of two channels are 128 samples, still readable after the library they came from
    // was replaced.
    EXPECT_EQ(voice->size(), 128u);
}

// A 440 Hz tone at half of full scale. The channel number is added as a phase in radians, so left
// and right differ and a swap or mix of the two would show. As time is frame / rate, calling it
// with another rate gives the ideal result of resampling.
float sine(int64_t frame, int channel, double rate) {
    return static_cast<float>(
        0.5 * std::sin(2 * M_PI * 440.0 * static_cast<double>(frame) / rate + channel));
}

TEST(DecodeSound, StereoWithinHalfAHertzIsTakenAsIs) {
    test::TempHome home;
    const fs::path file = home.root() / "s.wav";
    writeAudio(file, 44100, 2, 1000, AudioFormat::WavFloat,
               [](int64_t i, int c) { return sine(i, c, 44100); });
    // The file has 44100 Hz and the engine asks for 44100.4. A gap of 0.4 Hz is too small to
    // resample for, so the frame count and each sample must come through unchanged.
    const auto sound = decodeSound(file, 44100.4);
    ASSERT_TRUE(sound);
    ASSERT_EQ(sound->frameCount, 1000);
    for (int64_t i = 0; i < 1000; ++i) {
        // Exact equality is right here: the file stores floats and no filter may have touched
        // them.
        ASSERT_EQ((*sound->data)[i * 2], sine(i, 0, 44100));
        ASSERT_EQ((*sound->data)[i * 2 + 1], sine(i, 1, 44100));
    }
}

TEST(DecodeSound, OtherRatesAreResampledToTheEngineRate) {
    test::TempHome home;
    const fs::path file = home.root() / "s.wav";
    const int64_t frames = 8820;  // 0.2 s
    writeAudio(file, 44100, 2, frames, AudioFormat::WavFloat,
               [](int64_t i, int c) { return sine(i, c, 44100); });
    const auto sound = decodeSound(file, 48000);
    ASSERT_TRUE(sound);
    // 8820 frames last 0.2 s, which is 9600 frames at 48000 Hz.
    const double expected = 48000.0 / 44100.0 * static_cast<double>(frames);
    EXPECT_LE(sound->frameCount, static_cast<int64_t>(std::ceil(expected)) + 32);
    EXPECT_NEAR(static_cast<double>(sound->frameCount), expected, 2.0);
    EXPECT_EQ(sound->data->size(), static_cast<size_t>(sound->frameCount) * 2);
    // Away from the edges the signal is the same 440 Hz sine at the new rate.
    double worst = 0;
    // Leaves out 200 frames at both ends, where a resampling filter has too few neighbours to work
    // with.
    for (int64_t i = 200; i < sound->frameCount - 200; ++i) {
        worst = std::max<double>(worst, std::fabs((*sound->data)[i * 2] - sine(i, 0, 48000)));
        worst = std::max<double>(worst, std::fabs((*sound->data)[i * 2 + 1] - sine(i, 1, 48000)));
    }
    // Tight enough to catch a shift as well: being one frame late would be off by up to 0.5 * 2 *
    // pi * 440 / 48000, about 0.029.
    EXPECT_LT(worst, 1e-3);
}

TEST(DecodeSound, MonoIsCopiedToBothChannels) {
    test::TempHome home;
    const fs::path file = home.root() / "m.wav";
    writeAudio(file, 48000, 1, 500, AudioFormat::WavFloat,
               [](int64_t i, int) { return sine(i, 0, 48000); });
    // Takes both ways through the decoder: 48000 is the file's own rate and needs no resampling,
    // 44100 does. The channels must be equal to the last bit either way.
    for (const double rate : {48000.0, 44100.0}) {
        const auto sound = decodeSound(file, rate);
        ASSERT_TRUE(sound);
        if (rate == 48000.0) {
            ASSERT_EQ(sound->frameCount, 500);
        }
        for (int64_t i = 0; i < sound->frameCount; ++i) {
            ASSERT_EQ((*sound->data)[i * 2], (*sound->data)[i * 2 + 1]) << rate << " frame " << i;
            if (rate == 48000.0) {
                ASSERT_EQ((*sound->data)[i * 2], sine(i, 0, 48000));
            }
        }
    }
}

TEST(DecodeSound, MoreThanTwoChannelsAreMixedDownWithoutClipping) {
    test::TempHome home;
    const fs::path file = home.root() / "quad.wav";
    // Left 0.8, right -0.8, two surround channels at full scale.
    writeAudio(file, 48000, 4, 100, AudioFormat::WavFloat, [](int64_t, int c) {
        // All four channels are constant, so each output frame has the same two values and looking
        // at the first one is enough.
        return c == 0 ? 0.8f : c == 1 ? -0.8f : 1.0f;
    });
    const auto sound = decodeSound(file, 48000);
    ASSERT_TRUE(sound);
    ASSERT_EQ(sound->frameCount, 100);
    const float spread = 1.0f / std::sqrt(2.0f);
    // Each surround channel goes to both sides with a weight of about 0.707. Dividing by the sum
    // of the weights, 1 + 1.414, bounds the result: left becomes (0.8 + 1.414) * 0.414 = 0.917 and
    // right (-0.8 + 1.414) * 0.414 = 0.254. Without the scale left would reach 2.2 and clip.
    const float scale = 1.0f / (1.0f + 2 * spread);
    EXPECT_NEAR((*sound->data)[0], (0.8f + 2 * spread) * scale, 1e-6);
    EXPECT_NEAR((*sound->data)[1], (-0.8f + 2 * spread) * scale, 1e-6);
    for (float sample : *sound->data) {
        ASSERT_LE(std::fabs(sample), 1.0f);
    }
}

TEST(DecodeSound, FileLongerThanAThirtyTwoBitFrameCountIsSkipped) {
    test::TempHome home;
    // An AU header whose data size is "unknown" makes the file length decide the frame
    // count: 2^32 + 10 one-byte frames, in a sparse file that costs no disk.
    const fs::path file = home.root() / "long.au";
    const unsigned char header[24] = {'.', 's', 'n', 'd', 0, 0, 0,    24,   0xff, 0xff, 0xff, 0xff,
                                      0,   0,   0,   2,   0, 0, 0x1f, 0x40, 0,    0,    0,    1};
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, header, sizeof header), 24);
    // The shift is done in off_t, as an int could not hold 2^32. If the frame count were cut to 32
    // bits, 2^32 + 10 would look like a harmless 10 frames and the file would load.
    ASSERT_EQ(::ftruncate(fd, 24 + (off_t{1} << 32) + 10), 0);
    ::close(fd);

    LogCapture log;
    EXPECT_FALSE(decodeSound(file, 48000));
    ASSERT_EQ(log.texts(LogLevel::Error).size(), 1u);
    EXPECT_EQ(log.texts(LogLevel::Error)[0].rfind("PCM decode failed: ", 0), 0u);
}

// Files whose headers lie or ask for absurd sizes. Each sits in a pack next to a good file:
// it costs only itself (skipped with one line naming it, or loaded as what it really holds),
// never the pack, the process or gigabytes of memory.
TEST_F(SoundLibraryLoaderTest, HostileFilesCostOnlyThemselves) {
    // Fields of the header a case doesn't name keep the defaults of RawWav. What the header
    // declares and how many bytes really follow are set apart, so the two can disagree.
    struct Case {
        const char* name;
        test::RawWav wav;
        std::optional<int64_t> frames;  // as loaded at 48 kHz; none: skipped
    };
    // 16 below 2^32, so close to the top of a 32-bit size field that adding a header length to it
    // in 32 bits can wrap round.
    constexpr uint32_t huge = 0xfffffff0u;
    // Frames are counted from the bytes present: with the default layout of 4 bytes per frame,
    // 4000 bytes are 1000 frames, and 10 bytes are 2 with the remaining half frame dropped. 1024
    // channels of 16 bits make 2048 bytes per frame, so 204800 bytes are 100. The float case has 8
    // bytes per frame and 8000 bytes, again 1000.
    const Case cases[] = {
        // 1 Hz makes a million frames 48 000 times longer: 4.8e10 frames.
        {"one-hertz-long",
         {.sampleRate = 1, .declaredDataBytes = 4000000, .dataBytes = 4000000},
         std::nullopt},
        // Still 4.8 million frames (38 MB) from 400 bytes: over what one sound may take.
        {"one-hertz-short",
         {.sampleRate = 1, .declaredDataBytes = 400, .dataBytes = 400},
         std::nullopt},
        // 200 MB of 44.1 kHz stereo: 435 MB once converted.
        {"two-hundred-megabytes",
         {.sampleRate = 44100, .declaredDataBytes = 200000000, .dataBytes = 200000000},
         std::nullopt},
        // A header claiming 4 GB over 4 kB of data: what is there is loaded.
        {"declared-huge-truncated", {.declaredDataBytes = huge, .dataBytes = 4000}, 1000},
        {"declared-long-cut-short", {.declaredDataBytes = 1000000, .dataBytes = 10}, 2},
        {"many-channels-short",
         {.channels = 1024, .declaredDataBytes = 204800, .dataBytes = 204800},
         100},
        // 1024 channels of 10 000 frames are 40 MB of samples before mixing down.
        {"many-channels-long",
         {.channels = 1024, .declaredDataBytes = 20480000, .dataBytes = 20480000},
         std::nullopt},
        {"no-channels", {.channels = 0, .declaredDataBytes = 400, .dataBytes = 400}, std::nullopt},
        // Resampled from 2^31 - 1 Hz, 1000 frames are less than one.
        {"rate-of-two-billion",
         {.sampleRate = 0x7fffffffu, .declaredDataBytes = 4000, .dataBytes = 4000},
         0},
        {"rate-negative-as-int",
         {.sampleRate = 0xffffffffu, .declaredDataBytes = 4000, .dataBytes = 4000},
         std::nullopt},
        // Read as the 16-bit words that hold the samples.
        {"odd-sample-size",
         {.bitsPerSample = 12, .declaredDataBytes = huge, .dataBytes = 4000},
         1000},
        {"zero-sample-size",
         {.bitsPerSample = 0, .declaredDataBytes = huge, .dataBytes = 4000},
         std::nullopt},
        {"float-declared-huge",
         {.bitsPerSample = 32, .declaredDataBytes = huge, .dataBytes = 8000, .format = 3},
         1000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A folder for each case, so a library can only hold the good file and the one under test.
        const std::string folder = std::string("P-") + c.name;
        const std::string file = std::string(c.name) + ".wav";
        writeAudio(folderOf(folder) / "good.wav", 48000, 2, 480);
        test::writeRawWav(folderOf(folder) / file, c.wav);

        // Created anew in each round, so the errors counted below belong to this case alone.
        LogCapture log;
        loader.preloadSounds(customPack(folder, c.name));
        const auto library = libraries.keyboard();
        // The good file has to load in each case, whether the other one is skipped or not.
        ASSERT_TRUE(library->contains("good.wav"));
        EXPECT_EQ(library->at("good.wav").frameCount, 480);
        const std::vector<std::string> errors = log.texts(LogLevel::Error);
        if (c.frames) {
            ASSERT_TRUE(library->contains(file)) << (errors.empty() ? "" : errors[0]);
            EXPECT_EQ(library->at(file).frameCount, *c.frames);
            // Holds for a count of 0 too: the sound resampled to nothing is still listed, with an
            // empty sample array.
            EXPECT_EQ(library->at(file).data->size(), static_cast<size_t>(*c.frames) * 2);
            // GoogleTest evaluates the streamed text only on failure, so errors[0] is not touched
            // while the list is empty.
            EXPECT_TRUE(errors.empty()) << errors[0];
        } else {
            EXPECT_FALSE(library->contains(file));
            ASSERT_EQ(errors.size(), 1u);
            EXPECT_EQ(errors[0].rfind("PCM decode failed: ", 0), 0u) << errors[0];
            EXPECT_NE(errors[0].find(file), std::string::npos) << errors[0];
        }
    }
}

TEST_F(SoundLibraryLoaderTest, APackStopsAtTheFileThatWouldTakeItOverItsLimit) {
    // 1000 frames of stereo float are 8000 bytes: room for three sounds.
    SoundLibraryLoader small{libraries, [] { return 48000.0; }, locations,
                             SoundLoadLimits{.maxSoundBytes = 8000, .maxPackBytes = 24000}};
    const fs::path folder = folderOf("P");
    for (const char* name : {"a.wav", "b.wav", "c.wav", "d.wav", "e.wav"}) {
        writeAudio(folder / name, 48000, 2, 1000);
    }
    // 1001 frames are 8008 bytes, just over the limit of 8000 for one sound, while the others meet
    // it exactly. The name comes before a.wav, so the file is tried first and, being skipped, must
    // not use up any of the pack's 24000 bytes.
    writeAudio(folder / "0-long.wav", 48000, 2, 1001);

    LogCapture log;
    small.preloadSounds(customPack("P"));
    // Three sounds fill the 24000 bytes to the last one, so reaching a limit is allowed and only
    // passing it is not.
    EXPECT_EQ(names(*libraries.keyboard()), (std::vector<std::string>{"a.wav", "b.wav", "c.wav"}));
    const std::vector<std::string> errors = log.texts(LogLevel::Error);
    // One line for 0-long.wav and one for d.wav, and none for e.wav: the pack limit ends the load,
    // while the limit for one sound skips just that file.
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[0].rfind("PCM decode failed: " + (folder / "0-long.wav").string(), 0), 0u)
        << errors[0];
    EXPECT_EQ(errors[1], "Stopped loading soundpack 'Pack' at '" + (folder / "d.wav").string() +
                             "': its sounds would take more than 24000 bytes");
    EXPECT_TRUE(log.contains("Preloaded 3 sounds for soundpack: 'Pack'"));

    // The mouse library counts every listed sound, duplicates too.
    log.clear();
    SoundpackConfig config;
    // a.wav twice and b.wav once already make 24000 bytes, even though only two files are
    // involved. The next listed sound, c.wav for the right button, is the one that goes over.
    config.sounds["left"] = KeySound{{"a.wav", "a.wav"}, {"b.wav"}};
    config.sounds["right"] = KeySound{{"c.wav"}, {"d.wav"}};
    small.preloadMouseSounds(customPack("P", "Mouse"), config);
    // Left down and left up. What was loaded before the stop is kept and published, unlike in a
    // load that was asked to stop.
    EXPECT_EQ(libraries.mouse()->size(), 2u);
    EXPECT_EQ(libraries.mouse()->at(MouseButtonEvent::leftDown).size(), 2u);
    EXPECT_TRUE(log.contains("Stopped loading soundpack 'Mouse' at '" +
                             (folder / "c.wav").string() +
                             "': its sounds would take more than 24000 bytes"));
    EXPECT_TRUE(log.contains("Preloaded mouse sounds: 2 events for 'Mouse'"));
}

TEST_F(SoundLibraryLoaderTest, ALoadAskedToStopEndsWithoutALibrary) {
    const fs::path folder = folderOf("P");
    writeAudio(folder / "a.wav", 44100, 1, 10);
    // Long enough to be read, resampled and mixed in several chunks.
    writeAudio(folder / "b.wav", 44100, 4, 400000);
    writeAudio(folder / "c.wav", 44100, 1, 10);
    SoundpackConfig config;
    // Lists the same three files, so the mouse load has the same work to do as the keyboard load.
    config.sounds["left"] = KeySound{{"a.wav", "b.wav", "c.wav"}, {}};

    // Asked before each file and between chunks: stopping at any of these asks ends the
    // load there, with no library and no "Preloaded" line.
    for (int asksBeforeStop : {0, 1, 2, 3, 5, 8}) {
        SCOPED_TRACE(asksBeforeStop);
        for (const bool mouse : {false, true}) {
            int asks = 0;
            // Says no to the first asksBeforeStop questions and yes from then on. With 2, asks 0
            // and 1 pass and the third one stops the load.
            const StopRequested stop = [&] { return asks++ >= asksBeforeStop; };
            LogCapture log;
            if (mouse) {
                EXPECT_FALSE(loader.loadMouseLibrary(customPack("P"), config, 48000, stop));
            } else {
                EXPECT_FALSE(loader.loadKeyboardLibrary(customPack("P"), 48000, stop));
            }
            // Being stopped is no failure, so neither an error nor a summary may be logged.
            EXPECT_TRUE(log.texts().empty()) << log.texts()[0];
            // Proves that the load really came to the question answered with yes. A loader that
            // asked too rarely would fail here.
            EXPECT_GT(asks, asksBeforeStop);
        }
    }
    // The counterpart: the same pack loads all three files when the answer stays no, so the
    // missing results above are due to the stop alone.
    EXPECT_EQ(loader.loadKeyboardLibrary(customPack("P"), 48000, [] { return false; })->size(), 3u);
}

// A few kilobytes of MP3 can hold minutes of sound: what counts is the decoded size.
TEST(DecodeSound, CompressedFileDecodingPastTheLimitIsSkipped) {
    // MP3 support is optional in libsndfile, and without it there is no file to test with.
    if (!test::canWriteMp3()) {
        GTEST_SKIP() << "this libsndfile cannot write MP3";
    }
    test::TempHome home;
    const fs::path file = home.root() / "long.mp3";
    // Five seconds are 240000 frames, or 1920000 bytes decoded, well over the limit of 1048576 set
    // below. Silence keeps the file itself small.
    writeAudio(file, 48000, 2, 48000 * 5, AudioFormat::Mp3, [](int64_t, int) { return 0.0f; });
    // Makes sure the file is far below the limit, so a check of the file size alone could not be
    // what rejects it.
    ASSERT_LT(fs::file_size(file), 200000u);
    const SoundLoadLimits limits{.maxSoundBytes = 1 << 20, .maxPackBytes = 1 << 20};

    LogCapture log;
    EXPECT_FALSE(decodeSound(file, 48000, limits));
    ASSERT_EQ(log.texts(LogLevel::Error).size(), 1u);
    EXPECT_EQ(log.texts(LogLevel::Error)[0].rfind("PCM decode failed: " + file.string(), 0), 0u);
    // The same file passes under the default limits, so it was its size and not its format that
    // got it skipped.
    EXPECT_TRUE(decodeSound(file, 48000));
}

TEST_F(SoundLibraryLoaderTest, MouseSoundsFollowTheConfigListsInOrder) {
    const fs::path folder = folderOf("M");
    writeAudio(folder / "x.wav", 48000, 2, 10);
    writeAudio(folder / "clicks" / "y.wav", 48000, 2, 20);
    writeAudio(home.root() / "secret.wav", 48000, 2, 30);
    SoundpackConfig config;
    // A sound listed twice is kept twice, a missing one drops out, and the order of the rest
    // stays: 10, 10 and 20 frames. The empty second list makes no event for the button going up.
    config.sounds["left"] = KeySound{{"x.wav", "x.wav", "missing.wav", "clicks/y.wav"}, {}};
    // The middle button has no event in the library, so its entry is ignored even though x.wav
    // exists.
    config.sounds["middle"] = KeySound{{"x.wav"}, {"x.wav"}};

    LogCapture log;
    loader.preloadMouseSounds(customPack("M", "Mouse"), config);
    auto library = libraries.mouse();
    ASSERT_EQ(library->size(), 1u);
    const std::vector<PCMSound>& leftDown = library->at(MouseButtonEvent::leftDown);
    ASSERT_EQ(leftDown.size(), 3u);
    EXPECT_EQ(leftDown[0].frameCount, 10);
    EXPECT_EQ(leftDown[1].frameCount, 10);
    EXPECT_EQ(leftDown[2].frameCount, 20);
    EXPECT_TRUE(log.contains("Preloaded mouse sounds: 1 events for 'Mouse'"));
    // Just the missing file is reported; the ignored middle button is not an error.
    ASSERT_EQ(log.texts(LogLevel::Error).size(), 1u);
    EXPECT_NE(log.texts(LogLevel::Error)[0].find("missing.wav"), std::string::npos);

    // A listed name cannot reach outside the pack folder.
    log.clear();
    // A leading slash doesn't make a name absolute: "/x.wav" is looked up inside the pack folder.
    // That leaves one sound for the right button going down.
    config.sounds = {{"right", KeySound{{"../../secret.wav", "/x.wav"}, {"x.wav"}}}};
    loader.preloadMouseSounds(customPack("M", "Mouse"), config);
    library = libraries.mouse();
    // Right down and right up only. The new library replaces the old one as a whole, so left down
    // from the first load is gone.
    EXPECT_EQ(library->size(), 2u);
    EXPECT_EQ(library->at(MouseButtonEvent::rightDown).size(), 1u);
    EXPECT_EQ(library->at(MouseButtonEvent::rightUp).size(), 1u);
    EXPECT_TRUE(log.contains("Preloaded mouse sounds: 2 events for 'Mouse'"));

    log.clear();
    // A config without sounds is a valid load: it empties the library and still logs its summary.
    loader.preloadMouseSounds(customPack("M", "Mouse"), SoundpackConfig{});
    EXPECT_TRUE(libraries.mouse()->empty());
    EXPECT_TRUE(log.contains("Preloaded mouse sounds: 0 events for 'Mouse'"));
}

TEST_F(SoundLibraryLoaderTest, MouseFolderThatCannotBeResolved) {
    SoundLibraryLoader noResources{
        libraries, [] { return 48000.0; },
        SoundpackLocations{locations.supportDirectory, std::nullopt, locations.temporaryDirectory}};
    LogCapture log;
    SoundpackConfig config;
    config.sounds["left"] = KeySound{{"x.wav"}, {}};
    // With no resource location the folder can't be resolved, so the load ends before any listed
    // file is looked up. The message differs from the keyboard one, which makes the two loads
    // distinguishable in the log.
    noResources.preloadMouseSounds(
        Soundpack{Uuid::random(), "Shipped", "B", "A", "mouse", "Resources/Soundpacks/S/"}, config);
    EXPECT_TRUE(log.contains("Mouse sound directory not found for soundpack: 'Shipped'"));
    EXPECT_TRUE(libraries.mouse()->empty());
}

}  // namespace
}  // namespace clatterly
