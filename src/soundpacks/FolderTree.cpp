/*
 * Walks folders without following the links inside them: one function lists a whole tree level by
 * level, the other looks for a pack's config.json at most one level down. Errors are not reported;
 * a folder that cannot be opened simply adds nothing.
 */
#include "soundpacks/FolderTree.h"

#include <algorithm>
#include <deque>

namespace clatterly {

namespace fs = std::filesystem;

std::vector<fs::path> listFolderTree(const fs::path& root) {
    std::vector<fs::path> items;
    std::deque<fs::path> folders{root};
    while (!folders.empty()) {
        const fs::path folder = folders.front();
        folders.pop_front();
        std::error_code error;
        std::vector<fs::path> level;
        for (fs::directory_iterator it(folder, error), end; !error && it != end;
             it.increment(error)) {
            level.push_back(it->path());
        }
        // Directory iteration has no defined order, so each folder's items are sorted for a stable
        // result. For root/a/x and root/b the list is a, b, a/x.
        std::sort(level.begin(), level.end());
        for (const fs::path& item : level) {
            items.push_back(item);
            std::error_code statusError;
            // symlink_status reports a link as a link, so a link to a parent folder cannot make
            // the walk endless.
            if (fs::is_directory(fs::symlink_status(item, statusError))) {
                folders.push_back(item);
            }
        }
    }
    return items;
}

}  // namespace clatterly

namespace clatterly {

namespace {

bool holdsConfig(const fs::path& folder) {
    std::error_code error;
    return fs::is_regular_file(fs::symlink_status(folder / "config.json", error));
}

}  // namespace

std::optional<fs::path> findPackConfig(const fs::path& folder) {
    if (holdsConfig(folder)) {
        return folder / "config.json";
    }
    std::error_code error;
    std::vector<fs::path> subFolders;
    size_t items = 0;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        // The top config.json is looked up before this count, so the limit bounds just the search
        // through sub-folders.
        if (++items > maxPackFolderItems) {
            return std::nullopt;
        }
        std::error_code statusError;
        if (fs::is_directory(it->symlink_status(statusError))) {
            subFolders.push_back(it->path());
        }
    }
    std::sort(subFolders.begin(), subFolders.end());
    for (const fs::path& subFolder : subFolders) {
        if (holdsConfig(subFolder)) {
            return subFolder / "config.json";
        }
    }
    return std::nullopt;
}

}  // namespace clatterly
