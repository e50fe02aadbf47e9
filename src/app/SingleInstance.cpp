#include "app/SingleInstance.h"

#include "control/InstanceChannel.h"

#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QPointer>
#include <QTimer>
#include <QVariant>

namespace clatterly {

namespace {

// A peer that has not finished its request by then is not a Clatterly tool.
constexpr int kRequestTimeoutMs = 5000;

QString qtPath(const std::filesystem::path& path) {
    return QString::fromStdString(path.string());
}

}  // namespace

SingleInstance::SingleInstance(std::filesystem::path folder) : folder_(std::move(folder)) {}

SingleInstance::~SingleInstance() {
    // The socket goes first, so nobody reaches a process that no longer holds the lock.
    close();
    lock_.reset();
}

void SingleInstance::close() {
    handler_ = nullptr;
    if (server_ != nullptr) {
        // Replies given just before the end (the one to a quit request) still go out.
        for (QLocalSocket* socket : server_->findChildren<QLocalSocket*>()) {
            socket->flush();
        }
        server_->close();
        delete server_;  // and its connections with it
        server_ = nullptr;
    }
}

SingleInstance::Claim SingleInstance::claim() {
    if (auto problem = InstanceChannel::preparePrivateFolder(folder_)) {
        problem_ = *problem;
        return Claim::Unavailable;
    }
    lock_ = std::make_unique<QLockFile>(qtPath(folder_ / InstanceChannel::lockFileName));
    // Never stale by age: only a lock whose process has gone is taken over.
    lock_->setStaleLockTime(0);
    if (lock_->tryLock(0)) {
        return Claim::Primary;
    }
    if (lock_->error() == QLockFile::LockFailedError) {
        lock_.reset();
        return Claim::AnotherIsRunning;
    }
    problem_ = "cannot create the lock file in " + folder_.string();
    lock_.reset();
    return Claim::Unavailable;
}

bool SingleInstance::listen(Handler handler) {
    handler_ = std::move(handler);
    server_ = new QLocalServer(this);
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    const QString path = qtPath(folder_ / InstanceChannel::socketFileName);
    // We hold the lock, so a socket file there was left by a Clatterly that is gone.
    QLocalServer::removeServer(path);
    if (!server_->listen(path)) {
        problem_ =
            "cannot listen on " + path.toStdString() + ": " + server_->errorString().toStdString();
        delete server_;
        server_ = nullptr;
        return false;
    }
    connect(server_, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* socket = server_->nextPendingConnection()) {
            accept(socket);
        }
    });
    return true;
}

void SingleInstance::accept(QLocalSocket* socket) {
    // The folder is private already; the peer check also keeps out a process of another
    // user that got hold of a descriptor.
    if (!InstanceChannel::peerIsThisUser(static_cast<int>(socket->socketDescriptor()))) {
        socket->abort();
        socket->deleteLater();
        return;
    }
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QLocalSocket::readyRead, this, [this, socket] { receive(socket); });
    QTimer::singleShot(kRequestTimeoutMs, socket, [socket] {
        if (!socket->property("clatterlyRequestTaken").toBool()) {
            socket->abort();
            socket->deleteLater();
        }
    });
}

void SingleInstance::receive(QLocalSocket* socket) {
    if (socket->property("clatterlyRequestTaken").toBool()) {
        socket->readAll();  // one request per connection; the rest is ignored
        return;
    }
    QByteArray buffer = socket->property("clatterlyBuffer").toByteArray() + socket->readAll();
    const qsizetype end = buffer.indexOf('\n');
    if (end < 0) {
        if (static_cast<size_t>(buffer.size()) > InstanceChannel::maximumMessageLength) {
            socket->abort();
            socket->deleteLater();
            return;
        }
        socket->setProperty("clatterlyBuffer", buffer);
        return;
    }
    socket->setProperty("clatterlyRequestTaken", true);
    socket->setProperty("clatterlyBuffer", QVariant());

    QPointer<QLocalSocket> peer(socket);
    auto answered = std::make_shared<bool>(false);
    Responder respond = [peer, answered](const nlohmann::json& reply) {
        if (*answered || peer.isNull()) {
            return;
        }
        *answered = true;
        const std::string line = InstanceChannel::encode(reply);
        peer->write(line.data(), static_cast<qint64>(line.size()));
        peer->disconnectFromServer();  // after the reply has been written
    };
    const auto request =
        nlohmann::json::parse(buffer.constData(), buffer.constData() + end, nullptr, false);
    if (!request.is_object() || !request.contains("request") || !request["request"].is_string() ||
        !handler_) {
        respond({{"ok", false}, {"message", "request not understood"}});
        return;
    }
    handler_(request, respond);
}

}  // namespace clatterly
