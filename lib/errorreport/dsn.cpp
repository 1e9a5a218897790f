#include "lib/errorreport/dsn.h"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace quorvel::errorreport {
namespace {

std::unexpected<Error> Invalid(std::string_view reason) {
  return Fail("invalid error-reporting DSN: " + std::string(reason));
}

// Key and project id go into a header and a path: letters, digits, "-" and "_" only.
bool IsToken(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-' || c == '_';
  });
}

bool IsHostName(std::string_view host) {
  return !host.empty() && std::all_of(host.begin(), host.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-' || c == '.' || c == '_';
  });
}

bool IsIpv6Literal(std::string_view host) {
  return host.size() > 2 && host.front() == '[' && host.back() == ']' &&
         std::all_of(host.begin() + 1, host.end() - 1,
                     [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0 || c == ':' || c == '.'; });
}

bool IsPort(std::string_view port) {
  unsigned value = 0;
  auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
  return ec == std::errc() && end == port.data() + port.size() && value >= 1 && value <= 65535;
}

}  // namespace

std::string Dsn::EnvelopeUrl() const {
  std::string url = scheme + "://" + host;
  if (!port.empty()) url += ":" + port;
  return url + path_prefix + "/api/" + project_id + "/envelope/";
}

Result<Dsn> ParseDsn(std::string_view text) {
  Dsn dsn;
  size_t scheme_end = text.find("://");
  if (scheme_end == std::string_view::npos) return Invalid("missing scheme");
  dsn.scheme = std::string(text.substr(0, scheme_end));
  if (dsn.scheme != "http" && dsn.scheme != "https") return Invalid("scheme must be http or https");
  std::string_view rest = text.substr(scheme_end + 3);
  if (rest.find_first_of("?#") != std::string_view::npos) return Invalid("query or fragment not allowed");

  size_t path_start = rest.find('/');
  if (path_start == std::string_view::npos) return Invalid("missing project id");
  std::string_view authority = rest.substr(0, path_start);
  std::string_view path = rest.substr(path_start);

  size_t at = authority.rfind('@');
  if (at == std::string_view::npos) return Invalid("missing public key");
  std::string_view user = authority.substr(0, at);
  dsn.public_key = std::string(user.substr(0, user.find(':')));  // a legacy secret is ignored
  if (!IsToken(dsn.public_key)) return Invalid("malformed public key");

  std::string_view host_port = authority.substr(at + 1);
  size_t host_end = host_port.starts_with('[') ? host_port.find(']') + 1 : host_port.rfind(':');
  if (host_end == 0) return Invalid("malformed host");
  if (host_end == std::string_view::npos || host_end >= host_port.size()) host_end = host_port.size();
  dsn.host = std::string(host_port.substr(0, host_end));
  if (!IsHostName(dsn.host) && !IsIpv6Literal(dsn.host)) return Invalid("malformed host");
  if (host_end < host_port.size()) {
    if (host_port[host_end] != ':' || !IsPort(host_port.substr(host_end + 1))) return Invalid("malformed port");
    dsn.port = std::string(host_port.substr(host_end + 1));
  }

  if (path.size() > 1 && path.ends_with('/')) path.remove_suffix(1);
  size_t last_slash = path.rfind('/');
  dsn.project_id = std::string(path.substr(last_slash + 1));
  if (!IsToken(dsn.project_id)) return Invalid("malformed project id");
  dsn.path_prefix = std::string(path.substr(0, last_slash));
  if (dsn.path_prefix.find("//") != std::string::npos ||
      dsn.path_prefix.find_first_of(" \t\r\n\\") != std::string::npos) {
    return Invalid("malformed path");
  }
  return dsn;
}

}  // namespace quorvel::errorreport
