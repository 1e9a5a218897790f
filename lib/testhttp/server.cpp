/*
 * Runs a small HTTP/1.1 server on loopback TCP or a Unix socket, serving on its own thread, so a
 * test can script replies and inspect what arrived. The constructor starts Serve, which polls a
 * wake pipe, the listener and each connection, drains input into a per-connection buffer, and
 * hands it to ParseRequest through HandleBuffered. Each parsed request is recorded, then answered
 * by Answer from the raw routes, the handler routes or the default reply. The test thread's
 * setters and readers share routes, requests and flags with the serve thread under mutex_; open_
 * is touched only by the serve thread until Stop has joined it.
 */
#include "lib/testhttp/server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <string>

#include "lib/testhttp/request_parser.h"

namespace quorvel::testhttp {
namespace {

Error SystemError(std::string_view what) { return Error(std::string(what) + ": " + std::strerror(errno)); }

void SetNonBlocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

std::string_view ReasonPhrase(int status) {
  switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    default: return "Status";
  }
}

}  // namespace

// The destructor closes the socket, so dropping a Connection from open_ closes it.
struct Server::Connection {
  int fd = -1;
  std::string input;
  bool continue_sent = false;  // for the request at the front of `input`
  bool silent = false;         // a request went unanswered: nothing more is sent
  ~Connection() {
    if (fd >= 0) close(fd);
  }
};

// Binding port 0 lets the kernel pick a free port, which getsockname reads back for BaseUrl.
Result<std::unique_ptr<Server>> Server::ListenTcp() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::unexpected(SystemError("socket"));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  socklen_t length = sizeof(address);
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || listen(fd, 64) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    Error error = SystemError("listen on loopback");
    close(fd);
    return std::unexpected(error);
  }
  return std::unique_ptr<Server>(new Server(fd, ntohs(address.sin_port), ""));
}

Result<std::unique_ptr<Server>> Server::ListenUnix(std::string path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The path and its terminating NUL must fit sun_path; the memcpy copies that NUL too.
  if (path.empty() || path.size() >= sizeof(address.sun_path)) return Fail("unix socket path is empty or too long");
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::unexpected(SystemError("socket"));
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || listen(fd, 64) != 0) {
    Error error = SystemError("listen on " + path);
    close(fd);
    return std::unexpected(error);
  }
  return std::unique_ptr<Server>(new Server(fd, 0, std::move(path)));
}

Server::Server(int listen_fd, int port, std::string socket_path)
    : listen_fd_(listen_fd), port_(port), socket_path_(std::move(socket_path)) {
  // Non-blocking, so Accept can drain pending connections until accept4 fails.
  SetNonBlocking(listen_fd_);
  int pipe_fds[2];
  // Without the pipe, Stop cannot wake poll, and Serve only sees stopped_ after the next 1000 ms
  // timeout.
  if (pipe2(pipe_fds, O_CLOEXEC | O_NONBLOCK) == 0) {
    wake_read_fd_ = pipe_fds[0];
    wake_write_fd_ = pipe_fds[1];
  }
  // The thread starts last, once every member Serve reads is set.
  thread_ = std::thread([this] { Serve(); });
}

Server::~Server() { Stop(); }

void Server::Stop() {
  {
    std::lock_guard lock(mutex_);
    // Stop runs once; the destructor's later call returns here.
    if (stopped_) return;
    stopped_ = true;
  }
  if (wake_write_fd_ >= 0) {
    [[maybe_unused]] ssize_t n = write(wake_write_fd_, "x", 1);
  }
  if (thread_.joinable()) thread_.join();
  // open_ is cleared only after the join because the serve thread owns it; destroying the
  // connections closes their sockets.
  open_.clear();
  close(listen_fd_);
  if (wake_read_fd_ >= 0) close(wake_read_fd_);
  if (wake_write_fd_ >= 0) close(wake_write_fd_);
  if (!socket_path_.empty()) unlink(socket_path_.c_str());
}

// Meaningful only for ListenTcp; a Unix-socket server keeps port 0.
std::string Server::BaseUrl() const { return "http://127.0.0.1:" + std::to_string(port_); }

void Server::SetReply(std::string method, std::string path, Reply reply) {
  SetHandler(std::move(method), std::move(path), [reply = std::move(reply)](const Request&) { return reply; });
}

void Server::SetHandler(std::string method, std::string path, Handler handler) {
  std::lock_guard lock(mutex_);
  // Routes are keyed by method and path without the query; a second call for the same pair
  // replaces the handler.
  routes_[{std::move(method), std::move(path)}] = std::move(handler);
}

void Server::SetRawReply(std::string method, std::string path, std::string bytes) {
  std::lock_guard lock(mutex_);
  raw_routes_[{std::move(method), std::move(path)}] = std::move(bytes);
}

void Server::SetDefaultReply(Reply reply) {
  std::lock_guard lock(mutex_);
  default_reply_ = std::move(reply);
}

void Server::SetNeverAnswer(bool never) {
  std::lock_guard lock(mutex_);
  never_answer_ = never;
}

std::vector<Request> Server::Requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

// Counts every request recorded since the start, not only new ones; returns false on timeout.
bool Server::WaitForRequests(size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return request_arrived_.wait_for(lock, timeout, [&] { return requests_.size() >= count; });
}

size_t Server::Connections() const {
  std::lock_guard lock(mutex_);
  return connections_;
}

void Server::Serve() {
  while (true) {
    std::vector<pollfd> fds;
    // Slot 0 is the wake pipe, slot 1 the listener, and connections follow in open_ order, which
    // the readiness loop below relies on.
    fds.push_back({.fd = wake_read_fd_, .events = POLLIN, .revents = 0});
    fds.push_back({.fd = listen_fd_, .events = POLLIN, .revents = 0});
    for (const auto& connection : open_) fds.push_back({.fd = connection->fd, .events = POLLIN, .revents = 0});
    if (poll(fds.data(), fds.size(), 1000) < 0 && errno != EINTR) return;
    {
      std::lock_guard lock(mutex_);
      if (stopped_) return;
    }
    if (fds[1].revents & POLLIN) Accept();
    // Connections accepted just now come after the polled ones and are polled next round.
    size_t polled = fds.size() - 2;
    std::vector<std::unique_ptr<Connection>> keep;
    for (size_t i = 0; i < open_.size(); ++i) {
      // Hangups and errors count as ready, so ReadFrom sees the close and the connection is
      // dropped.
      bool ready = i < polled && (fds[i + 2].revents & (POLLIN | POLLHUP | POLLERR));
      if (!ready || ReadFrom(*open_[i])) keep.push_back(std::move(open_[i]));
    }
    open_ = std::move(keep);
  }
}

void Server::Accept() {
  while (true) {
    int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) return;
    auto connection = std::make_unique<Connection>();
    connection->fd = fd;
    open_.push_back(std::move(connection));
    std::lock_guard lock(mutex_);
    // connections_ counts every connection ever accepted, not those still open.
    ++connections_;
  }
}

bool Server::ReadFrom(Connection& connection) {
  char buffer[16384];
  while (true) {
    ssize_t n = recv(connection.fd, buffer, sizeof(buffer), 0);
    if (n > 0) {
      connection.input.append(buffer, static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    if (n < 0 && errno == EINTR) continue;
    // On end of stream or a hard error, complete requests already buffered are still answered
    // before the connection is dropped.
    HandleBuffered(connection);
    return false;  // closed by the peer or failed
  }
  return HandleBuffered(connection);
}

bool Server::HandleBuffered(Connection& connection) {
  while (true) {
    Parsed parsed = ParseRequest(connection.input);
    if (parsed.state == Parsed::State::kBad) {
      // A default Request has no method, so Answer replies 400; the connection is then closed.
      if (!connection.silent) Answer(connection, Request{});
      return false;
    }
    bool never;
    {
      std::lock_guard lock(mutex_);
      never = never_answer_;
    }
    if (parsed.state == Parsed::State::kIncomplete) {
      // 100 Continue goes out once per request, as soon as its head has arrived and asks for it.
      if (parsed.head_complete && parsed.expects_continue && !connection.continue_sent && !connection.silent &&
          !never) {
        static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
        [[maybe_unused]] ssize_t n = send(connection.fd, kContinue.data(), kContinue.size(), MSG_NOSIGNAL);
        connection.continue_sent = true;
      }
      return true;
    }
    connection.input.erase(0, parsed.consumed);
    connection.continue_sent = false;
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(parsed.request);
    }
    request_arrived_.notify_all();
    // Once never_answer_ is seen, the connection stays silent for good, though later requests are
    // still recorded.
    if (never) connection.silent = true;
    if (connection.silent) continue;
    // Pipelined requests are answered in one pass; a raw reply or Connection: close ends the
    // connection.
    if (!Answer(connection, parsed.request) || parsed.close_after) return false;
  }
}

bool Server::Answer(Connection& connection, const Request& request) {
  {
    std::unique_lock lock(mutex_);
    auto raw = raw_routes_.find({request.method, request.path});
    if (raw != raw_routes_.end()) {
      std::string bytes = raw->second;
      // The bytes are copied and the lock released before writing, which can block for seconds.
      lock.unlock();
      Write(connection.fd, bytes);
      return false;
    }
  }
  Reply reply = request.method.empty() ? Reply::With(400) : ReplyFor(request);
  std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " " + std::string(ReasonPhrase(reply.status)) + "\r\n";
  for (const auto& [name, value] : reply.headers) out += name + ": " + value + "\r\n";
  // Content-Length is always appended. Example: status 404 with body "nope" yields "HTTP/1.1 404
  // Not Found\r\n", the reply's headers, then "Content-Length: 4\r\n\r\nnope".
  out += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n\r\n" + reply.body;
  Write(connection.fd, out);
  return true;
}

void Server::Write(int fd, std::string_view out) {
  size_t sent = 0;
  while (sent < out.size()) {
    ssize_t n = send(fd, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<size_t>(n);
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
      pollfd writable{.fd = fd, .events = POLLOUT, .revents = 0};
      // The socket is non-blocking, so a full send buffer waits up to 5 s for room; on timeout or
      // any other error the rest is dropped.
      if (poll(&writable, 1, 5000) <= 0) return;  // the client stopped reading
    } else {
      return;
    }
  }
}

Reply Server::ReplyFor(const Request& request) {
  Handler handler;
  {
    std::lock_guard lock(mutex_);
    auto route = routes_.find({request.method, request.path});
    if (route == routes_.end()) return default_reply_;
    // The handler is copied and run outside the lock, so it may call SetReply or other locking
    // members without deadlock.
    handler = route->second;
  }
  try {
    return handler(request);
  } catch (const std::exception& e) {
    // An exception becomes a 500 reply carrying its message.
    return Reply::With(500, e.what());
  }
}

}  // namespace quorvel::testhttp
