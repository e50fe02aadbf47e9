#pragma once

#include <string>
#include <variant>

namespace clatterly {

// What the system's package manager knows of the package Clatterly was installed from.
struct PackageVersions {
    std::string installed;
    std::string candidate;  // the version an upgrade would install; empty when there is none

    bool operator==(const PackageVersions&) const = default;
};

// Where a check for updates learns the versions: the package manager. Blocking, with a
// time limit of its own: call it off the main thread.
class PackageVersionSource {
  public:
    virtual ~PackageVersionSource() = default;

    // The versions, or why they cannot be told (installed from source, the package
    // manager's error), in words for people.
    virtual std::variant<PackageVersions, std::string> query() = 0;
};

}  // namespace clatterly
