#pragma once

#include <filesystem>
#include <string>
#include <system_error>

namespace clatterly {

// A private working folder in a shared place (the temporary folder): made with mode 0700
// under a random name, so no other user can read or swap what is unpacked or converted in
// it, and removed with everything in it when the object goes.
class ScratchFolder {
  public:
    // Makes `parent` (with the usual modes) when it is missing, then parent/<prefix><uuid>.
    // On failure `error` is set and path() is empty.
    ScratchFolder(const std::filesystem::path& parent, const std::string& prefix,
                  std::error_code& error);
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    // The folder goes with the object it is moved to; the moved-from one holds none.
    ScratchFolder(ScratchFolder&& other) noexcept;
    ScratchFolder& operator=(ScratchFolder&& other) noexcept;
    ~ScratchFolder();

    const std::filesystem::path& path() const { return path_; }

  private:
    void remove() noexcept;

    std::filesystem::path path_;
};

}  // namespace clatterly
