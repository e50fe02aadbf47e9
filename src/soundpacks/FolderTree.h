#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <vector>

namespace clatterly {

// Every item below `root`, breadth first and in name order at each level, without following
// symbolic links (a link is listed, never entered). Unreadable folders list nothing.
std::vector<std::filesystem::path> listFolderTree(const std::filesystem::path& root);

}  // namespace clatterly

namespace clatterly {

// More items than a pack folder ever holds at its top: past this a folder is no pack folder.
inline constexpr size_t maxPackFolderItems = 4096;

// The config.json of a pack folder: at its top, or else in one of its sub-folders (the first
// in name order that has one). Nothing deeper is looked at, links inside are never followed,
// and a folder of more than maxPackFolderItems items has none, so pointing at a home folder
// or at "/" costs a few file system calls only.
std::optional<std::filesystem::path> findPackConfig(const std::filesystem::path& folder);

}  // namespace clatterly
