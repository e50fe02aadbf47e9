#pragma once

#include <QTcpServer>

#include <chrono>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class QTcpSocket;

namespace clatterly::test {

// A small HTTP/1.1 server on 127.0.0.1 and a free port, served by the Qt event loop of the
// test's main thread (so tests wait with waitFor, which keeps processing events). Each
// route answers GETs of one path; unknown paths get a 404 page.
class HttpTestServer {
  public:
    enum class Behaviour {
        Answer,    // status, headers and the whole body
        Truncate,  // announces the whole body, sends half of it and closes the connection
        Hang,      // reads the request and never answers
        Stream,    // `streamBytes` filler bytes after the headers, as fast as the peer reads
        Drip,      // the body one byte per `dripInterval`, for ever if the peer waits
    };
    struct Route {
        int status = 200;
        std::string body;
        Behaviour behaviour = Behaviour::Answer;
        std::string contentType = "application/octet-stream";
        // Extra header lines, e.g. {"Location", "file:///etc/passwd"}.
        std::vector<std::pair<std::string, std::string>> headers = {};
        // The Content-Length sent instead of the body's size; none with `omitLength`.
        std::optional<uint64_t> declaredLength = std::nullopt;
        bool omitLength = false;
        uint64_t streamBytes = std::numeric_limits<uint64_t>::max();
        std::chrono::milliseconds dripInterval{100};
    };

    HttpTestServer();
    ~HttpTestServer();
    HttpTestServer(const HttpTestServer&) = delete;
    HttpTestServer& operator=(const HttpTestServer&) = delete;

    // "http://127.0.0.1:<port>", no trailing "/".
    std::string baseURL() const;

    void setRoute(const std::string& path, Route route);
    // How many GETs of the path arrived.
    int requestCount(const std::string& path) const;
    // How many body bytes the server has handed to its sockets, over all routes.
    uint64_t bodyBytesSent() const { return bodyBytesSent_; }

  private:
    void handleConnection(QTcpSocket* socket);
    void answer(QTcpSocket* socket, const std::string& path);
    void stream(QTcpSocket* socket, uint64_t total);
    void drip(QTcpSocket* socket, const Route& route);

    QTcpServer server_;
    std::map<std::string, Route> routes_;
    std::map<std::string, int> requests_;
    uint64_t bodyBytesSent_ = 0;
};

}  // namespace clatterly::test
