#pragma once

// A small HTTP/1.1 server on a loopback TCP port, one thread per connection, one request per
// connection ("Connection: close"). Enough for a stand-in of a cloud API; not for the internet.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "lib/errors/error.h"

namespace quorvel::simcloud {

struct HttpRequest {
  std::string method;
  std::string target;  // "/path?query" as sent
  std::string path;
  std::string query;
  std::vector<std::pair<std::string, std::string>> headers;  // names as sent
  std::string body;

  // The first header of that name, letter case ignored; "" when absent.
  std::string Header(std::string_view name) const;
  // The value of a query parameter, taken as it is (no unescaping); "" when absent.
  std::string QueryValue(std::string_view name) const;
};

struct HttpReply {
  int status = 200;
  std::string content_type = "application/json";
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  std::chrono::milliseconds delay{0};  // wait this long before answering
  bool hang = false;                   // never answer; the connection stays open until Stop
};

using HttpHandler = std::function<HttpReply(const HttpRequest&)>;

class HttpServer {
 public:
  // Listens on 127.0.0.1:`port` (0: a free port chosen by the system).
  static Result<std::unique_ptr<HttpServer>> Listen(int port, HttpHandler handler);

  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;
  ~HttpServer();

  int Port() const { return port_; }
  // Stops accepting, closes every connection (hung ones included) and joins every thread.
  void Stop();

 private:
  struct Connection {
    int fd = -1;
    std::atomic<bool> done{false};
    std::thread thread;
  };

  HttpServer(int listen_fd, int port, HttpHandler handler);
  void AcceptLoop();
  void Serve(Connection& connection);
  // Waits up to `wait` (for ever when nullopt); false when the server is stopping.
  bool WaitUnlessStopping(std::optional<std::chrono::milliseconds> wait);
  void ReapFinished();

  const int listen_fd_;
  const int port_;
  const HttpHandler handler_;

  std::mutex mutex_;
  std::condition_variable stopping_changed_;
  bool stopping_ = false;
  std::list<std::unique_ptr<Connection>> connections_;
  std::thread acceptor_;
};

}  // namespace quorvel::simcloud
