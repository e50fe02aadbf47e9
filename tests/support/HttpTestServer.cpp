/*
 * Serves canned HTTP responses, including deliberately broken or endless ones, from Qt socket
 * signals. Each connection collects bytes until the request header is complete, counts the path,
 * and passes it to answer(), which looks up the route and writes the header. A plain or truncated
 * body is written there at once, while stream() and drip() go on sending from later socket or
 * timer events. Everything therefore depends on a running event loop.
 */
#include "support/HttpTestServer.h"

#include "support/QtApplication.h"

#include <QHostAddress>
#include <QPointer>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>
#include <memory>

#include <stdexcept>

namespace clatterly::test {

namespace {

// Other codes get a placeholder phrase; HTTP clients go by the number.
const char* reasonPhrase(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 302:
            return "Found";
        case 404:
            return "Not Found";
        case 500:
            return "Internal Server Error";
        default:
            return "Status";
    }
}

}  // namespace

HttpTestServer::HttpTestServer() {
    ensureQtApplication();
    if (!server_.listen(QHostAddress::LocalHost, 0)) {
        throw std::runtime_error("cannot listen on 127.0.0.1: " +
                                 server_.errorString().toStdString());
    }
    // Takes every pending connection, since several may be waiting when the signal is handled.
    QObject::connect(&server_, &QTcpServer::newConnection, &server_, [this] {
        while (QTcpSocket* socket = server_.nextPendingConnection()) {
            handleConnection(socket);
        }
    });
}

HttpTestServer::~HttpTestServer() {
    // Only stops new connections; sockets still open go when server_ itself is destroyed.
    server_.close();
}

std::string HttpTestServer::baseURL() const {
    return "http://127.0.0.1:" + std::to_string(server_.serverPort());
}

void HttpTestServer::setRoute(const std::string& path, Route route) {
    routes_[path] = std::move(route);
}

// Looks up with find, so asking about a path that was not requested gives 0 without adding an
// entry.
int HttpTestServer::requestCount(const std::string& path) const {
    const auto it = requests_.find(path);
    return it == requests_.end() ? 0 : it->second;
}

void HttpTestServer::handleConnection(QTcpSocket* socket) {
    // The socket belongs to the server, so connections still open die with it.
    auto* buffer = new QByteArray;
    QObject::connect(socket, &QObject::destroyed, [buffer] { delete buffer; });
    QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
        buffer->append(socket->readAll());
        const qsizetype headerEnd = buffer->indexOf("\r\n\r\n");
        // TCP may deliver the header in pieces; keep what came and wait for the blank line that
        // ends it.
        if (headerEnd < 0) {
            return;
        }
        // "GET /a?b=1 HTTP/1.1" splits into three parts and the second is the path. The query
        // stays in it, so routes and counts must include it.
        const QList<QByteArray> requestLine = buffer->left(buffer->indexOf("\r\n")).split(' ');
        buffer->clear();
        const std::string path =
            requestLine.size() >= 2 ? requestLine[1].toStdString() : std::string("/");
        // Counted before answering, so requests to a hanging route show up too.
        ++requests_[path];
        answer(socket, path);
    });
}

void HttpTestServer::answer(QTcpSocket* socket, const std::string& path) {
    auto it = routes_.find(path);
    const Route route = it != routes_.end()
                            ? it->second
                            : Route{404, "<html><body><h1>404 Not Found</h1></body></html>",
                                    Behaviour::Answer, "text/html"};
    if (route.behaviour == Behaviour::Hang) {
        return;
    }
    // The announced length is that of the full body even for Truncate: a 10-byte body announces 10
    // and sends 5. declaredLength overrides it.
    const uint64_t bodySize =
        route.behaviour == Behaviour::Stream ? route.streamBytes : route.body.size();
    std::string header = "HTTP/1.1 " + std::to_string(route.status) + " " +
                         reasonPhrase(route.status) + "\r\nContent-Type: " + route.contentType;
    if (!route.omitLength) {
        header += "\r\nContent-Length: " + std::to_string(route.declaredLength.value_or(bodySize));
    }
    // Added after the standard lines without merging, so a Content-Type given here would appear
    // twice.
    for (const auto& [name, value] : route.headers) {
        header += "\r\n" + name + ": " + value;
    }
    header += "\r\nConnection: close\r\n\r\n";
    socket->write(header.data(), static_cast<qint64>(header.size()));
    switch (route.behaviour) {
        case Behaviour::Stream:
            stream(socket, route.streamBytes);
            return;
        case Behaviour::Drip:
            drip(socket, route);
            return;
        default:
            break;
    }
    const size_t sent =
        route.behaviour == Behaviour::Truncate ? route.body.size() / 2 : route.body.size();
    socket->write(route.body.data(), static_cast<qint64>(sent));
    bodyBytesSent_ += sent;
    // Qt sends what is still queued before it closes the connection.
    socket->disconnectFromHost();
}

void HttpTestServer::stream(QTcpSocket* socket, uint64_t total) {
    // Refilled only as the socket drains, so the server itself holds little however much
    // it sends.
    constexpr qint64 chunkSize = 64 * 1024;
    static const QByteArray chunk(chunkSize, 'x');
    // Shared because the connection below stores a copy of the lambda, and both copies must count
    // down the same number.
    auto left = std::make_shared<uint64_t>(total);
    auto refill = [this, socket, left] {
        // Adds a chunk only while less than 256 KiB is queued, so less than 320 KiB is ever
        // pending.
        while (*left > 0 && socket->bytesToWrite() < 4 * chunkSize) {
            // The last chunk may be shorter: a total of 100000 goes out as 65536 and 34464.
            const auto size = static_cast<qint64>(std::min<uint64_t>(*left, chunkSize));
            if (socket->write(chunk.constData(), size) != size) {
                return;
            }
            *left -= static_cast<uint64_t>(size);
            bodyBytesSent_ += static_cast<uint64_t>(size);
        }
        if (*left == 0) {
            socket->disconnectFromHost();
        }
    };
    QObject::connect(socket, &QTcpSocket::bytesWritten, socket, refill);
    // Sends the first chunks; with a total of 0 it closes the connection right away.
    refill();
}

void HttpTestServer::drip(QTcpSocket* socket, const Route& route) {
    // As a child of the socket the timer ends with the connection; nothing else stops it.
    auto* timer = new QTimer(socket);
    auto next = std::make_shared<size_t>(0);
    QObject::connect(timer, &QTimer::timeout, socket, [this, socket, body = route.body, next] {
        // Starts over at the end of the body: "abc" goes out as a, b, c, a and so on. An empty
        // body drips 'x', which also avoids a modulo by zero.
        const char byte = body.empty() ? 'x' : body[*next % body.size()];
        ++*next;
        socket->write(&byte, 1);
        ++bodyBytesSent_;
    });
    timer->start(route.dripInterval);
}

}  // namespace clatterly::test
