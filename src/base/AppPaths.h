#pragma once

#include <filesystem>

namespace clatterly {

// The folders Clatterly reads and writes. Everything that depends on HOME or the XDG
// variables asks here, so tests point the whole program at a temporary home by setting
// those variables. Nothing is cached: each call reads the environment afresh.
class AppPaths {
  public:
    static std::filesystem::path homeDirectory();

    // $XDG_DATA_HOME/Clatterly (default ~/.local/share/Clatterly): custom soundpacks and
    // the command pipe.
    static std::filesystem::path supportDirectory();

    // $XDG_CONFIG_HOME/Clatterly (default ~/.config/Clatterly): settings.json.
    static std::filesystem::path configDirectory();

    // $XDG_CONFIG_HOME/autostart (default ~/.config/autostart).
    static std::filesystem::path autostartDirectory();

    // <prefix>/share/clatterly when installed, the source tree's Resources/ when the
    // program runs from its build tree.
    static std::filesystem::path resourceDirectory();

    // $XDG_CACHE_HOME/Clatterly (default ~/.cache/Clatterly).
    static std::filesystem::path cacheDirectory();

    // $XDG_RUNTIME_DIR/clatterly, or $TMPDIR/clatterly-<uid> where the session has no
    // runtime folder (unset, or not an existing folder): the single-instance lock and the
    // instance channel's socket. Where that shared-folder name is taken by something that
    // is not this user's private folder (another user's folder, a symbolic link, a folder
    // others may write to), a fresh private $TMPDIR/clatterly-<uid>-XXXXXX is made instead
    // and its name kept in the cache folder, so that every Clatterly and clatterlyctl of
    // this user meets in the same one.
    static std::filesystem::path runtimeDirectory();

    // $TMPDIR or /tmp.
    static std::filesystem::path temporaryDirectory();

    // The absolute path of the running program.
    static std::filesystem::path executablePath();
};

}  // namespace clatterly
