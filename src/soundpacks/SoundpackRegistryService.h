#pragma once

#include "base/Uuid.h"
#include "platform/HttpClient.h"
#include "soundpacks/Soundpack.h"
#include "soundpacks/SoundpackInstallation.h"
#include "soundpacks/SoundpackLocations.h"
#include "soundpacks/SoundpackRegistry.h"

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace clatterly {

class NotificationCenter;
class SoundpackManager;

// The online soundpack catalogue behind the settings window's soundpacks page: fetches
// manifest.json from the product site, installs entries into the custom folder and removes
// installed packs. Every completed operation posts "soundpackLibraryDidChange".
//
// Main thread only. Fetches and downloads wait on the network without blocking it; their
// results arrive on later turns of the main loop. Every change of the state below calls the
// change handler, so the page can show it.
class SoundpackRegistryService {
  public:
    struct Options {
        // A fetch or download fails when the server sends nothing for this long.
        double inactivityTimeoutSeconds = 30;
        // A fetch fails when it has not ended after this long; a download gets as long as
        // its declared size (or `maxArchiveBytes`, when it declares none) takes at
        // `minimumBytesPerSecond`, and never less than this.
        double deadlineFloorSeconds = 60;
        double minimumBytesPerSecond = 32 * 1024;
        // A download may exceed its declared size by this fraction (at least 64 KiB)
        // before it is stopped.
        double sizeTolerance = 0.1;
        // The largest pack archive: an entry that declares more is refused before anything
        // is downloaded, and one that declares no size stops here.
        uint64_t maxArchiveBytes = uint64_t{256} << 20;
    };

    // Runs refreshInstalledIds; removes what an interrupted install left behind.
    SoundpackRegistryService(HttpClient& http, NotificationCenter& center,
                             SoundpackManager& soundpacks, SoundpackLocations locations,
                             std::string siteBaseURL, Options options);
    SoundpackRegistryService(HttpClient& http, NotificationCenter& center,
                             SoundpackManager& soundpacks, SoundpackLocations locations,
                             std::string siteBaseURL);
    ~SoundpackRegistryService();

    SoundpackRegistryService(const SoundpackRegistryService&) = delete;
    SoundpackRegistryService& operator=(const SoundpackRegistryService&) = delete;

    // Called after every change of the observable state.
    void setChangeHandler(std::function<void()> handler) { changeHandler_ = std::move(handler); }

    const std::vector<SoundpackRegistryEntry>& keyboardEntries() const { return keyboardEntries_; }
    const std::vector<SoundpackRegistryEntry>& mouseEntries() const { return mouseEntries_; }
    bool isLoading() const { return isLoading_; }
    const std::optional<std::string>& errorMessage() const { return errorMessage_; }
    const std::set<Uuid>& downloadingIds() const { return downloadingIds_; }
    const std::set<Uuid>& installedIds() const { return installedIds_; }
    const std::vector<Soundpack>& customKeyboardSoundpacks() const {
        return customKeyboardSoundpacks_;
    }
    const std::vector<Soundpack>& customMouseSoundpacks() const { return customMouseSoundpacks_; }
    // How much of a running download has arrived, from 0 to 1; none before the first bytes.
    std::optional<double> downloadProgress(const Uuid& id) const;
    // Why the last install of the entry failed; none once it is started again or succeeds.
    std::optional<std::string> installError(const Uuid& id) const;

    // The catalogue's address: the site base URL + "/soundpacks/manifest.json".
    std::string manifestURL() const;

    // Loads the catalogue. On success the entry lists are replaced; on failure they stay
    // and errorMessage says why. Either way the custom lists are recomputed and
    // "soundpackLibraryDidChange" is posted. A fetch started while one runs replaces it.
    void fetchManifest();
    // The UUID-named folders of the custom folder.
    void refreshInstalledIds();
    // The installed packs (built-in ones too) whose ids the catalogue does not list.
    void refreshCustomSoundpacks();

    // Downloads and installs one entry, once at a time per entry. Only web addresses are
    // fetched (https ones when the catalogue is served over https); the archive is written
    // to a private staging folder as it arrives, bounded by its declared size (and by
    // `maxArchiveBytes`), and the download has a deadline that grows with that size. A
    // failure leaves the custom folder as it was, is kept as the entry's installError and
    // writes "Failed to install soundpack <name>: <why>" to standard output. The first pack
    // of a role that gets installed becomes current.
    void installSoundpack(const SoundpackRegistryEntry& entry);
    // Removes the entry's installation folder; a current pack falls back to the first one
    // left in its role.
    void uninstallRegistrySoundpack(const SoundpackRegistryEntry& entry);
    // Removes an installed pack that the catalogue does not list. Built-in packs stay.
    void uninstallCustomSoundpack(const Soundpack& pack);

  private:
    struct Download {
        // Where the archive arrives; removed with the download.
        std::optional<SoundpackStaging> staging;
        std::unique_ptr<HttpTransfer> transfer;
        std::optional<double> progress;
    };

    void handleManifest(const HttpResult& result);
    void handleDownload(const SoundpackRegistryEntry& entry, const HttpResult& result);
    void failInstall(const SoundpackRegistryEntry& entry, const std::string& why);
    // Why the entry may not be downloaded at all; none when it may.
    std::optional<std::string> refusal(const SoundpackRegistryEntry& entry) const;
    double downloadDeadline(const SoundpackRegistryEntry& entry) const;
    void finishInstall(const SoundpackRegistryEntry& entry);
    void reloadRole(const std::string& category);
    uint64_t downloadLimit(const SoundpackRegistryEntry& entry) const;
    void changed();

    HttpClient& http_;
    NotificationCenter& center_;
    SoundpackManager& soundpacks_;
    SoundpackLocations locations_;
    std::string siteBaseURL_;
    Options options_;
    std::function<void()> changeHandler_;

    std::vector<SoundpackRegistryEntry> keyboardEntries_;
    std::vector<SoundpackRegistryEntry> mouseEntries_;
    bool isLoading_ = false;
    std::optional<std::string> errorMessage_;
    std::set<Uuid> downloadingIds_;
    std::set<Uuid> installedIds_;
    std::vector<Soundpack> customKeyboardSoundpacks_;
    std::vector<Soundpack> customMouseSoundpacks_;

    std::unique_ptr<HttpTransfer> manifestTransfer_;
    std::map<Uuid, Download> downloads_;
    std::map<Uuid, std::string> installErrors_;
};

}  // namespace clatterly
