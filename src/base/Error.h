#pragma once

#include <string>
#include <system_error>

namespace clatterly {

// Why something failed, in one shape for every layer: who says so (`domain`), its own number
// for the failure (`code`, meaningful within the domain only) and a sentence a person can read
// (`message`). Back ends translate their library's codes into a message where they make the
// error, so a log line never shows a bare number.
struct Error {
    std::string domain;
    int code = 0;
    std::string message;

    // "message (domain code)", for a log line that gives the reason of a failure.
    std::string describe() const;

    friend bool operator==(const Error&, const Error&) = default;
};

// The domain of the C library's errno values.
inline constexpr const char* systemErrorDomain = "errno";

// An errno value with the system's text for it ("No such file or directory"); the message
// starts with `context` (followed by ": ") when one is given.
Error systemError(int errnoValue, const std::string& context = {});
// The same for an error code of the standard library (std::filesystem's): errno values keep
// the errno domain, other categories are named by their own name.
Error systemError(const std::error_code& code, const std::string& context = {});

}  // namespace clatterly
