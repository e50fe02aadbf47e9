#include "support/HttpTestServer.h"

#include "support/QtApplication.h"

#include <QHostAddress>
#include <QTcpSocket>

#include <stdexcept>

namespace clatterly::test {

namespace {

const char* reasonPhrase(int status) {
    switch (status) {
        case 200:
            return "OK";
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
    QObject::connect(&server_, &QTcpServer::newConnection, &server_, [this] {
        while (QTcpSocket* socket = server_.nextPendingConnection()) {
            handleConnection(socket);
        }
    });
}

HttpTestServer::~HttpTestServer() {
    server_.close();
}

std::string HttpTestServer::baseURL() const {
    return "http://127.0.0.1:" + std::to_string(server_.serverPort());
}

void HttpTestServer::setRoute(const std::string& path, Route route) {
    routes_[path] = std::move(route);
}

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
        if (headerEnd < 0) {
            return;
        }
        const QList<QByteArray> requestLine = buffer->left(buffer->indexOf("\r\n")).split(' ');
        buffer->clear();
        const std::string path =
            requestLine.size() >= 2 ? requestLine[1].toStdString() : std::string("/");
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
    const std::string header = "HTTP/1.1 " + std::to_string(route.status) + " " +
                               reasonPhrase(route.status) +
                               "\r\nContent-Type: " + route.contentType +
                               "\r\nContent-Length: " + std::to_string(route.body.size()) +
                               "\r\nConnection: close\r\n\r\n";
    socket->write(header.data(), static_cast<qint64>(header.size()));
    const size_t sent =
        route.behaviour == Behaviour::Truncate ? route.body.size() / 2 : route.body.size();
    socket->write(route.body.data(), static_cast<qint64>(sent));
    socket->disconnectFromHost();
}

}  // namespace clatterly::test
