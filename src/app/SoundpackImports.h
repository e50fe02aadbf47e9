#pragma once

#include "base/LifetimeGuard.h"
#include "base/Result.h"
#include "soundpacks/Soundpack.h"
#include "soundpacks/SoundpackLocations.h"

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace clatterly {

class AppContext;
class MenuBarControlling;

// The packs the user hands to Clatterly (files named on the command line or opened while it
// runs, clatterlyctl import): each is unpacked, copied or converted from Mechvibes, installed,
// selected as the keyboard or mouse pack and announced. What arrives before the services run
// waits until start() imports it. A failure shows in the tray menu, or on stderr without one.
//
// Main thread, except the two static helpers and installFiles.
class SoundpackImports {
  public:
    // `menu` is the tray's menu controller; null when running without a tray.
    SoundpackImports(AppContext& context, MenuBarControlling* menu);
    ~SoundpackImports();

    SoundpackImports(const SoundpackImports&) = delete;
    SoundpackImports& operator=(const SoundpackImports&) = delete;

    // Whether the tray icon is shown now (a desktop may have no tray, or lose it). While it
    // is not, the outcome of an import also goes to standard output. Shown by default.
    void setTrayShown(std::function<bool()> isTrayShown) { isTrayShown_ = std::move(isTrayShown); }

    // The launch's arguments: the importable ones wait for start(); each other one is
    // refused on stderr.
    void queueArguments(const std::vector<std::string>& arguments);
    // Archives opened while running: imported now, or queued until start().
    void openFiles(const std::vector<std::filesystem::path>& files);
    // From now on, opened files are imported at once; the queued ones are imported now.
    void start();
    bool isStarted() const { return started_; }
    const std::vector<std::filesystem::path>& pending() const { return pending_; }

    // Imports one archive or Mechvibes pack now and selects it as an opened file is, but
    // hands a failure back instead of showing it (clatterlyctl import shows it itself).
    Result<Soundpack, std::string> install(const std::filesystem::path& archive);
    // The file part of install: unpacks, copies or converts the pack and installs it,
    // without selecting it. Any thread; imports run one at a time.
    static Result<Soundpack, std::string> installFiles(const std::filesystem::path& source,
                                                       const SoundpackLocations& locations);
    // The rest: selects an installed pack as an opened one is (a mouse pack as the mouse
    // pack) and announces it once its sounds are in.
    void adopt(const Soundpack& pack);

    // Whether a path names a soundpack archive: its extension is "clatterly" in any case.
    static bool isClatterlyArchive(const std::filesystem::path& path);
    // A .clatterly archive, a pack folder, or a Mechvibes pack (a .zip file or a folder) to
    // convert; see soundpackSourceKind. Any thread.
    static bool isImportableSoundpack(const std::filesystem::path& path);

  private:
    void importNow(const std::vector<std::filesystem::path>& archives);

    AppContext& context_;
    MenuBarControlling* menu_;
    std::function<bool()> isTrayShown_;
    std::vector<std::filesystem::path> pending_;
    bool started_ = false;
    // Announcements still on their way do nothing once the imports are gone.
    LifetimeGuard lifetime_;
};

}  // namespace clatterly
