#pragma once

// A small HTTP/1.1 server for tests. It listens on a loopback TCP port or a Unix socket path, serves
// on a thread of its own (stopped and joined by the destructor), records every request it reads and
// answers each with the reply set for its method and path, or with the handler's reply.
//
// What it understands: request line, headers, a body sized by Content-Length or sent chunked,
// "Expect: 100-continue", keep-alive (several requests on one connection). Replies always carry
// Content-Length. Handlers run on the server's thread, one request at a time; a handler that
// throws answers 500 with the exception's text.
//
//   auto server = testhttp::Server::ListenTcp().value();
//   server->SetReply("GET", "/desktop/latest_version.txt", testhttp::Reply::With(200, "1.2.3\n"));
//   ... GET server->BaseUrl() + "/desktop/latest_version.txt" ...
//   server->WaitForRequests(1, 5s);
//   EXPECT_EQ(server->Requests()[0].method, "GET");
//
// For time-out tests, SetNeverAnswer(true) keeps reading and recording requests but sends nothing
// (not even "100 Continue"); a connection that had a request go unanswered stays open and silent
// until the client or Stop closes it. Requests read after SetNeverAnswer(false) are answered again.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "lib/errors/error.h"

namespace quorvel::testhttp {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Request {
  std::string method;  // "GET"
  std::string target;  // as sent: "/path?query"
  std::string path;    // the target without its query: "/path"
  Headers headers;     // in the order received, names as sent
  std::string body;    // de-chunked when sent chunked

  // The first header of that name (case-insensitive), or "" when absent.
  std::string Header(std::string_view name) const;
};

struct Reply {
  int status = 200;
  Headers headers;  // Content-Length is added; add Content-Type yourself when it matters
  std::string body;

  // Shorthand that spares designated initialisers (g++ 12 warns about omitted members).
  static Reply With(int status, std::string body = {}, Headers headers = {}) {
    return Reply{.status = status, .headers = std::move(headers), .body = std::move(body)};
  }
};

using Handler = std::function<Reply(const Request&)>;

class Server {
 public:
  // Listens on 127.0.0.1 on a free port.
  static Result<std::unique_ptr<Server>> ListenTcp();
  // Listens on a Unix stream socket at `path` (which must not exist); the file is removed on stop.
  static Result<std::unique_ptr<Server>> ListenUnix(std::string path);

  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;
  ~Server();

  // TCP only: the port, and "http://127.0.0.1:<port>".
  int Port() const { return port_; }
  std::string BaseUrl() const;
  // Unix only: the socket path.
  const std::string& SocketPath() const { return socket_path_; }

  // Canned reply for requests with this method and path (the query is ignored).
  void SetReply(std::string method, std::string path, Reply reply);
  // Handler for requests with this method and path; replaces a canned reply for the same pair.
  void SetHandler(std::string method, std::string path, Handler handler);
  // Broken replies: these bytes are sent as they are (garbage, a body cut short, ...) and the
  // connection is then closed. Takes precedence over a reply or handler for the same pair.
  void SetRawReply(std::string method, std::string path, std::string bytes);
  // Reply for requests that match nothing; 404 with an empty body unless set.
  void SetDefaultReply(Reply reply);
  // Read and record requests but never answer them (see above).
  void SetNeverAnswer(bool never);

  // Every request read so far, in order.
  std::vector<Request> Requests() const;
  // Waits until at least `count` requests were read; false on time-out.
  bool WaitForRequests(size_t count, std::chrono::milliseconds timeout) const;
  // Connections accepted so far.
  size_t Connections() const;

  // Stops serving, closes every connection and joins the thread; the destructor calls it.
  void Stop();

 private:
  struct Connection;
  Server(int listen_fd, int port, std::string socket_path);
  void Serve();
  void Accept();
  // Reads what is available; false when the connection is done.
  bool ReadFrom(Connection& connection);
  // Answers every complete request in the buffer; false when the connection must close.
  bool HandleBuffered(Connection& connection);
  // False when the connection must close after this reply.
  bool Answer(Connection& connection, const Request& request);
  Reply ReplyFor(const Request& request);
  static void Write(int fd, std::string_view out);

  int listen_fd_ = -1;
  int wake_read_fd_ = -1;
  int wake_write_fd_ = -1;
  int port_ = 0;
  std::string socket_path_;

  mutable std::mutex mutex_;
  mutable std::condition_variable request_arrived_;
  std::map<std::pair<std::string, std::string>, Handler> routes_;
  std::map<std::pair<std::string, std::string>, std::string> raw_routes_;
  Reply default_reply_ = Reply::With(404);
  bool never_answer_ = false;
  std::vector<Request> requests_;
  size_t connections_ = 0;

  std::vector<std::unique_ptr<Connection>> open_;  // server thread only
  std::thread thread_;
  bool stopped_ = false;
};

}  // namespace quorvel::testhttp
