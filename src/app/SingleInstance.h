#pragma once

#include <nlohmann/json.hpp>

#include <QObject>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

class QLocalServer;
class QLocalSocket;
class QLockFile;

namespace clatterly {

// Makes Clatterly one process per user: a lock file in the user's runtime folder says who
// runs, and a local socket next to it (in a folder only the user can enter, each peer's
// user checked) lets later processes of the same user reach that one. A lock left behind
// by a process that is gone is taken over. The protocol is in control/InstanceChannel.h.
//
// Create, use and destroy on the main thread, after the Qt application object.
class SingleInstance : public QObject {
    Q_OBJECT

  public:
    enum class Claim {
        Primary,           // this process is the one Clatterly
        AnotherIsRunning,  // hand over to it through the channel
        Unavailable,       // the runtime folder cannot be used; see problem()
    };

    // Answers one request; may answer at once or later, on the main thread.
    using Responder = std::function<void(const nlohmann::json& reply)>;
    using Handler = std::function<void(const nlohmann::json& request, Responder respond)>;

    explicit SingleInstance(std::filesystem::path folder);
    ~SingleInstance() override;

    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    // Takes the lock.
    Claim claim();
    const std::string& problem() const { return problem_; }

    // Primary only: opens the channel and hands every well-formed request from this user
    // to `handler`. False (with problem()) when the socket cannot be opened.
    bool listen(Handler handler);

    // Closes the channel (the lock stays held until destruction).
    void close();

    const std::filesystem::path& folder() const { return folder_; }

  private:
    void accept(QLocalSocket* socket);
    void receive(QLocalSocket* socket);

    std::filesystem::path folder_;
    std::string problem_;
    std::unique_ptr<QLockFile> lock_;
    QLocalServer* server_ = nullptr;
    Handler handler_;
};

}  // namespace clatterly
