#include "platform/linux/http/QtHttpClient.h"

#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QTimer>
#include <QUrl>

#include <cmath>
#include <memory>

namespace clatterly {

namespace {

// The live part of a transfer. The reply's signals hold it, so it outlives a completion
// handler that destroys the transfer handle.
class TransferState : public std::enable_shared_from_this<TransferState> {
  public:
    TransferState(QNetworkReply* reply, const HttpRequestOptions& options,
                  HttpClient::Progress progress, HttpClient::Completion completion)
        : reply_(reply),
          maxBodyBytes_(options.maxBodyBytes),
          progress_(std::move(progress)),
          completion_(std::move(completion)) {
        if (options.inactivityTimeoutSeconds) {
            inactivity_.setSingleShot(true);
            inactivity_.setInterval(
                static_cast<int>(std::ceil(*options.inactivityTimeoutSeconds * 1000)));
        }
    }

    void start() {
        std::weak_ptr<TransferState> weak = weak_from_this();
        QObject::connect(reply_, &QNetworkReply::metaDataChanged, reply_, [weak] {
            if (auto self = weak.lock()) {
                self->checkAnnouncedLength();
            }
        });
        QObject::connect(reply_, &QNetworkReply::readyRead, reply_, [weak] {
            if (auto self = weak.lock()) {
                self->collect();
            }
        });
        QObject::connect(reply_, &QNetworkReply::finished, reply_, [weak] {
            if (auto self = weak.lock()) {
                self->finish();
            }
        });
        if (inactivity_.interval() > 0) {
            QObject::connect(&inactivity_, &QTimer::timeout, reply_, [weak] {
                if (auto self = weak.lock()) {
                    self->fail("The server did not answer in time.");
                }
            });
            inactivity_.start();
        }
    }

    // Stops the transfer without calling anyone.
    void cancel() {
        completion_ = nullptr;
        progress_ = nullptr;
        release();
    }

  private:
    void checkAnnouncedLength() {
        const QVariant length = reply_->header(QNetworkRequest::ContentLengthHeader);
        if (length.isValid()) {
            announced_ = length.toULongLong();
            if (maxBodyBytes_ && *announced_ > *maxBodyBytes_) {
                fail(tooLargeMessage());
            }
        }
    }

    void collect() {
        if (!reply_) {
            return;
        }
        const QByteArray chunk = reply_->readAll();
        if (maxBodyBytes_ && body_.size() + static_cast<uint64_t>(chunk.size()) > *maxBodyBytes_) {
            fail(tooLargeMessage());
            return;
        }
        body_.append(chunk.constData(), static_cast<size_t>(chunk.size()));
        if (inactivity_.isActive()) {
            inactivity_.start();
        }
        if (progress_ && !chunk.isEmpty()) {
            auto keepAlive = shared_from_this();
            progress_(body_.size(), announced_);
        }
    }

    void finish() {
        if (!reply_) {
            return;
        }
        collect();
        if (!reply_) {
            return;
        }
        HttpResult result;
        if (reply_->error() != QNetworkReply::NoError) {
            result.errorMessage = reply_->errorString().toStdString();
        } else if (announced_ && body_.size() < *announced_) {
            result.errorMessage = "The download ended early: " + std::to_string(body_.size()) +
                                  " of " + std::to_string(*announced_) + " bytes arrived.";
        } else {
            result.succeeded = true;
            result.status = reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            result.body = std::move(body_);
        }
        complete(std::move(result));
    }

    void fail(const std::string& message) {
        HttpResult result;
        result.errorMessage = message;
        complete(std::move(result));
    }

    void complete(HttpResult result) {
        auto keepAlive = shared_from_this();
        release();
        HttpClient::Completion completion = std::move(completion_);
        completion_ = nullptr;
        progress_ = nullptr;
        if (completion) {
            completion(std::move(result));
        }
    }

    void release() {
        inactivity_.stop();
        if (QNetworkReply* reply = reply_) {
            reply_ = nullptr;
            reply->disconnect();
            reply->abort();
            reply->deleteLater();
        }
    }

    std::string tooLargeMessage() const {
        return "The download is larger than the " + std::to_string(*maxBodyBytes_) +
               " bytes expected.";
    }

    QPointer<QNetworkReply> reply_;
    QTimer inactivity_;
    std::optional<uint64_t> maxBodyBytes_;
    std::optional<uint64_t> announced_;
    std::string body_;
    HttpClient::Progress progress_;
    HttpClient::Completion completion_;
};

class QtHttpTransfer final : public HttpTransfer {
  public:
    explicit QtHttpTransfer(std::shared_ptr<TransferState> state) : state_(std::move(state)) {}
    ~QtHttpTransfer() override { state_->cancel(); }

  private:
    std::shared_ptr<TransferState> state_;
};

// A transfer that could not start; it completes on the next turn of the main loop, so
// callers see one way of finishing.
class FailedTransfer final : public HttpTransfer {
  public:
    FailedTransfer(std::string message, HttpClient::Completion completion)
        : completion_(std::make_shared<HttpClient::Completion>(std::move(completion))) {
        std::weak_ptr<HttpClient::Completion> weak = completion_;
        QTimer::singleShot(0, [weak, message = std::move(message)] {
            if (auto completion = weak.lock()) {
                HttpResult result;
                result.errorMessage = message;
                auto call = std::move(*completion);
                call(std::move(result));
            }
        });
    }

  private:
    std::shared_ptr<HttpClient::Completion> completion_;
};

}  // namespace

QtHttpClient::QtHttpClient() = default;

QtHttpClient::~QtHttpClient() = default;

std::unique_ptr<HttpTransfer> QtHttpClient::get(const std::string& url,
                                                const HttpRequestOptions& options,
                                                Progress progress, Completion completion) {
    const QUrl target(QString::fromStdString(url), QUrl::StrictMode);
    if (!target.isValid() || target.scheme().isEmpty() || target.host().isEmpty()) {
        return std::make_unique<FailedTransfer>("unsupported URL", std::move(completion));
    }
    QNetworkRequest request(target);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::NoLessSafeRedirectPolicy);
    auto state = std::make_shared<TransferState>(manager_.get(request), options,
                                                 std::move(progress), std::move(completion));
    state->start();
    return std::make_unique<QtHttpTransfer>(std::move(state));
}

}  // namespace clatterly
