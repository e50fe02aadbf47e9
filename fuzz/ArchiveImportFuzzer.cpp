// Imports arbitrary bytes as a .clatterly archive into a private folder tree and checks
// what the import promises: nothing is written outside that tree, no symbolic link is
// created, and the temporary folder is gone afterwards.
#include "FuzzSupport.h"
#include "soundpacks/SoundpackArchiveImporter.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

namespace fs = std::filesystem;

namespace {

struct Tree {
    fs::path root;
    fs::path base;
    clatterly::SoundpackLocations locations;

    Tree() {
        root = clatterly::fuzz::makeScratchFolder();
        // Nested a few levels deep, so an entry that climbed out with ".." would land in
        // folders this fuzzer watches.
        base = root / "1" / "2" / "3";
        locations = {base / "support", std::nullopt, base / "tmp"};
        fs::create_directories(locations.temporaryDirectory);
    }
    ~Tree() {
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }
};

Tree& tree() {
    static Tree instance;
    return instance;
}

using clatterly::fuzz::check;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace clatterly;
    Tree& t = tree();
    const fs::path archive = t.base / "input.clatterly";
    clatterly::fuzz::writeInput(archive, data, size);
    // Small limits keep each run fast; the limit logic is the same at any size.
    const ZipLimits limits{4u << 20, 500};
    auto result = importSoundpackArchive(archive, t.locations, limits);
    if (!result) {
        check(!result.error().message.empty() || result.error().code == 1,
              "an error without a message");
    }

    std::error_code error;
    check(fs::is_empty(t.locations.temporaryDirectory, error), "temporary folder left behind");
    for (const auto& entry : fs::recursive_directory_iterator(t.root)) {
        const fs::path& path = entry.path();
        const bool expected = path == t.root / "1" || path == t.root / "1" / "2" ||
                              path == t.base || path == archive ||
                              path == t.locations.temporaryDirectory ||
                              path.string().starts_with(t.locations.supportDirectory.string());
        check(expected, "something written outside the soundpack folders");
    }
    if (fs::exists(t.locations.customFolder())) {
        for (const auto& entry : fs::recursive_directory_iterator(t.locations.customFolder())) {
            check(!entry.is_symlink(), "a symbolic link was created");
        }
        fs::remove_all(t.locations.customFolder(), error);
    }
    fs::remove(archive, error);
    return 0;
}
