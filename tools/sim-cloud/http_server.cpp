/*
 * Listen binds a loopback socket and builds the server, whose constructor starts an accepting
 * thread. Each accepted socket gets a Connection in connections_ and a thread running Serve. Serve
 * reads one request, calls the handler, may wait, writes the reply, shuts down its sending side
 * and marks itself done. The accepting thread joins and closes the connections that are done
 * before adding each new one. Stop sets stopping_ under mutex_, which also guards connections_,
 * then unblocks every waiting thread and joins them all.
 */
#include "tools/sim-cloud/http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "lib/text/text.h"

namespace quorvel::simcloud {
namespace {

constexpr size_t kMaxHead = 64 * 1024;
constexpr size_t kMaxBody = 1024 * 1024;

// Any code not listed still gets a reason phrase, "Status", so the status line keeps its three
// parts.
std::string ReasonPhrase(int status) {
  switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 307: return "Temporary Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    default: return "Status";
  }
}

bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error instead of SIGPIPE. Partial sends
    // are finished by the loop, and a return of 0 counts as failure.
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Reads one request; nullopt when the peer closed or sent something we do not take.
std::optional<HttpRequest> ReadRequest(int fd) {
  std::string data;
  size_t head_end = std::string::npos;
  char buffer[4096];
  while ((head_end = data.find("\r\n\r\n")) == std::string::npos) {
    // The size is checked before each read, so the data can reach up to 4096 bytes past kMaxHead
    // before it is refused.
    if (data.size() > kMaxHead) return std::nullopt;
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    data.append(buffer, static_cast<size_t>(n));
  }
  HttpRequest request;
  const std::string_view head(data.data(), head_end);
  // Splitting on '\n' and trimming each line also covers CRLF line ends. The request line must
  // have exactly three space-separated parts.
  const auto lines = text::Split(head, '\n');
  const auto first = text::Split(text::TrimSpace(lines[0]), ' ');
  if (first.size() != 3) return std::nullopt;
  request.method = std::string(first[0]);
  request.target = std::string(first[1]);
  const size_t question = request.target.find('?');
  request.path = request.target.substr(0, question);
  if (question != std::string::npos) request.query = request.target.substr(question + 1);
  size_t content_length = 0;
  for (size_t i = 1; i < lines.size(); ++i) {
    const std::string_view line = text::TrimSpace(lines[i]);
    const size_t colon = line.find(':');
    // Lines without a colon are skipped rather than rejected.
    if (colon == std::string_view::npos) continue;
    request.headers.emplace_back(std::string(line.substr(0, colon)),
                                 std::string(text::TrimSpace(line.substr(colon + 1))));
    if (text::EqualFold(request.headers.back().first, "Content-Length")) {
      // If the value is not a number, strtoul gives 0, which means no body. If the header repeats,
      // the last value wins.
      content_length = std::strtoul(request.headers.back().second.c_str(), nullptr, 10);
      if (content_length > kMaxBody) return std::nullopt;
    }
  }
  // The body starts with the bytes read past the blank line; for example, if head_end is 100, it
  // starts at offset 104. The loop below reads the rest.
  request.body = data.substr(head_end + 4);
  while (request.body.size() < content_length) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    request.body.append(buffer, static_cast<size_t>(n));
  }
  // Any bytes past Content-Length that arrived in the same reads are dropped.
  request.body.resize(content_length);
  return request;
}

}  // namespace

std::string HttpRequest::Header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (text::EqualFold(key, name)) return value;
  }
  return "";
}

std::string HttpRequest::QueryValue(std::string_view name) const {
  for (const std::string_view pair : text::Split(query, '&')) {
    // The name is compared exactly, letter case included. For the query "a&b=2", "a" is found
    // without '=' and gives "", the same as when it is absent.
    const size_t equals = pair.find('=');
    if (pair.substr(0, equals) == name)
      return equals == std::string_view::npos ? "" : std::string(pair.substr(equals + 1));
  }
  return "";
}

Result<std::unique_ptr<HttpServer>> HttpServer::Listen(int port, HttpHandler handler) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return Fail(std::string("socket: ") + std::strerror(errno));
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 64) != 0) {
    // errno is saved before close, because close may overwrite it.
    const std::string problem = std::strerror(errno);
    ::close(fd);
    return Fail("listen on 127.0.0.1:" + std::to_string(port) + ": " + problem);
  }
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  // The constructor is private, so make_unique cannot be used here.
  return std::unique_ptr<HttpServer>(new HttpServer(fd, ntohs(address.sin_port), std::move(handler)));
}

HttpServer::HttpServer(int listen_fd, int port, HttpHandler handler)
    : listen_fd_(listen_fd), port_(port), handler_(std::move(handler)) {
  // The thread starts last, once every member it uses has been initialized.
  acceptor_ = std::thread([this] { AcceptLoop(); });
}

HttpServer::~HttpServer() {
  Stop();
  ::close(listen_fd_);
}

void HttpServer::Stop() {
  {
    std::lock_guard lock(mutex_);
    // Stop is idempotent, so the destructor's call after an explicit Stop returns here.
    if (stopping_) return;
    stopping_ = true;
    // Shutting down each socket makes a blocked recv in Serve return, so no thread waits on a
    // silent peer.
    for (auto& connection : connections_) ::shutdown(connection->fd, SHUT_RDWR);
  }
  // stopping_ was set under the lock, so a Serve thread in WaitUnlessStopping cannot miss this
  // wake-up.
  stopping_changed_.notify_all();
  ::shutdown(listen_fd_, SHUT_RDWR);
  // Shutting down the listening socket makes accept4 fail, and AcceptLoop then sees stopping_ and
  // returns. Joining it first means nothing can be added to connections_ after the swap below.
  if (acceptor_.joinable()) acceptor_.join();
  std::list<std::unique_ptr<Connection>> left;
  {
    std::lock_guard lock(mutex_);
    left.swap(connections_);
  }
  for (auto& connection : left) {
    // Each fd is closed only after its thread is joined, so the number cannot be reused while
    // Serve still uses it.
    if (connection->thread.joinable()) connection->thread.join();
    ::close(connection->fd);
  }
}

void HttpServer::AcceptLoop() {
  for (;;) {
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      std::lock_guard lock(mutex_);
      if (stopping_) return;
      // Any other failure while not stopping goes back to accept4.
      continue;  // e.g. too many open files: keep serving the connections we have
    }
    // ReapFinished takes mutex_ itself and joins threads, so it runs before the lock below is
    // taken.
    ReapFinished();
    std::lock_guard lock(mutex_);
    // stopping_ is checked under the same lock as the push, so no connection is added once Stop
    // has set it.
    if (stopping_) {
      ::close(fd);
      return;
    }
    auto connection = std::make_unique<Connection>();
    connection->fd = fd;
    Connection& ref = *connection;
    connections_.push_back(std::move(connection));
    // ref stays valid because the Connection lives on the heap behind the list's unique_ptr. Only
    // this thread reaps, so ref.thread is assigned before any join on it.
    ref.thread = std::thread([this, &ref] { Serve(ref); });
  }
}

void HttpServer::ReapFinished() {
  std::list<std::unique_ptr<Connection>> finished;
  {
    std::lock_guard lock(mutex_);
    for (auto it = connections_.begin(); it != connections_.end();) {
      // done is the last thing Serve sets, so joining a finished thread returns quickly. Joining
      // happens outside the lock.
      if ((*it)->done) {
        finished.push_back(std::move(*it));
        it = connections_.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& connection : finished) {
    connection->thread.join();
    ::close(connection->fd);
  }
}

bool HttpServer::WaitUnlessStopping(std::optional<std::chrono::milliseconds> wait) {
  std::unique_lock lock(mutex_);
  // wait_for returns the predicate's value, so the negation is true only when the time ran out
  // without a stop.
  if (wait) return !stopping_changed_.wait_for(lock, *wait, [this] { return stopping_; });
  stopping_changed_.wait(lock, [this] { return stopping_; });
  return false;
}

void HttpServer::Serve(Connection& connection) {
  if (auto request = ReadRequest(connection.fd)) {
    HttpReply reply;
    try {
      reply = handler_(*request);
    } catch (const std::exception& e) {
      reply = HttpReply{
          .status = 500, .content_type = "text/plain", .body = e.what(), .headers = {}, .delay = {}, .hang = false};
    }
    // hang waits until Stop and sends nothing. A delay of zero or less answers at once. Any other
    // delay answers when it ends, unless Stop comes first.
    const bool go_on =
        reply.hang ? WaitUnlessStopping(std::nullopt) : reply.delay.count() <= 0 || WaitUnlessStopping(reply.delay);
    if (go_on) {
      std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " " + ReasonPhrase(reply.status) + "\r\n";
      if (!reply.content_type.empty()) out += "Content-Type: " + reply.content_type + "\r\n";
      for (const auto& [name, value] : reply.headers) out += name + ": " + value + "\r\n";
      // Content-Length and "Connection: close" are always added, after any headers the handler
      // gave.
      out += "Content-Length: " + std::to_string(reply.body.size()) + "\r\nConnection: close\r\n\r\n" + reply.body;
      WriteAll(connection.fd, out);
    }
  }
  ::shutdown(connection.fd, SHUT_WR);
  // The fd stays open until ReapFinished or Stop joins this thread and closes it.
  connection.done = true;
}

}  // namespace quorvel::simcloud
