#pragma once

#include <filesystem>
#include <vector>

namespace clatterly {

// Every item below `root`, breadth first and in name order at each level, without following
// symbolic links (a link is listed, never entered). Unreadable folders list nothing.
std::vector<std::filesystem::path> listFolderTree(const std::filesystem::path& root);

}  // namespace clatterly
