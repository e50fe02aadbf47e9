/*
 * Downloads http and https addresses through Qt into memory or a newly created file, and reports
 * the outcome through a completion handler. start() checks the address and opens the destination
 * before it sends the request, then hands the reply to a TransferState whose slots run from Qt's
 * signals and timers. Arriving data passes through collect() into the sink, and each way of ending
 * meets in complete(), which shuts everything down before it calls the handler. Destroying the
 * returned handle cancels the transfer without a call. A null reply_ marks a transfer that is
 * over.
 */
#include "platform/linux/http/QtHttpClient.h"

#include "base/UniqueFd.h"
#include "base/WebURL.h"

#include <fcntl.h>
#include <unistd.h>

#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QTimer>
#include <QUrl>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <memory>

namespace clatterly {

namespace {

// How much Qt may read ahead of us. Without a bound it buffers whatever the server sends
// faster than the main loop takes it.
constexpr qint64 readBufferBytes = 256 * 1024;

// Rounds up, so a tiny positive time does not become 0, which start() takes as no timer: 0.0001 s
// gives 1 ms. The cap of 2.0e6 s gives 2,000,000,000 ms, which still fits a 32-bit int.
int milliseconds(double seconds) {
    return static_cast<int>(std::ceil(std::min(seconds, 2.0e6) * 1000));
}

// Where a body goes: memory, or a file created for it.
class BodySink {
  public:
    BodySink() = default;
    explicit BodySink(std::filesystem::path file) : file_(std::move(file)) {}

    // Must succeed before append() when there is a file. A body kept in memory needs no
    // preparation.
    Status open() {
        if (!file_) {
            return {};
        }
        // O_EXCL makes an existing file an error instead of overwriting it, and mode 0600 keeps
        // the new one to its owner.
        fd_ = UniqueFd(::open(file_->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
        if (!fd_) {
            return systemError(errno, "cannot create '" + file_->string() + "'");
        }
        return {};
    }

    Status append(const char* data, size_t size) {
        // Counted before the loop below uses up size. The total serves both kinds of sink, for the
        // limit, the progress and the check for an early end.
        size_ += size;
        if (!file_) {
            memory_.append(data, size);
            return {};
        }
        // One write may take only part of the data, so the loop goes on with the rest; an
        // interrupted write is simply repeated.
        while (size > 0) {
            const ssize_t n = ::write(fd_.get(), data, size);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                // A write of nothing sets no errno: the disk is full.
                return systemError(n < 0 ? errno : ENOSPC,
                                   "cannot write '" + file_->string() + "'");
            }
            data += n;
            size -= static_cast<size_t>(n);
        }
        return {};
    }

    uint64_t size() const { return size_; }
    // Leaves the sink's memory behind; for a download to a file the result is an empty string.
    std::string takeMemory() { return std::move(memory_); }
    void close() { fd_ = UniqueFd(); }

  private:
    std::optional<std::filesystem::path> file_;
    UniqueFd fd_;
    std::string memory_;
    uint64_t size_ = 0;
};

// The live part of a transfer. The reply's signals hold it, so it outlives a completion
// handler that destroys the transfer handle.
class TransferState : public std::enable_shared_from_this<TransferState> {
  public:
    TransferState(QNetworkReply* reply, BodySink sink, const HttpRequestOptions& options,
                  HttpClient::Progress progress, HttpClient::Completion completion)
        : reply_(reply),
          sink_(std::move(sink)),
          maxBodyBytes_(options.maxBodyBytes),
          progress_(std::move(progress)),
          completion_(std::move(completion)) {
        // Qt stops reading ahead at this size, and collect() makes room again by taking what has
        // arrived.
        reply_->setReadBufferSize(readBufferBytes);
        if (options.inactivityTimeoutSeconds) {
            inactivity_.setSingleShot(true);
            inactivity_.setInterval(milliseconds(*options.inactivityTimeoutSeconds));
        }
        if (options.deadlineSeconds) {
            deadline_.setSingleShot(true);
            deadline_.setInterval(milliseconds(*options.deadlineSeconds));
        }
    }

    // Separate from the constructor because weak_from_this() works only once a shared_ptr owns the
    // object. The slots keep weak references and lock them for the length of a call, so a
    // connection alone does not keep the state alive.
    void start() {
        std::weak_ptr<TransferState> weak = weak_from_this();
        QObject::connect(reply_, &QNetworkReply::redirected, reply_, [weak](const QUrl& target) {
            if (auto self = weak.lock()) {
                self->checkRedirect(target);
            }
        });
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
                    self->fail(httpErrorTimedOut, "The server did not answer in time.");
                }
            });
            // This timer begins again with each chunk stored in collect(), while the deadline
            // below runs from here to the end without a restart.
            inactivity_.start();
        }
        if (deadline_.interval() > 0) {
            QObject::connect(&deadline_, &QTimer::timeout, reply_, [weak] {
                if (auto self = weak.lock()) {
                    self->fail(httpErrorTimedOut,
                               "The download took too long: it did not finish within " +
                                   std::to_string((self->deadline_.interval() + 999) / 1000) +
                                   " seconds.");
                }
            });
            deadline_.start();
        }
    }

    // Stops the transfer without calling anyone.
    void cancel() {
        // The handlers go first, so nothing that happens during release() can reach the caller.
        completion_ = nullptr;
        progress_ = nullptr;
        release();
    }

  private:
    void checkRedirect(const QUrl& target) {
        if (!reply_) {
            return;
        }
        const std::string to = target.toString(QUrl::FullyEncoded).toStdString();
        const std::string from = reply_->url().toString(QUrl::FullyEncoded).toStdString();
        if (!isWebURLAllowedFrom(to, from)) {
            fail(httpErrorRefusedAddress,
                 "The server redirected to an address that is not allowed (only http and "
                 "https, and never from https to http): " +
                     to);
            return;
        }
        // Under the policy set in QtHttpClient::start(), Qt waits for this signal and does not
        // follow the redirect without it.
        reply_->redirectAllowed();
    }

    void checkAnnouncedLength() {
        const QVariant length = reply_->header(QNetworkRequest::ContentLengthHeader);
        if (length.isValid()) {
            announced_ = length.toULongLong();
            // Refuses an oversized body before it is collected; a length equal to the limit is
            // accepted. A server may send no length, so collect() counts the bytes as well.
            if (maxBodyBytes_ && *announced_ > *maxBodyBytes_) {
                fail(httpErrorSize, tooLargeMessage());
            }
        }
    }

    // Moves what Qt has buffered into the sink. Called for readyRead and once more from finish(),
    // so finding nothing to read is normal.
    void collect() {
        if (!reply_) {
            return;
        }
        const QByteArray chunk = reply_->readAll();
        if (chunk.isEmpty()) {
            return;
        }
        // Checked before storing, so the sink does not grow past the limit: with a limit of 1000
        // and 900 stored, a chunk of 200 ends the transfer and is not written.
        if (maxBodyBytes_ && sink_.size() + static_cast<uint64_t>(chunk.size()) > *maxBodyBytes_) {
            fail(httpErrorSize, tooLargeMessage());
            return;
        }
        if (Status stored = sink_.append(chunk.constData(), static_cast<size_t>(chunk.size()));
            !stored) {
            complete(stored.error());
            return;
        }
        if (inactivity_.isActive()) {
            inactivity_.start();
        }
        if (progress_) {
            auto keepAlive = shared_from_this();
            progress_(sink_.size(), announced_);
        }
    }

    void finish() {
        if (!reply_) {
            return;
        }
        // Takes bytes that arrived with the end of the reply. This can itself end the transfer,
        // through the limit, a failed write or a progress handler that drops the handle, hence the
        // second look at reply_.
        collect();
        if (!reply_) {
            return;
        }
        // HTTP errors such as 404 come this way too, since Qt reports them as errors of the reply.
        if (reply_->error() != QNetworkReply::NoError) {
            complete(Error{"QtNetwork", static_cast<int>(reply_->error()),
                           reply_->errorString().toStdString()});
        } else if (announced_ && sink_.size() < *announced_) {
            fail(httpErrorSize, "The download ended early: " + std::to_string(sink_.size()) +
                                    " of " + std::to_string(*announced_) + " bytes arrived.");
        } else {
            complete(
                HttpResponse{reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(),
                             sink_.takeMemory()});
        }
    }

    void fail(HttpErrorCode code, std::string message) {
        complete(Error{httpErrorDomain, code, std::move(message)});
    }

    // The single exit for success and failure. The handler is moved to a local and the member
    // cleared before the call, so it runs at most once and may destroy the transfer handle;
    // keepAlive holds this object until it returns.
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

    // May run again after the transfer has ended, since the handle's destructor calls cancel() in
    // any case; the second time there is no reply left to stop.
    void release() {
        inactivity_.stop();
        deadline_.stop();
        sink_.close();
        if (QNetworkReply* reply = reply_) {
            // The order matters: reply_ is cleared first so that other methods see the end, and
            // signals are disconnected before abort(), which would otherwise emit finished and
            // enter finish(). deleteLater() is used because this can run inside one of the reply's
            // own signals.
            reply_ = nullptr;
            reply->disconnect();
            reply->abort();
            reply->deleteLater();
        }
    }

    // Call only with maxBodyBytes_ set; both callers have tested it.
    std::string tooLargeMessage() const {
        return "The download is larger than the " + std::to_string(*maxBodyBytes_) +
               " bytes expected.";
    }

    // Turns null by itself if Qt destroys the reply first, which the methods then treat as a
    // finished transfer.
    QPointer<QNetworkReply> reply_;
    BodySink sink_;
    QTimer inactivity_;
    QTimer deadline_;
    std::optional<uint64_t> maxBodyBytes_;
    // Stays empty until the server states a length; the progress handler then gets no total and
    // finish() cannot check for an early end.
    std::optional<uint64_t> announced_;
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
    FailedTransfer(Error error, HttpClient::Completion completion)
        : completion_(std::make_shared<HttpClient::Completion>(std::move(completion))) {
        // Only this object owns the handler, so destroying it before the timer fires cancels the
        // call, just as with a running transfer.
        std::weak_ptr<HttpClient::Completion> weak = completion_;
        QTimer::singleShot(0, [weak, error = std::move(error)] {
            if (auto completion = weak.lock()) {
                // Moved out first, because the handler may destroy this object and with it the
                // stored function.
                auto call = std::move(*completion);
                call(error);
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
    // No file means that the body is collected in memory and handed over in the response.
    return start(url, std::nullopt, options, std::move(progress), std::move(completion));
}

std::unique_ptr<HttpTransfer> QtHttpClient::download(const std::string& url,
                                                     const std::filesystem::path& file,
                                                     const HttpRequestOptions& options,
                                                     Progress progress, Completion completion) {
    return start(url, file, options, std::move(progress), std::move(completion));
}

std::unique_ptr<HttpTransfer> QtHttpClient::start(const std::string& url,
                                                  std::optional<std::filesystem::path> file,
                                                  const HttpRequestOptions& options,
                                                  Progress progress, Completion completion) {
    // Qt would also read file: and data: addresses, and a file: read of a FIFO blocks.
    const QUrl target(QString::fromStdString(url), QUrl::StrictMode);
    if (!isWebURL(url) || !target.isValid() || target.host().isEmpty()) {
        return std::make_unique<FailedTransfer>(
            Error{httpErrorDomain, httpErrorRefusedAddress,
                  "Only http and https addresses can be downloaded: " + url},
            std::move(completion));
    }
    BodySink sink = file ? BodySink(*file) : BodySink();
    // Opened before the request is made, so a file that cannot be created costs no network
    // traffic.
    if (Status opened = sink.open(); !opened) {
        return std::make_unique<FailedTransfer>(opened.error(), std::move(completion));
    }
    QNetworkRequest request(target);
    // Each redirect is checked by the transfer before it is followed.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::UserVerifiedRedirectPolicy);
    auto state = std::make_shared<TransferState>(manager_.get(request), std::move(sink), options,
                                                 std::move(progress), std::move(completion));
    state->start();
    return std::make_unique<QtHttpTransfer>(std::move(state));
}

}  // namespace clatterly
