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
        std::sort(level.begin(), level.end());
        for (const fs::path& item : level) {
            items.push_back(item);
            std::error_code statusError;
            if (fs::is_directory(fs::symlink_status(item, statusError))) {
                folders.push_back(item);
            }
        }
    }
    return items;
}

}  // namespace clatterly
