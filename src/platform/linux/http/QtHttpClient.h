#pragma once

#include "platform/HttpClient.h"

#include <QNetworkAccessManager>

namespace clatterly {

// GETs through one QNetworkAccessManager on the main thread. Redirects are checked one by
// one against the web-address rule. Qt reads ahead only a small buffer: the body is handed
// on (to memory or to a file) as it arrives, and the size limit is enforced there.
class QtHttpClient final : public HttpClient {
  public:
    QtHttpClient();
    ~QtHttpClient() override;

    std::unique_ptr<HttpTransfer> get(const std::string& url, const HttpRequestOptions& options,
                                      Progress progress, Completion completion) override;
    std::unique_ptr<HttpTransfer> download(const std::string& url,
                                           const std::filesystem::path& file,
                                           const HttpRequestOptions& options, Progress progress,
                                           Completion completion) override;

  private:
    std::unique_ptr<HttpTransfer> start(const std::string& url,
                                        std::optional<std::filesystem::path> file,
                                        const HttpRequestOptions& options, Progress progress,
                                        Completion completion);

    QNetworkAccessManager manager_;
};

}  // namespace clatterly
