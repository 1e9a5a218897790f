/*
 * Serves a SimService over HTTP/1.1 on a Unix stream socket, with switchable faults. Serve clears
 * a stale socket file, binds, prints a "listening on" line and accepts forever, giving each
 * connection to a detached thread that runs ServeConnection and then ServeRequests. ServeRequests
 * reads requests one after another on its connection and logs each method and path to standard
 * error. It applies the faults in a fixed order: hang and endless first, then the global delay and
 * the per-path slow wait, then oversize, fail and garbage, and only then SimService::Handle. Every
 * connection thread shares the same SimService and Faults by reference.
 */
#include "tools/sim-service/http_server.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <thread>

#include <boost/asio/local/stream_protocol.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

namespace quorvel::simservice {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using Socket = asio::local::stream_protocol::socket;

// True when something accepts connections at `path`.
bool SomeoneListens(const std::string& path) {
  // The probe uses an io_context of its own. Any connect error, such as a refused connection,
  // counts as nobody listening.
  asio::io_context io;
  Socket probe(io);
  boost::system::error_code ec;
  probe.connect(asio::local::stream_protocol::endpoint(path), ec);
  return !ec;
}

// Faults and the service match on the path alone, so "/state?x=1" becomes "/state".
std::string PathOf(beast::string_view target) {
  std::string path(target);
  if (auto q = path.find('?'); q != std::string::npos) path.resize(q);
  return path;
}

// Holds the connection open without answering until the client gives up.
void HangUntilClosed(Socket& socket) {
  // Reads one byte at a time and throws it away until a read fails, which happens when the client
  // closes. Nothing is ever written back.
  char byte;
  boost::system::error_code ec;
  while (!ec) socket.read_some(asio::buffer(&byte, 1), ec);
}

// A JSON object of exactly `size` bytes (at least 16): one long text member.
std::string BodyOfSize(std::size_t size) {
  // The head is 12 bytes and the tail 2, so the smallest body is 14 bytes with an empty version.
  // For example, 20 gives 12 + 6 'x' + 2 bytes, and a size of 5 is raised to 14.
  const std::string head = R"({"version":")", tail = R"("})";
  if (size < head.size() + tail.size()) size = head.size() + tail.size();
  return head + std::string(size - head.size() - tail.size(), 'x') + tail;
}

// Streams a chunked JSON body that never ends, until the client goes away.
void SendEndless(Socket& socket) {
  // A chunked reply has no Content-Length, so the client cannot tell where the body ends. Write
  // errors land in `ec` and end the loop below.
  boost::system::error_code ec;
  asio::write(socket,
              asio::buffer(std::string_view("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                                            "Transfer-Encoding: chunked\r\n\r\n")),
              ec);
  // The "d" is the chunk size in hex: 13 bytes, the length of `{"peers":[{},`.
  const std::string opening = "d\r\n{\"peers\":[{},\r\n";
  asio::write(socket, asio::buffer(opening), ec);
  std::string piece;
  // The piece is 16384 × 3 = 49152 bytes, which snprintf writes as "c000". The same chunk is sent
  // again until a write fails; main ignores SIGPIPE, so a closed client shows up here as an error.
  for (int i = 0; i < 16384; ++i) piece += "{},";
  char size_line[32];
  const int size_length = std::snprintf(size_line, sizeof size_line, "%zx\r\n", piece.size());
  const std::string chunk = std::string(size_line, static_cast<std::size_t>(size_length)) + piece + "\r\n";
  while (!ec) asio::write(socket, asio::buffer(chunk), ec);
}

void ServeRequests(Socket& socket, SimService& service, const Faults& faults) {
  // The buffer lives across the loop because http::read may take in bytes of the next request on
  // this connection.
  beast::flat_buffer buffer;
  for (;;) {
    http::request<http::string_body> request;
    boost::system::error_code ec;
    http::read(socket, buffer, request, ec);
    if (ec) return;
    const std::string path = PathOf(request.target());
    const std::string method(request.method_string());
    std::fprintf(stderr, "%s %s\n", method.c_str(), path.c_str());

    // Hang and endless take over the whole connection, so no later request on it is served.
    if (faults.hang.contains(path)) return HangUntilClosed(socket);
    if (faults.endless.contains(path)) return SendEndless(socket);
    // The two waits add up: a 20 ms delay plus a 1500 ms slow wait delays that reply by 1520 ms.
    if (faults.delay.count() > 0) std::this_thread::sleep_for(faults.delay);
    if (auto it = faults.slow.find(path); it != faults.slow.end()) std::this_thread::sleep_for(it->second);

    SimReply reply;
    // Fault replies never reach the service, so they leave its state unchanged. When a path is
    // listed more than once, oversize wins over fail, and fail wins over garbage.
    if (auto big = faults.oversize.find(path); big != faults.oversize.end()) {
      reply = {200, BodyOfSize(big->second)};
    } else if (auto it = faults.fail.find(path); it != faults.fail.end()) {
      reply = {it->second, R"({"error":"simulated failure"})"};
    } else if (faults.garbage.contains(path)) {
      reply = {200, "<html>this is not json</html>"};
    } else {
      reply = service.Handle(method, path, request.body());
    }

    http::response<http::string_body> response(static_cast<http::status>(reply.status), request.version());
    response.set(http::field::server, "quorvel-sim-service");
    if (!reply.body.empty()) response.set(http::field::content_type, "application/json");
    response.body() = std::move(reply.body);
    response.keep_alive(request.keep_alive());
    // prepare_payload sets Content-Length from the body.
    response.prepare_payload();
    http::write(socket, response, ec);
    if (ec || !response.keep_alive()) return;
  }
}

// Catches exceptions so an error in one connection does not escape the thread, which would
// terminate the whole process. The socket closes when this function returns.
void ServeConnection(Socket socket, SimService& service, const Faults& faults) {
  try {
    ServeRequests(socket, service, faults);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "connection failed: %s\n", e.what());
  }
}

}  // namespace

Error Serve(const std::string& socket_path, SimService& service, const Faults& faults) {
  struct stat info {};
  // lstat does not follow a symlink at the path. A missing path skips this check and goes straight
  // to binding.
  if (::lstat(socket_path.c_str(), &info) == 0) {
    if (!S_ISSOCK(info.st_mode)) return Error(socket_path + " exists and is not a socket");
    if (SomeoneListens(socket_path)) return Error("another service is listening on " + socket_path);
    ::unlink(socket_path.c_str());
  }
  try {
    asio::io_context io;
    // The acceptor's constructor binds and listens, throwing on failure; the catch below turns
    // that into an Error.
    asio::local::stream_protocol::acceptor acceptor(io, asio::local::stream_protocol::endpoint(socket_path));
    std::printf("listening on %s\n", socket_path.c_str());
    // The flush matters because standard output going to a pipe is fully buffered, and a reader
    // would otherwise not see the line.
    std::fflush(stdout);
    for (;;) {
      Socket socket(io);
      boost::system::error_code ec;
      acceptor.accept(socket, ec);
      // A failed accept is skipped and the loop keeps serving.
      if (ec) continue;
      // The thread is detached and never joined; it holds `service` and `faults` by reference and
      // owns the moved socket.
      std::thread(ServeConnection, std::move(socket), std::ref(service), std::cref(faults)).detach();
    }
  } catch (const std::exception& e) {
    return Error(std::string("cannot serve on ") + socket_path + ": " + e.what());
  }
}

}  // namespace quorvel::simservice
