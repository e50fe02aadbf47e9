#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

namespace clatterly {

// The channel through which other processes of the same user reach the one running
// Clatterly: a second start hands over its archives, clatterlyctl runs commands and asks
// for the status. It lives in a folder only the user can enter (the runtime folder), next
// to the lock that makes Clatterly single-instance; both ends check that the process at
// the other end belongs to the same user.
//
// Each connection carries one request and one reply, each a JSON object on one line:
//   {"request":"open","files":["/abs/path.clatterly", ...]}  archives opened with Clatterly
//   {"request":"activate"}                                    a second start without files
//   {"request":"import","file":"/abs/pack.zip"}               clatterlyctl import: answered
//                                                             once the pack is installed
//   {"request":"command","text":"set-enabled on"}             a command-pipe command
//   {"request":"status"}                                      what clatterlyctl status shows
//   {"request":"quit"}                                        clatterlyctl quit: ends Clatterly
// Every reply has "ok" (bool) and "message" (text for people); "status" adds its fields.
namespace InstanceChannel {

inline constexpr const char* lockFileName = "clatterly.lock";
inline constexpr const char* socketFileName = "clatterly.socket";
// Requests and replies are small; anything longer is not ours.
inline constexpr size_t maximumMessageLength = 1 << 20;

// Creates `folder` (0700) if needed and checks that it is a real folder of this user that
// nobody else may enter, tightening its mode if it is ours. Returns the problem, if any.
std::optional<std::string> preparePrivateFolder(const std::filesystem::path& folder);

// Whether the process at the other end of a connected Unix socket runs as this user.
bool peerIsThisUser(int socketFd);

// One line of the protocol: the object serialised, then a newline.
std::string encode(const nlohmann::json& message);

struct Reply {
    enum class Status {
        Answered,    // `message` holds the reply
        NotRunning,  // nobody listens: no Clatterly runs for this user
        Failed,      // something listens but did not answer properly; see `problem`
    };
    Status status = Status::NotRunning;
    nlohmann::json message;
    std::string problem;
};

// Sends one request to the running Clatterly and waits up to `timeout` for its reply.
// A Clatterly that is still starting (its lock is held, its socket not yet there) is
// waited for within the same time.
Reply request(const nlohmann::json& message, std::chrono::milliseconds timeout,
              const std::filesystem::path& folder);

// The process id written in the lock file, when that process still exists.
std::optional<long> runningLockHolder(const std::filesystem::path& folder);

}  // namespace InstanceChannel

}  // namespace clatterly
