/*
 * Serves JSON requests from other processes: handle() picks a branch by the "request" string and
 * answers through the responder it is given. Files to open go to the delegate's imports, commands
 * to the pipe listener, and the status is gathered from the context. A single-pack import hops
 * between the main queue and the utility queue, carrying copies of the responder and a lifetime
 * guard. A guarded main-queue task that runs after this object is gone does nothing, so an import
 * still under way then gets no reply.
 */
#include "app/InstanceRequests.h"

#include "app/AppContext.h"
#include "app/AppDelegate.h"
#include "base/Dispatcher.h"
#include "base/MainThread.h"
#include "control/PipeListenerService.h"
#include "monitors/AudioDeviceManager.h"
#include "soundpacks/SoundpackLibrary.h"
#include "soundpacks/SoundpackLocations.h"
#include "soundpacks/SoundpackManager.h"
#include "soundpacks/SoundpackSource.h"

#include <QGuiApplication>

#include <unistd.h>

#include <filesystem>

namespace clatterly {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

json reply(bool ok, const std::string& message) {
    return {{"ok", ok}, {"message", message}};
}

// JSON null stands for "no pack", so the key stays in the status reply either way.
json packJson(const std::optional<Soundpack>& pack) {
    if (!pack) {
        return nullptr;
    }
    return {{"id", pack->id.toString()}, {"name", pack->name}};
}

// The pack a stored id names, for a Clatterly that has not loaded its packs yet.
json storedPackJson(const std::optional<std::string>& storedId,
                    const std::vector<Soundpack>& installed) {
    // A missing id and a text that is no valid id both end as nullopt, and so as null in the
    // reply.
    const auto id = storedId ? Uuid::parse(*storedId) : std::nullopt;
    if (!id) {
        return nullptr;
    }
    return packJson(soundpackWithId(*id, installed));
}

}  // namespace

InstanceRequests::InstanceRequests(AppContext& context, AppDelegate& delegate)
    : context_(context), delegate_(delegate) {}

void InstanceRequests::handle(const json& request, const SingleInstance::Responder& respond) {
    assertMainThread(context_.dispatcher());
    // value() gives "" when the key is missing but throws when it holds something other than a
    // string; SingleInstance::receive rejects such requests before they get here.
    const std::string kind = request.value("request", "");
    if (kind == "open") {
        respond(openFiles(request));
    } else if (kind == "import") {
        importFile(request, respond);
    } else if (kind == "activate") {
        if (activate_) {
            activate_();
        }
        respond(reply(true, "Clatterly is already running"));
    } else if (kind == "command") {
        // Checked first because get<std::string>() throws on any other JSON type.
        if (!request.contains("text") || !request["text"].is_string()) {
            respond(reply(false, "request not understood"));
            return;
        }
        // The callback holds its own copy of the responder, so it may run after handle() has
        // returned.
        context_.pipeListener().runCommand(request["text"].get<std::string>(),
                                           [respond](const PipeCommandOutcome& outcome) {
                                               respond(reply(outcome.applied, outcome.message));
                                           });
    } else if (kind == "status") {
        respond(status());
    } else if (kind == "quit") {
        if (!quit_) {
            respond(reply(false, "this Clatterly cannot be quit from outside"));
            return;
        }
        respond(reply(true, "Clatterly quits"));
        // One turn later, so the reply is on its way before the event loop ends.
        context_.dispatcher().asyncMain([this, guard = lifetime_.handle()] {
            // If this object is destroyed before the task's turn comes, the guard skips the call
            // and quit_ is not touched.
            LifetimeGuard::runIfAlive(guard, [&] { quit_(); });
        });
    } else {
        respond(reply(false, "unknown request '" + kind + "'"));
    }
}

// All or nothing: one entry that is not an absolute path rejects the whole list before any import
// is scheduled. An empty list passes and gets the "none of the files" reply.
json InstanceRequests::openFiles(const json& request) {
    if (!request.contains("files") || !request["files"].is_array()) {
        return reply(false, "request not understood");
    }
    std::vector<fs::path> files;
    for (const auto& file : request["files"]) {
        // The sender resolves its own relative names; ours would differ.
        if (!file.is_string() || !fs::path(file.get<std::string>()).is_absolute()) {
            return reply(false, "file names must be absolute paths");
        }
        files.emplace_back(file.get<std::string>());
    }
    // The count only chooses the wording of the reply. The whole list, including files that are no
    // soundpacks, is handed to the delegate's imports.
    const auto archives = std::count_if(files.begin(), files.end(), [](const fs::path& file) {
        return SoundpackImports::isImportableSoundpack(soundpackSource(file));
    });
    // The sender hears back at once: an import may take long or end in a dialog that waits
    // for the user.
    context_.dispatcher().asyncMain([this, files, guard = lifetime_.handle()] {
        LifetimeGuard::runIfAlive(guard, [&] { delegate_.imports().openFiles(files); });
    });
    if (archives == 0) {
        return reply(true, std::string("Clatterly is already running; none of the files is ") +
                               importableSoundpacks);
    }
    return reply(true, "Clatterly is already running; it imports the soundpack archive" +
                           std::string(archives == 1 ? "" : "s"));
}

// Runs in up to five steps: the request is checked on the main thread, the path on the utility
// queue, the import state on the main queue, the files are installed on the utility queue, and the
// pack is adopted and reported on the main queue. Each failure replies and ends the chain.
void InstanceRequests::importFile(const json& request, const SingleInstance::Responder& respond) {
    if (!request.contains("file") || !request["file"].is_string() ||
        !fs::path(request["file"].get<std::string>()).is_absolute()) {
        respond(reply(false, "file names must be absolute paths"));
        return;
    }
    // Telling what the path is and installing it read the disk: never on the main thread.
    const std::string named = request["file"].get<std::string>();
    // The error messages quote the path as it was sent; the checks and the installation use what
    // soundpackSource() makes of it.
    const fs::path file = soundpackSource(named);
    Dispatcher& dispatcher = context_.dispatcher();
    // Fetched here, on the main thread, and copied into the task, so the utility queue does not
    // touch the context.
    const SoundpackLocations locations = context_.soundpackLocations();
    // Brings a reply from the utility queue back to the main thread. It needs no lifetime guard,
    // as it uses only its copy of the responder and nothing of this object.
    const auto answer = [&dispatcher, respond](json message) {
        dispatcher.asyncMain([respond, message = std::move(message)] { respond(message); });
    };
    const auto install = [this, &dispatcher, file, locations, respond, guard = lifetime_.handle()] {
        // Not guarded: the files are installed even if this object is gone by then, and only the
        // adoption and the reply are left out.
        auto result = SoundpackImports::installFiles(file, locations);
        dispatcher.asyncMain([this, result = std::move(result), respond, guard] {
            LifetimeGuard::runIfAlive(guard, [&] {
                if (!result) {
                    respond(reply(false, "cannot import: " + result.error()));
                    return;
                }
                // Adopted before the reply, which says that the pack is already current.
                delegate_.imports().adopt(*result);
                respond(reply(true, "Imported " + result->name + " (" + result->id.toString() +
                                        ") and made it current"));
            });
        });
    };
    dispatcher.async(Queue::Utility, [this, &dispatcher, named, file, answer, install, respond,
                                      guard = lifetime_.handle()] {
        std::error_code error;
        // With an error code, exists() returns false instead of throwing, so a path that cannot be
        // examined is also reported as missing.
        if (!fs::exists(file, error)) {
            answer(reply(false, "'" + named + "' does not exist"));
            return;
        }
        if (!SoundpackImports::isImportableSoundpack(file)) {
            answer(reply(false, "'" + named + "' is not " + importableSoundpacks));
            return;
        }
        dispatcher.asyncMain([this, &dispatcher, file, install, respond, guard] {
            LifetimeGuard::runIfAlive(guard, [&] {
                // Before the imports have started, the file is only handed over. The sender gets a
                // promise here and does not hear from this request how the import ended.
                if (!delegate_.imports().isStarted()) {
                    delegate_.imports().openFiles({file});
                    respond(reply(true, "Clatterly is starting; it imports the pack once it runs"));
                    return;
                }
                dispatcher.async(Queue::Utility, install);
            });
        });
    });
}

json InstanceRequests::status() {
    json result = reply(true, "Clatterly is running");
    result["pid"] = static_cast<long>(::getpid());
    result["enabled"] = context_.appState().isEnabled();
    // The order matters: a started delegate counts as running whatever the permission state, and
    // "starting" is left for when neither holds.
    result["inputCapture"] = delegate_.isStarted()                ? "running"
                             : delegate_.isWaitingForPermission() ? "waiting for permission"
                                                                  : "starting";
    result["inputBackend"] = context_.inputBackendInUse();
    result["authorizationHelp"] = context_.appState().authorizationHelp();
    // Empty when running without a display.
    result["qtPlatform"] = QGuiApplication::platformName().toStdString();
    result["mouseSoundEnabled"] = context_.settings().mouseSoundEnabled();
    // Asks for the manager only if it exists, so a status request does not create it. Without one,
    // the packs are found by the ids in the settings store.
    if (SoundpackManager* packs = context_.soundpackManagerIfCreated()) {
        result["keyboardSoundpack"] = packJson(packs->currentKeyboardSoundpack());
        result["mouseSoundpack"] = packJson(packs->currentMouseSoundpack());
    } else {
        // Loaded once and used for both the keyboard and the mouse lookup.
        const auto installed = loadAllSoundpacks(context_.soundpackLocations());
        const SettingsStore& store = context_.settingsStore();
        result["keyboardSoundpack"] =
            storedPackJson(store.stringValue(SoundpackManager::keyboardSettingsKey), installed);
        result["mouseSoundpack"] =
            storedPackJson(store.stringValue(SoundpackManager::mouseSettingsKey), installed);
    }
    result["outputDevice"] = outputDeviceName();
    // Until the device manager exists these two keys are absent, while "outputDevice" is present
    // as an empty string.
    if (context_.audioDeviceManagerIfCreated() != nullptr) {
        result["soundServer"] = context_.audioSystem().serverName();
        result["audioOutput"] = context_.audioSystem().outputRoute();
    }
    return result;
}

std::string InstanceRequests::outputDeviceName() {
    AudioDeviceManager* devices = context_.audioDeviceManagerIfCreated();
    if (devices == nullptr) {
        return "";  // the sound output has not started yet
    }
    // A chosen device is reported by its present name, else as disconnected under its last known
    // name, or under its UID when no name is known.
    if (const auto uid = context_.settings().selectedAudioDeviceUID()) {
        if (const auto device = devices->deviceWithUID(*uid)) {
            return device->name;
        }
        // A chosen device that went away is waited for, never replaced by the default.
        return disconnectedDeviceText(devices->lastKnownName(*uid).value_or(*uid));
    }
    AudioSystem& audio = context_.audioSystem();
    // Without a default device, or without a name for it, the plain "system default" below is the
    // answer.
    if (const auto device = audio.defaultOutputDevice()) {
        if (const auto name = audio.deviceName(*device)) {
            return *name + " (system default)";
        }
    }
    return "system default";
}

}  // namespace clatterly
