#pragma once

#include "base/Result.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace clatterly {

// A transfer that brought a whole body back, whatever its HTTP status: the caller decides
// what a status means.
struct HttpResponse {
    int status = 0;
    std::string body;  // empty for a download to a file
};

// How a transfer ended. It failed when the address or a redirect was refused, the transport
// failed, the peer went quiet for too long, the deadline passed, the body was cut short or
// grew past the caller's limit; the error's message then says why, fit to show to a person.
using HttpResult = Result<HttpResponse>;

// The failures the client finds itself; the transport's own come in its domain.
inline constexpr const char* httpErrorDomain = "Clatterly.Http";
enum HttpErrorCode : int {
    httpErrorRefusedAddress = 1,  // not an http or https address, or a redirect refused
    httpErrorTimedOut = 2,        // no data for too long, or past the deadline
    httpErrorSize = 3,            // the body grew past the limit, or was cut short
};

struct HttpRequestOptions {
    // The body may not grow past this many bytes; the transfer stops and fails as soon as
    // more arrive (or the server announces more).
    std::optional<uint64_t> maxBodyBytes;
    // Fails the transfer when no data arrives for this long.
    std::optional<double> inactivityTimeoutSeconds;
    // Fails the transfer when it has not ended this long after it started, however steadily
    // data arrives.
    std::optional<double> deadlineSeconds;
};

// One transfer in flight. Destroying it aborts the transfer; no callback runs afterwards.
class HttpTransfer {
  public:
    virtual ~HttpTransfer() = default;
};

// Plain HTTP(S) GETs for the soundpack catalogue. Only http and https addresses are
// fetched (isWebURL), and a redirect is followed only to another such address and never
// from https to http. Every call and callback is on the main thread; the network work itself
// never blocks it, and a body is never held whole in memory except by `get`.
class HttpClient {
  public:
    using Progress = std::function<void(uint64_t received, std::optional<uint64_t> total)>;
    using Completion = std::function<void(HttpResult)>;

    virtual ~HttpClient() = default;

    // Starts a GET of `url` whose body is collected in memory. `progress` (optional) reports
    // the bytes received so far and the announced total; `completion` runs once. A URL that
    // cannot be requested completes with a failure on a later turn of the main loop.
    virtual std::unique_ptr<HttpTransfer> get(const std::string& url,
                                              const HttpRequestOptions& options, Progress progress,
                                              Completion completion) = 0;

    // Like get, but the body is written to `file` as it arrives, so only a small buffer is
    // ever in memory. The file is created (readable by this user only) and must not exist;
    // whatever the outcome, it stays for the caller to use or remove.
    virtual std::unique_ptr<HttpTransfer> download(const std::string& url,
                                                   const std::filesystem::path& file,
                                                   const HttpRequestOptions& options,
                                                   Progress progress, Completion completion) = 0;
};

}  // namespace clatterly
