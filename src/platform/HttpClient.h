#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace clatterly {

// How a GET ended. A transfer that brought a whole body back succeeded, whatever its HTTP
// status (0 when the scheme has none); the caller decides what a status means. It failed
// when the transport failed, the peer went quiet for too long, the body was cut short or
// grew past the caller's limit; `errorMessage` then says why, fit to show to a person.
struct HttpResult {
    bool succeeded = false;
    int status = 0;
    std::string body;
    std::string errorMessage;
};

struct HttpRequestOptions {
    // The body may not grow past this many bytes; the transfer stops and fails when it does.
    std::optional<uint64_t> maxBodyBytes;
    // Fails the transfer when no data arrives for this long.
    std::optional<double> inactivityTimeoutSeconds;
};

// One transfer in flight. Destroying it aborts the transfer; no callback runs afterwards.
class HttpTransfer {
  public:
    virtual ~HttpTransfer() = default;
};

// Plain HTTP(S) GETs for the soundpack catalogue. Every call and callback is on the main
// thread; the network work itself never blocks it.
class HttpClient {
  public:
    using Progress = std::function<void(uint64_t received, std::optional<uint64_t> total)>;
    using Completion = std::function<void(HttpResult)>;

    virtual ~HttpClient() = default;

    // Starts a GET of `url`. `progress` (optional) reports the bytes received so far and the
    // announced total; `completion` runs once. A URL
    // that cannot be requested completes with a failure on a later turn of the main loop.
    virtual std::unique_ptr<HttpTransfer> get(const std::string& url,
                                              const HttpRequestOptions& options, Progress progress,
                                              Completion completion) = 0;
};

}  // namespace clatterly
