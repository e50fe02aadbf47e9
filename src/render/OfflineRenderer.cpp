/*
 * Renders key and mouse events through the sound engine into a vector of samples, with time
 * counted in stream buffers instead of a clock. preparePack turns a folder or archive into a pack
 * folder that render can read. render builds a whole engine from local objects around a private
 * settings file, loads the pack, then alternates between firing the events that are due and
 * pulling one buffer. renderSoundpackPreview runs render on a folder that already is a pack; it
 * logs a failure where the other two return it as text.
 */
#include "render/OfflineRenderer.h"

#include "base/Log.h"
#include "base/ManualDispatcher.h"
#include "base/NotificationCenter.h"
#include "base/ScratchFolder.h"
#include "base/SoundpackRole.h"
#include "engine/LatencyTracker.h"
#include "engine/SoundEngine.h"
#include "engine/SoundManager.h"
#include "monitors/AudioDeviceManager.h"
#include "platform/LoginItem.h"
#include "render/OfflineAudioSystem.h"
#include "settings/AppStateManager.h"
#include "settings/SettingsManager.h"
#include "settings/SettingsStore.h"
#include "soundpacks/FileBytes.h"
#include "soundpacks/FolderTree.h"
#include "soundpacks/MechvibesConverter.h"
#include "soundpacks/SoundFilesForKey.h"
#include "soundpacks/SoundLibraryLoader.h"
#include "soundpacks/SoundpackConfig.h"
#include "soundpacks/ZipExtraction.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <deque>

namespace clatterly {

namespace fs = std::filesystem;

namespace {

// Reports success and does nothing, so the SettingsManager in render can never touch the real
// login item.
class NoLoginItem final : public LoginItem {
  public:
    Status setEnabled(bool) override { return {}; }
};

// `wanted` must be lower case and include the dot, because only the path's side is lowered:
// "Pack.ZIP" matches ".zip".
bool hasExtension(const fs::path& path, std::string_view wanted) {
    std::string extension = path.extension().string();
    // The unsigned char parameter matters: std::tolower is undefined for the negative values a
    // plain char can hold.
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension == wanted;
}

}  // namespace

OfflineRenderer::OfflineRenderer(fs::path scratch, LinuxKeyCodeTranslator translate)
    : scratch_(std::move(scratch)), translate_(std::move(translate)) {}

// Each call works in its own numbered folder (pack-1, pack-2), so results of earlier calls stay
// intact. The returned path can be the source itself or lie below scratch_, in which case it lasts
// only as long as that folder.
Result<fs::path, std::string> OfflineRenderer::preparePack(const fs::path& source) {
    std::error_code error;
    const fs::path work = scratch_ / ("pack-" + std::to_string(++prepared_));
    fs::create_directories(work, error);
    if (error) {
        return "cannot create '" + work.string() + "': " + error.message();
    }
    fs::path folder = source;
    // This overload does not throw; a missing path comes back as neither file nor directory and
    // ends in the "does not exist" branch.
    const auto status = fs::status(source, error);
    if (fs::is_regular_file(status)) {
        if (hasExtension(source, ".zip")) {
            // A .zip is handed to the Mechvibes converter without a look at its config, and the
            // early return skips the config search below.
            folder = work / "converted";
            auto converted = convertMechvibesPack(source, folder, translate_, work);
            if (!converted) {
                return converted.error().message;
            }
            return folder;
        }
        if (!hasExtension(source, ".clatterly")) {
            return "'" + source.string() + "' is not a soundpack folder, .clatterly or .zip file";
        }
        folder = work / "unpacked";
        fs::create_directories(folder, error);
        auto extracted = extractZipArchive(source, folder);
        if (!extracted) {
            return "cannot unpack '" + source.string() + "': " + extracted.error().message;
        }
    } else if (!fs::is_directory(status)) {
        return "'" + source.string() + "' does not exist";
    }

    const auto configFile = findPackConfig(folder);
    if (!configFile) {
        return "no config.json in '" + source.string() + "'";
    }
    const auto bytes = readSoundpackConfigBytes(*configFile);
    if (!bytes) {
        return bytes.error().message;
    }
    // The content decides here, not the name: a folder or .clatterly archive that holds a
    // Mechvibes config is converted too.
    if (looksLikeMechvibesConfig(*bytes)) {
        const fs::path converted = work / "converted";
        auto conversion =
            convertMechvibesPack(configFile->parent_path(), converted, translate_, work);
        if (!conversion) {
            return conversion.error().message;
        }
        return converted;
    }
    // The folder that holds the config, because render opens config.json directly inside the
    // folder it is given.
    return configFile->parent_path();
}

// `events` must be in ascending order of seconds: the loop fires them in list order and takes the
// last one as the end. The engine is built anew on each call, so no playing sound carries over
// from an earlier render.
Result<OfflineRender, std::string> OfflineRenderer::render(const fs::path& packFolder,
                                                           const std::vector<TypingEvent>& events,
                                                           const OfflineRenderOptions& options) {
    const auto bytes = readSoundpackConfigBytes(packFolder / "config.json");
    if (!bytes) {
        return bytes.error().message;
    }
    const auto decoded = decodeSoundpackConfig(*bytes);
    if (!decoded) {
        return "config.json: " + decoded.error().message;
    }
    const SoundpackConfig config = *decoded;

    std::error_code error;
    fs::create_directories(scratch_, error);
    // A settings file of the renderer's own: the user's settings stay untouched.
    const fs::path settingsFile = scratch_ / "render-settings.json";
    // Values left by an earlier render of this object must not leak into this one. A file that
    // does not exist is no error for fs::remove.
    fs::remove(settingsFile, error);
    SettingsStore store(settingsFile);
    // These keys are the ones SettingsManager reads, and they are written before the engine exists
    // so that it starts with them. The manager's bounds still apply on reading: a volume of 1.5
    // counts as 1.0, and a buffer size outside the allowed range reads as the default.
    store.setInteger("audioBufferSize", options.bufferFrames);
    store.setDouble("idleTimeoutSeconds", 3600);
    store.setFloat("pitchVariation", options.pitchVariation);
    store.setBool("cutPreviousKeySound", options.cutPreviousKeySound);
    store.setObject("perDeviceVolume", {{OfflineAudioSystem::offlineDeviceUID, options.volume}});

    // The order follows the dependencies: later objects receive references to earlier ones, and
    // locals are destroyed in reverse, so the manager goes before the audio system and the
    // dispatcher.
    ManualDispatcher dispatcher;
    NotificationCenter center(dispatcher);
    AppStateManager appState;
    NoLoginItem loginItem;
    SettingsManager settings(store, center, appState, loginItem);
    LatencyTracker latency(dispatcher);
    OfflineAudioSystem audio(options.sampleRate);
    AudioDeviceManager devices(audio, dispatcher, center);
    SoundManager manager(dispatcher, center, settings, audio, devices, latency);
    // Runs what the constructors queued, before the stream and the engine's readiness are looked
    // at.
    dispatcher.drain();
    OfflineOutputStream* stream = audio.stream();
    const uint32_t grid = manager.framesPerBuffer();
    // A grid of 0 would also divide by zero below and keep the frame loop from advancing.
    if (stream == nullptr || grid == 0 || !manager.queueState().isReady) {
        return std::string("the engine could not start its offline output");
    }

    // The pack is loaded from its own folder, as a built-in pack would be.
    SoundpackLocations locations;
    // The loader gets the parent as its resource folder and the pack as a path below "Resources/":
    // for /tmp/packs/wood that is /tmp/packs and "Resources/wood/".
    locations.supportDirectory = scratch_;
    locations.resourceDirectory = packFolder.parent_path();
    locations.temporaryDirectory = scratch_;
    SoundLibraryLoader loader(
        manager.libraries(), [&] { return manager.sampleRate(); }, locations);
    loader.preloadSounds(Soundpack{config.id, config.metadata.name, config.metadata.brand,
                                   config.metadata.author, config.metadata.category,
                                   "Resources/" + packFolder.filename().string() + "/"});

    // An extra step for mouse packs; the preload above runs for either role.
    if (soundpackRoleOf(config.metadata.category) == SoundpackRole::Mouse) {
        loader.preloadMouseSounds(Soundpack{config.id, config.metadata.name, config.metadata.brand,
                                            config.metadata.author, config.metadata.category,
                                            "Resources/" + packFolder.filename().string() + "/"},
                                  config);
    }

    // Tells the engine which files belong to a key. With a loaded library, soundFilesForKey can
    // also ask whether a name is in it; with none, the config alone decides. The captured locals
    // are declared earlier and so outlive the engine.
    SoundEngine engine(appState, settings, manager, [&](const std::string& keyName, bool isUp) {
        const auto library = manager.libraries().keyboard();
        if (!library || library->empty()) {
            return soundFilesForKey(config, keyName, isUp);
        }
        return soundFilesForKey(config, keyName, isUp,
                                [&](const std::string& name) { return library->contains(name); });
    });

    OfflineRender result;
    result.sampleRate = manager.sampleRate();
    for (const TypingEvent& event : events) {
        // Rounds to the nearest buffer start. At 44100 Hz and a grid of 64, 0.05 s is frame 2205,
        // or 34.45 buffers, which becomes buffer 34: frame 2176, about 0.0493 s.
        const int64_t frame =
            std::llround(event.seconds * result.sampleRate / grid) * static_cast<int64_t>(grid);
        result.events.push_back(
            {event.keyCode, event.isKeyDown, double(frame) / result.sampleRate, event.button});
        result.frames.push_back(frame);
    }

    const int64_t lastFrame = result.frames.empty() ? 0 : result.frames.back();
    // Counted from the start of the last event, not from the end of its sound.
    const int64_t tail = std::llround(options.tailSeconds * result.sampleRate);
    // Sounds are short; stop however long a pack's sounds would ring on.
    const int64_t limit = lastFrame + std::llround(30 * result.sampleRate);
    size_t next = 0;
    for (int64_t frame = 0;; frame += grid) {
        // Due events reach the engine before the buffer of that frame is pulled. Event frames and
        // `frame` are both multiples of the grid, so no event falls inside a buffer.
        while (next < result.frames.size() && result.frames[next] <= frame) {
            const TypingEvent& event = result.events[next];
            if (event.button) {
                manager.playMouseSound(*event.button);
            } else {
                engine.playKeySound(event.keyCode, event.isKeyDown, std::nullopt);
            }
            ++next;
        }
        OutputBuffer* buffer = stream->playNext();
        if (buffer == nullptr) {
            return std::string("the offline output stopped");
        }
        // byteSize counts bytes, the vector floats: 64 stereo frames are 512 bytes, or 128 floats.
        result.samples.insert(result.samples.end(), buffer->data,
                              buffer->data + buffer->byteSize / sizeof(float));
        // Work queued while the buffer was made has to run before activeSounds is asked whether
        // anything still plays.
        dispatcher.drain();
        const bool done = next == result.frames.size() && manager.activeSounds().empty();
        // frame + grid is the end of the buffer just added. Without events, the default tail of
        // 11025 frames at 44100 Hz ends after 173 buffers of 64, at 11072 frames. The limit
        // applies even while sounds are still active.
        if ((done && frame + grid >= lastFrame + tail) || frame >= limit) {
            break;
        }
    }
    return result;
}

// `packFolder` must already be a Clatterly pack: preparePack is not called, which is why a key
// translator that knows no key is enough.
std::optional<PCMSound> renderSoundpackPreview(const fs::path& packFolder,
                                               const fs::path& temporaryDirectory,
                                               const OfflineRenderOptions& options) {
    std::error_code error;
    const ScratchFolder scratch(temporaryDirectory, "clatterly-preview-", error);
    if (error) {
        audioLog.error("Soundpack preview failed: cannot create a folder in '%s': %s",
                       temporaryDirectory.c_str(), error.message().c_str());
        return std::nullopt;
    }
    // Owns its samples in memory, so it stays valid once the scratch folder is gone.
    std::optional<PCMSound> sound;
    {
        OfflineRenderer renderer(scratch.path(), [](uint16_t) { return std::nullopt; });
        // Read here only to choose between clicks and typing. If it fails, isMouse is false, and
        // render meets the same error and returns it for the log.
        const auto bytes = readSoundpackConfigBytes(packFolder / "config.json");
        const auto config =
            bytes ? decodeSoundpackConfig(*bytes) : Result<SoundpackConfig>(bytes.error());
        const bool isMouse =
            config && soundpackRoleOf(config->metadata.category) == SoundpackRole::Mouse;
        auto rendered = renderer.render(
            packFolder, isMouse ? clickEvents() : typingEvents(soundpackPreviewPhrase), options);
        if (rendered) {
            // Two floats make a frame. The count has to be taken before the samples are moved out
            // on the next line.
            const int64_t frames = int64_t(rendered->samples.size() / 2);
            sound = PCMSound{
                std::make_shared<const std::vector<float>>(std::move(rendered->samples)), frames};
        } else {
            audioLog.error("Soundpack preview failed: %s", rendered.error().c_str());
        }
    }
    return sound;
}

}  // namespace clatterly
