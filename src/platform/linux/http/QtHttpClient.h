#pragma once

#include "platform/HttpClient.h"

#include <QNetworkAccessManager>

namespace clatterly {

// GETs through one QNetworkAccessManager on the main thread: redirects are followed unless
// they go from HTTPS to HTTP, the body is collected in memory up to the caller's limit.
class QtHttpClient final : public HttpClient {
  public:
    QtHttpClient();
    ~QtHttpClient() override;

    std::unique_ptr<HttpTransfer> get(const std::string& url, const HttpRequestOptions& options,
                                      Progress progress, Completion completion) override;

  private:
    QNetworkAccessManager manager_;
};

}  // namespace clatterly
