#include "soundpacks/SoundpackSource.h"

namespace clatterly {

namespace fs = std::filesystem;

fs::path soundpackSource(const fs::path& path) {
    std::error_code error;
    if (path.filename() == "config.json" && fs::is_regular_file(path, error)) {
        return path.parent_path();
    }
    return path;
}

}  // namespace clatterly
