#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace clatterly {

// The plain standard-output lines: every command-pipe line ("[PIPE] ...", "[COMMAND] ...")
// and the few error reports that go to standard output. Each line is written whole with a
// single write, so lines from several threads never mix. Control characters in a line are
// escaped (escapeControlCharacters), so text from outside never starts a line of its own.
class StdoutChannel {
  public:
    static void writeLine(std::string_view line);
};

// Collects standard-output lines (as they would be written) instead of writing them while it
// lives; for tests.
class StdoutCapture {
  public:
    StdoutCapture();
    ~StdoutCapture();
    StdoutCapture(const StdoutCapture&) = delete;
    StdoutCapture& operator=(const StdoutCapture&) = delete;

    std::vector<std::string> lines() const;
    void clear();

  private:
    friend class StdoutChannel;
    void append(std::string_view line);

    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
    StdoutCapture* previous_ = nullptr;
};

}  // namespace clatterly
