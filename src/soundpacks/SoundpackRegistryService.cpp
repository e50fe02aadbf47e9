#include "soundpacks/SoundpackRegistryService.h"

#include "base/NotificationCenter.h"
#include "base/StdoutChannel.h"
#include "base/WebURL.h"
#include "settings/SettingsEngine.h"
#include "soundpacks/Sha256.h"
#include "soundpacks/SoundpackInstallation.h"
#include "soundpacks/SoundpackLibrary.h"
#include "soundpacks/SoundpackManager.h"

#include <algorithm>
#include <cmath>
#include <unordered_set>

namespace clatterly {

namespace fs = std::filesystem;

namespace {

void reportInstallFailure(const SoundpackRegistryEntry& entry, const std::string& why) {
    StdoutChannel::writeLine("Failed to install soundpack " + entry.metadata.name + ": " + why);
}

}  // namespace

SoundpackRegistryService::SoundpackRegistryService(HttpClient& http, NotificationCenter& center,
                                                   SoundpackManager& soundpacks,
                                                   SoundpackLocations locations,
                                                   std::string siteBaseURL, Options options)
    : http_(http),
      center_(center),
      soundpacks_(soundpacks),
      locations_(std::move(locations)),
      siteBaseURL_(std::move(siteBaseURL)),
      options_(options) {
    removeLeftoverInstallFolders(locations_);
    refreshInstalledIds();
}

SoundpackRegistryService::SoundpackRegistryService(HttpClient& http, NotificationCenter& center,
                                                   SoundpackManager& soundpacks,
                                                   SoundpackLocations locations,
                                                   std::string siteBaseURL)
    : SoundpackRegistryService(http, center, soundpacks, std::move(locations),
                               std::move(siteBaseURL), Options{}) {}

SoundpackRegistryService::~SoundpackRegistryService() {
    // Downloads stop with the service; what they staged goes with them.
    for (auto& [id, download] : downloads_) {
        download.transfer.reset();
        download.staging.reset();
    }
}

std::optional<double> SoundpackRegistryService::downloadProgress(const Uuid& id) const {
    const auto it = downloads_.find(id);
    return it == downloads_.end() ? std::nullopt : it->second.progress;
}

std::optional<std::string> SoundpackRegistryService::installError(const Uuid& id) const {
    const auto it = installErrors_.find(id);
    return it == installErrors_.end() ? std::nullopt : std::optional(it->second);
}

std::string SoundpackRegistryService::manifestURL() const {
    return siteBaseURL_ + "/soundpacks/manifest.json";
}

void SoundpackRegistryService::fetchManifest() {
    isLoading_ = true;
    errorMessage_.reset();
    changed();
    HttpRequestOptions request;
    request.inactivityTimeoutSeconds = options_.inactivityTimeoutSeconds;
    request.deadlineSeconds = options_.deadlineFloorSeconds;
    // A catalogue is a few kilobytes; anything far bigger is not one.
    request.maxBodyBytes = uint64_t{16} << 20;
    manifestTransfer_ = http_.get(manifestURL(), request, nullptr,
                                  [this](HttpResult result) { handleManifest(result); });
}

void SoundpackRegistryService::handleManifest(const HttpResult& result) {
    // The transfer that calls us dies after we return; a fetch started meanwhile stays.
    auto finished = std::move(manifestTransfer_);
    if (!result) {
        errorMessage_ = result.error().message;
    } else if (auto manifest = decodeSoundpackManifest(result->body)) {
        keyboardEntries_ = std::move(manifest->soundpacks.keyboard);
        mouseEntries_ = std::move(manifest->soundpacks.mouse);
        refreshInstalledIds();
    } else {
        errorMessage_ = manifest.error().message;
    }
    refreshCustomSoundpacks();
    isLoading_ = false;
    changed();
    center_.post(SettingsEngine::soundpackLibraryDidChange);
}

void SoundpackRegistryService::refreshInstalledIds() {
    std::set<Uuid> ids;
    std::error_code error;
    for (fs::directory_iterator it(locations_.customFolder(), error), end; !error && it != end;
         it.increment(error)) {
        if (auto id = Uuid::parse(it->path().filename().string())) {
            ids.insert(*id);
        }
    }
    if (error) {
        ids.clear();
    }
    if (ids != installedIds_) {
        installedIds_ = std::move(ids);
        changed();
    }
}

void SoundpackRegistryService::refreshCustomSoundpacks() {
    std::unordered_set<Uuid> catalogueIds;
    for (const auto* list : {&keyboardEntries_, &mouseEntries_}) {
        for (const SoundpackRegistryEntry& entry : *list) {
            catalogueIds.insert(entry.id);
        }
    }
    std::vector<Soundpack> keyboard;
    std::vector<Soundpack> mouse;
    for (Soundpack& pack : loadAllSoundpacks(locations_)) {
        if (catalogueIds.contains(pack.id)) {
            continue;
        }
        if (const auto role = pack.role(); role == SoundpackRole::Keyboard) {
            keyboard.push_back(std::move(pack));
        } else if (role == SoundpackRole::Mouse) {
            mouse.push_back(std::move(pack));
        }
    }
    customKeyboardSoundpacks_ = std::move(keyboard);
    customMouseSoundpacks_ = std::move(mouse);
    changed();
}

uint64_t SoundpackRegistryService::downloadLimit(const SoundpackRegistryEntry& entry) const {
    if (entry.download.size <= 0) {
        return options_.maxArchiveBytes;
    }
    const auto declared = static_cast<uint64_t>(entry.download.size);
    const auto slack =
        static_cast<uint64_t>(std::ceil(static_cast<double>(declared) * options_.sizeTolerance));
    return std::min(declared + std::max<uint64_t>(slack, 64 * 1024), options_.maxArchiveBytes);
}

double SoundpackRegistryService::downloadDeadline(const SoundpackRegistryEntry& entry) const {
    // Time for the declared size at a slow but steady rate; an undeclared size may be as
    // large as a pack can be.
    const double bytes = entry.download.size > 0 ? static_cast<double>(entry.download.size)
                                                 : static_cast<double>(options_.maxArchiveBytes);
    return std::max(options_.deadlineFloorSeconds, bytes / options_.minimumBytesPerSecond);
}

std::optional<std::string> SoundpackRegistryService::refusal(
    const SoundpackRegistryEntry& entry) const {
    if (entry.download.size > 0 &&
        static_cast<uint64_t>(entry.download.size) > options_.maxArchiveBytes) {
        return "the catalogue declares " + std::to_string(entry.download.size) +
               " bytes, more than the " + std::to_string(options_.maxArchiveBytes) +
               " bytes a soundpack may have";
    }
    if (!isWebURLAllowedFrom(entry.download.url, manifestURL())) {
        return isWebURL(entry.download.url)
                   ? "the catalogue is served over https, but the download address is not"
                   : "only http and https addresses can be downloaded";
    }
    return std::nullopt;
}

void SoundpackRegistryService::installSoundpack(const SoundpackRegistryEntry& entry) {
    if (downloadingIds_.contains(entry.id)) {
        return;
    }
    installErrors_.erase(entry.id);
    if (auto why = refusal(entry)) {
        failInstall(entry, *why);
        changed();
        return;
    }
    auto staging = SoundpackStaging::create(locations_);
    if (!staging) {
        failInstall(entry, staging.error().message);
        changed();
        return;
    }
    downloadingIds_.insert(entry.id);
    changed();

    HttpRequestOptions request;
    request.inactivityTimeoutSeconds = options_.inactivityTimeoutSeconds;
    request.deadlineSeconds = downloadDeadline(entry);
    request.maxBodyBytes = downloadLimit(entry);
    const Uuid id = entry.id;
    const double declared = static_cast<double>(entry.download.size);
    Download& download = downloads_[id];
    download.staging = std::move(staging).value();
    download.transfer = http_.download(
        entry.download.url, download.staging->folder() / "archive.zip", request,
        [this, id, declared](uint64_t received, std::optional<uint64_t> total) {
            const double expected = declared > 0 ? declared
                                    : total      ? static_cast<double>(*total)
                                                 : 0;
            if (expected > 0) {
                downloads_[id].progress = std::min(1.0, static_cast<double>(received) / expected);
                changed();
            }
        },
        [this, entry](HttpResult result) { handleDownload(entry, result); });
}

void SoundpackRegistryService::failInstall(const SoundpackRegistryEntry& entry,
                                           const std::string& why) {
    installErrors_[entry.id] = why;
    reportInstallFailure(entry, why);
}

void SoundpackRegistryService::handleDownload(const SoundpackRegistryEntry& entry,
                                              const HttpResult& result) {
    // The transfer that calls us dies after we return.
    auto finished = std::move(downloads_[entry.id].transfer);
    std::optional<SoundpackStaging> staging = std::move(downloads_[entry.id].staging);
    downloads_.erase(entry.id);
    const std::filesystem::path archive = staging->folder() / "archive.zip";
    if (!result) {
        failInstall(entry, result.error().message);
    } else if (result->status != 0 && (result->status < 200 || result->status > 299)) {
        failInstall(entry,
                    "the server answered with HTTP status " + std::to_string(result->status));
    } else if (entry.download.sha256 && sha256HexOfFile(archive) != *entry.download.sha256) {
        failInstall(entry, "the archive's SHA-256 checksum does not match the catalogue");
    } else if (auto installed = installSoundpackArchiveFile(archive, entry.id, locations_);
               !installed) {
        failInstall(entry, installed.error().message);
    } else {
        finishInstall(entry);
    }
    staging.reset();
    downloadingIds_.erase(entry.id);
    changed();
}

void SoundpackRegistryService::finishInstall(const SoundpackRegistryEntry& entry) {
    refreshInstalledIds();
    const std::vector<Soundpack> library = loadAllSoundpacks(locations_);
    const std::vector<Soundpack> sameRole = soundpacksInCategory(entry.category, library);
    if (sameRole.size() == 1) {
        if (auto pack = soundpackWithId(entry.id, library)) {
            if (soundpackRoleOf(entry.category) == SoundpackRole::Mouse) {
                soundpacks_.selectMouseSoundpack(*pack);
            } else {
                soundpacks_.selectKeyboardSoundpack(*pack);
            }
        }
    }
    center_.post(SettingsEngine::soundpackLibraryDidChange);
}

void SoundpackRegistryService::reloadRole(const std::string& category) {
    if (soundpackRoleOf(category) == SoundpackRole::Mouse) {
        soundpacks_.reloadMouseSoundpack();
    } else {
        soundpacks_.reloadKeyboardSoundpack();
    }
}

void SoundpackRegistryService::uninstallRegistrySoundpack(const SoundpackRegistryEntry& entry) {
    removeCustomSoundpackFolder(entry.id.toString(), locations_);
    reloadRole(entry.category);
    refreshInstalledIds();
    center_.post(SettingsEngine::soundpackLibraryDidChange);
}

void SoundpackRegistryService::uninstallCustomSoundpack(const Soundpack& pack) {
    // Only "Soundpacks/<folder>/" paths lie in the custom folder; built-in packs stay.
    constexpr std::string_view prefix = "Soundpacks/";
    std::string_view path = pack.path;
    if (path.starts_with(prefix)) {
        path.remove_prefix(prefix.size());
        if (path.ends_with('/')) {
            path.remove_suffix(1);
        }
        removeCustomSoundpackFolder(path, locations_);
    }
    reloadRole(pack.category);
    refreshInstalledIds();
    refreshCustomSoundpacks();
    center_.post(SettingsEngine::soundpackLibraryDidChange);
}

void SoundpackRegistryService::changed() {
    if (changeHandler_) {
        changeHandler_();
    }
}

}  // namespace clatterly
