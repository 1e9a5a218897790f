// Peak memory of reading hostile /state replies the way the tray reads them: a child process serves
// bodies of one shape just under the reply cap on a Unix socket; this process fetches them through
// the real client and device state, in turn and overlapping, and prints its own peak RSS. Run one
// shape per process (the peak is the process's):
//
//   state_peak routes --passes 3 --overlap 2
//   state_peak bad-text --passes 12 --log-home /tmp/h   (log bytes of a minute of 5 s passes)
//   state_peak --smoke                                  (100 plausible resources, read once)
//
// Shapes: routes (2^24+1 empty texts in managed_routes), objects (peers of {}), services, public_ips,
// long-text, long-number, bad-text (1 MB with a control character at its end), real <n> (n
// plausible resources).

#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "internal/service/quorvel_service_impl.h"
#include "internal/logs/default_logger.h"
#include "internal/viewmodel/device_state.h"

namespace {

using namespace quorvel;

constexpr std::size_t kCap = std::size_t{64} << 20;

std::string Repeat(std::string_view head, std::string_view item, std::size_t count, std::string_view tail) {
  std::string body(head);
  body.reserve(head.size() + count * (item.size() + 1) + tail.size());
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) body += ',';
    body += item;
  }
  return body + std::string(tail);
}

// What fills the cap with `item`, less the room the per-request prefix takes.
std::size_t Fill(std::string_view item) { return (kCap - 4096) / (item.size() + 1); }

std::string Real(std::size_t resources) {
  std::string body = R"("last_updated_at":"2026-01-01T00:00:00Z","peers":[{"name":"gw","services":[)";
  for (std::size_t i = 0; i < resources; ++i) {
    if (i > 0) body += ',';
    const std::string n = std::to_string(i);
    body += R"({"name":"resource-)" + n + R"(.prod","type":"ssh","ipv4_address":"100.70.)" + std::to_string(i % 250) +
            "." + std::to_string(i / 250 % 250) + R"(","dns_name":"resource-)" + n +
            R"(.internal.example.com","upstream_type":"","upstream_port":22,"has_upstream_username":true,)" +
            R"("upstream_ssh_type":"certificate","tags":{"env":"prod","team":"core"},)" +
            R"("public_ips":[{"ip_address":"203.0.113.)" + std::to_string(i % 250) +
            R"(","type":"ipv4","metadata":{"country_code":"DE","city_name":"Berlin"}}]})";
  }
  return body + "]}]}";
}

// The body after `{"device_id":"<request number>",`.
std::string Tail(const std::string& shape, std::size_t real) {
  if (shape == "routes") return Repeat(R"("managed_routes":[)", R"("")", (std::size_t{1} << 24) + 1, "]}");
  if (shape == "objects") return Repeat(R"("peers":[)", "{}", Fill("{}"), "]}");
  if (shape == "services") return Repeat(R"("peers":[{"services":[)", "{}", Fill("{}"), "]}]}");
  if (shape == "public_ips") return Repeat(R"("peers":[{"services":[{"public_ips":[)", "{}", Fill("{}"), "]}]}]}");
  if (shape == "long-text") return R"("self_ip_v4":")" + std::string(kCap - 4096, 'a') + R"("})";
  if (shape == "long-number")
    return R"("peers":[{"persistent_keepalive_interval":)" + std::string(kCap - 4096, '9') + "}]}";
  if (shape == "bad-text") return R"("self_ip_v4":")" + std::string(1 << 20, 'a') + "\x01\"}";
  if (shape == "real") return Real(real);
  return {};
}

void WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

// The child: answers every connection with the next body and closes it.
[[noreturn]] void Serve(int listener, const std::string& tail) {
  for (std::size_t request = 0;; ++request) {
    const int fd = ::accept(listener, nullptr, nullptr);
    if (fd < 0) std::_Exit(0);
    std::string head;
    char buffer[4096];
    while (head.find("\r\n\r\n") == std::string::npos) {
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n <= 0) break;
      head.append(buffer, static_cast<std::size_t>(n));
    }
    char prefix[64];
    std::snprintf(prefix, sizeof prefix, R"({"device_id":"%08zu",)", request);
    const std::size_t length = std::strlen(prefix) + tail.size();
    WriteAll(fd, "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(length) +
                     "\r\nConnection: close\r\n\r\n");
    WriteAll(fd, prefix);
    WriteAll(fd, tail);
    ::close(fd);
  }
}

double PeakMb() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <shape> [n] [--passes N] [--overlap K] [--log-home DIR]\n", argv[0]);
    return 2;
  }
  const bool smoke = std::string_view(argv[1]) == "--smoke";
  // The smoke run: a small plausible organization, read once.
  const std::string shape = smoke ? "real" : argv[1];
  std::size_t real = smoke ? 100 : 0;
  int passes = smoke ? 1 : 3;
  int overlap = 1;
  std::string log_home;
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--passes" && i + 1 < argc) {
      passes = std::atoi(argv[++i]);
    } else if (arg == "--overlap" && i + 1 < argc) {
      overlap = std::atoi(argv[++i]);
    } else if (arg == "--log-home" && i + 1 < argc) {
      log_home = argv[++i];
    } else {
      real = static_cast<std::size_t>(std::atol(arg.c_str()));
    }
  }

  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("state-peak-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string socket_path = (dir / "service.sock").string();
  const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, socket_path.c_str(), sizeof address.sun_path - 1);
  if (::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener, 64) != 0) {
    std::perror("listen");
    return 1;
  }
  const pid_t child = ::fork();
  if (child == 0) Serve(listener, Tail(shape, real));
  ::close(listener);

  std::unique_ptr<logs::Logger> logger = logs::NewDiscarding();
  if (!log_home.empty()) {
    logs::Environment env;
    env.home_dir = [log_home]() -> Result<std::string> { return log_home; };
    env.standard_output = std::fopen("/dev/null", "w");
    logger = std::move(logs::New(env).value());
  }
  service::ClientSettings settings;
  settings.socket_path = socket_path;
  settings.total_timeout = std::chrono::seconds(120);
  service::QuorvelServiceImpl client(settings);
  auto device = viewmodel::NewDeviceState(*logger, client);
  const double baseline = PeakMb();

  const auto started = std::chrono::steady_clock::now();
  int failures = 0;
  std::string first_error;
  for (int pass = 0; pass < passes; ++pass) {
    // The refresh loop's fetch, with the sign-in check and GUI refreshes reading /state beside it.
    std::vector<std::thread> others;
    for (int k = 1; k < overlap; ++k) {
      others.emplace_back([&] { static_cast<void>(client.SharedState()); });
    }
    auto fetched = device->Fetch();
    if (!fetched) {
      ++failures;
      if (first_error.empty()) first_error = fetched.error().Message().substr(0, 160);
    }
    for (auto& t : others) t.join();
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

  std::printf("shape=%s passes=%d overlap=%d baseline_mb=%.1f peak_mb=%.1f failed=%d seconds=%.2f\n", shape.c_str(),
              passes, overlap, baseline, PeakMb(), failures, seconds);
  if (!first_error.empty()) std::printf("error: %s\n", first_error.c_str());
  if (auto held = device->State())
    std::printf("held: %zu peers, %zu routes\n", held->Peers.size(), held->ManagedRoutes.size());
  if (!log_home.empty()) {
    logger->Sync();
    const auto log = std::filesystem::path(log_home) / ".quorvel/logs/quorvelgui.log";
    std::printf("log_bytes=%ju\n", static_cast<std::uintmax_t>(std::filesystem::file_size(log)));
  }

  ::kill(child, SIGTERM);
  ::waitpid(child, nullptr, 0);
  std::filesystem::remove_all(dir);
  return 0;
}
