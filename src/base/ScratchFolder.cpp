/*
 * Makes a uniquely named folder and deletes it with its contents when the owning object dies; an
 * empty path means that nothing is owned.
 */
#include "base/ScratchFolder.h"

#include "base/Uuid.h"

#include <sys/stat.h>

#include <cerrno>

namespace clatterly {

namespace fs = std::filesystem;

ScratchFolder::ScratchFolder(const fs::path& parent, const std::string& prefix,
                             std::error_code& error) {
    error.clear();
    fs::create_directories(parent, error);
    if (error) {
        return;
    }
    const fs::path path = parent / (prefix + Uuid::random().toString());
    // mkdir fails if the path already exists, and path_ is set only after success, so a folder
    // made by someone else is not removed later.
    if (::mkdir(path.c_str(), 0700) != 0) {
        error = std::error_code(errno, std::generic_category());
        return;
    }
    path_ = path;
}

ScratchFolder::ScratchFolder(ScratchFolder&& other) noexcept : path_(std::move(other.path_)) {
    // A moved-from path has no specified content; left as it was, both objects could delete the
    // folder.
    other.path_.clear();
}

ScratchFolder& ScratchFolder::operator=(ScratchFolder&& other) noexcept {
    if (this != &other) {
        remove();
        path_ = std::move(other.path_);
        other.path_.clear();
    }
    return *this;
}

ScratchFolder::~ScratchFolder() {
    remove();
}

void ScratchFolder::remove() noexcept {
    if (!path_.empty()) {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
        path_.clear();
    }
}

}  // namespace clatterly
