#include "internal/service/http_exchange.h"

#include <cerrno>
#include <cstring>

#include "lib/http/client.h"

namespace quorvel::service {
namespace {

constexpr std::string_view kBaseURL = "http://localhost";

// The service is simply not there: expected whenever it is stopped or restarting.
bool ServiceAway(int os_error) { return os_error == ENOENT || os_error == ECONNREFUSED; }

Error ExecuteError(const HttpTarget& target, const http::Failure& failure) {
  if (failure.kind == http::Failure::Kind::TooLarge) {
    return Error("failed to execute http request: reply body exceeds " + std::to_string(target.max_reply_bytes) +
                 " bytes");
  }
  if (failure.kind == http::Failure::Kind::Connect && failure.os_error != 0) {
    // libcurl words a failed connect by the URL's host ("localhost port 80"); the socket is what we dialled.
    Error error("failed to execute http request: connect " + target.socket_path + ": " +
                std::strerror(failure.os_error));
    if (ServiceAway(failure.os_error)) error.MarkPeerAway();
    return error;
  }
  return Error("failed to execute http request: " + failure.Text());
}

}  // namespace

Result<HttpReply> Exchange(const HttpTarget& target, const HttpRequest& request) {
  http::Request call;
  call.method = std::string(request.method);
  call.url = std::string(kBaseURL) + std::string(request.path);
  call.unix_socket = target.socket_path;
  call.protocols = "http";
  // The service is local: an http_proxy in the environment must not reroute it.
  call.use_environment_proxy = false;
  call.fresh_connection = true;
  call.head_only = request.status_only;
  call.connect_timeout = target.connect_timeout;
  call.total_timeout = target.total_timeout;
  call.max_body = target.max_reply_bytes;
  // A declared length over the limit is refused before any of the body is read.
  call.refuse_declared_oversize = true;
  call.user_agent = "quorvel-tray";
  call.body_storage = request.body_storage;
  if (request.json_body) {
    call.body = *request.json_body;
    call.headers = {"Content-Type: application/json"};
  }

  auto reply = http::Send(call);
  if (!reply) {
    if (reply.error().kind == http::Failure::Kind::Setup) {
      return Fail("failed to create http request: " + reply.error().Text());
    }
    return std::unexpected(ExecuteError(target, reply.error()));
  }
  return HttpReply{
      .status = reply->status, .status_line = std::move(reply->status_line), .body = std::move(reply->body)};
}

}  // namespace quorvel::service
