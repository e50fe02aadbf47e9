/*
 * Brings soundpack files into the library in two parts: file work, serialised by one lock and
 * callable from other threads, and a main-thread part that selects the pack and announces it.
 * Paths are first resolved by soundpackSource and kept only when importable. Until start() sets
 * started_, they collect in pending_; afterwards opened files go straight to importNow, which
 * installs them in order and carries on past a failure.
 */
#include "app/SoundpackImports.h"

#include "app/AppContext.h"
#include "base/MainThread.h"
#include "base/StdoutChannel.h"
#include "platform/UserNotifier.h"
#include "platform/linux/InputKeyTranslator.h"
#include "settings/SettingsEngine.h"
#include "soundpacks/MechvibesConverter.h"
#include "soundpacks/SoundpackArchiveImporter.h"
#include "soundpacks/SoundpackManager.h"
#include "soundpacks/SoundpackSource.h"
#include "ui/MenuBarControlling.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <mutex>

namespace clatterly {

namespace fs = std::filesystem;

SoundpackImports::SoundpackImports(AppContext& context, MenuBarControlling* menu)
    : context_(context), menu_(menu) {}

SoundpackImports::~SoundpackImports() {
    // An announcement holds a raw pointer to this object and checks its guard before using it, so
    // the guard must be cut here, before the members go.
    lifetime_.invalidate();
}

bool SoundpackImports::isClatterlyArchive(const fs::path& path) {
    std::string extension = path.extension().string();
    // The extension includes its dot, so "Pack.CLATTERLY" yields ".CLATTERLY" and then
    // ".clatterly". The parameter is unsigned char because tolower is undefined for negative
    // values, which bytes of a non-ASCII name can be where char is signed.
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension == ".clatterly";
}

bool SoundpackImports::isImportableSoundpack(const fs::path& path) {
    return soundpackSourceKind(path) != SoundpackSourceKind::none;
}

// Appends to pending_ without looking at started_, so it belongs before start(): what is queued
// later waits for another start() call.
void SoundpackImports::queueArguments(const std::vector<std::string>& arguments) {
    assertMainThread(context_.dispatcher());
    for (const auto& argument : arguments) {
        std::error_code error;
        const fs::path absolute = fs::absolute(argument, error);
        // When no absolute path can be formed, the argument is used as it was typed.
        const fs::path source = soundpackSource(error ? fs::path(argument) : absolute);
        if (isImportableSoundpack(source)) {
            pending_.push_back(source);
        } else {
            std::fprintf(stderr, "Unable to import soundpack: '%s' is not %s\n", argument.c_str(),
                         importableSoundpacks);
        }
    }
}

void SoundpackImports::openFiles(const std::vector<fs::path>& files) {
    assertMainThread(context_.dispatcher());
    std::vector<fs::path> archives;
    for (const fs::path& file : files) {
        // Unlike queueArguments, this drops a path that is not importable without a message.
        if (const fs::path source = soundpackSource(file); isImportableSoundpack(source)) {
            archives.push_back(source);
        }
    }
    if (archives.empty()) {
        return;
    }
    if (!started_) {
        pending_.insert(pending_.end(), archives.begin(), archives.end());
        return;
    }
    importNow(archives);
}

void SoundpackImports::start() {
    assertMainThread(context_.dispatcher());
    // Set before the import begins, so files opened from then on are no longer put in the queue.
    started_ = true;
    if (!pending_.empty()) {
        // The exchange empties pending_ before the first import, so a second start() does not
        // import the same packs again.
        importNow(std::exchange(pending_, {}));
    }
}

void SoundpackImports::importNow(const std::vector<fs::path>& archives) {
    for (const auto& archive : archives) {
        auto result = install(archive);
        if (result) {
            continue;
        }
        if (menu_ != nullptr) {
            menu_->showImportFailure(result.error());
        } else {
            std::fprintf(stderr, "Unable to import soundpack: %s\n", result.error().c_str());
        }
    }
}

Result<Soundpack, std::string> SoundpackImports::installFiles(const fs::path& source,
                                                              const SoundpackLocations& locations) {
    // Two imports of one pack must not move its folders at the same time.
    static std::mutex importing;
    const std::lock_guard lock(importing);
    MechvibesConversion conversion;
    auto result = importSoundpackSource(source, locations, inputKeyTranslator(), &conversion);
    // Conversion problems are printed whether or not the import succeeded; a pack can be installed
    // and still have some.
    for (const std::string& problem : conversion.problems) {
        std::fprintf(stderr, "Mechvibes pack '%s': %s\n", source.c_str(), problem.c_str());
    }
    if (!result) {
        // The code is compared only together with its domain, because another domain may use the
        // same number. A Mechvibes failure gets the path in front, as in '/tmp/a.zip': message;
        // other errors pass on their message unchanged.
        const bool isMechvibes = result.error().domain == soundpackErrorDomain &&
                                 result.error().code == soundpackErrorMechvibes;
        return isMechvibes ? "'" + source.string() + "': " + result.error().message
                           : result.error().message;
    }
    return result.value();
}

Result<Soundpack, std::string> SoundpackImports::install(const fs::path& archive) {
    auto result = installFiles(archive, context_.soundpackLocations());
    // adopt() asserts the main thread, so install() is bound to it too, although installFiles() is
    // not.
    if (result) {
        adopt(*result);
    }
    return result;
}

void SoundpackImports::adopt(const Soundpack& pack) {
    assertMainThread(context_.dispatcher());
    // Announced once its sounds are in, so "enabled" is true when the user reads it.
    auto announce = [this, name = pack.name, guard = lifetime_.handle()] {
        // The name was copied into the lambda because the pack is only a reference and may be gone
        // by the time the sounds are in.
        LifetimeGuard::runIfAlive(guard, [&] {
            context_.notificationCenter().post(SettingsEngine::soundpackLibraryDidChange);
            // Without a tray a desktop notification may go unseen: say it where a script
            // reads.
            if (menu_ == nullptr || (isTrayShown_ && !isTrayShown_())) {
                StdoutChannel::writeLine("[IMPORT] " + name + " has been imported and enabled.");
            }
            // Delivered in either case; the line on standard output comes in addition to it. An
            // unset isTrayShown_ counts as shown.
            context_.userNotifier().deliver("Clatterly", name + " has been imported and enabled.",
                                            [](const std::string&) {});
        });
    };
    // An archive may hold a mouse pack; it becomes the mouse pack, as the pipe does it.
    if (pack.isMouse()) {
        context_.soundpackManager().selectMouseSoundpack(pack, std::move(announce));
    } else {
        context_.soundpackManager().selectKeyboardSoundpack(pack, std::move(announce));
    }
}

}  // namespace clatterly
