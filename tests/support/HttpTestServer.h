#pragma once

#include <QTcpServer>

#include <map>
#include <string>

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
    };
    struct Route {
        int status = 200;
        std::string body;
        Behaviour behaviour = Behaviour::Answer;
        std::string contentType = "application/octet-stream";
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

  private:
    void handleConnection(QTcpSocket* socket);
    void answer(QTcpSocket* socket, const std::string& path);

    QTcpServer server_;
    std::map<std::string, Route> routes_;
    std::map<std::string, int> requests_;
};

}  // namespace clatterly::test
