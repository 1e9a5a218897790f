// Keep-alive pings of the GUI client keep going while the tray makes no calls: a proxy between
// the client and a GUI server counts the client's HTTP/2 PING frames.

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "internal/gui/dial.h"
#include "internal/gui/gui_client_connection.h"
#include "internal/gui/test_support.h"
#include "internal/gui/unix_listener.h"
#include "internal/logs/recording_logger.h"

namespace quorvel::gui {
namespace {

using ::quorvel::test::TempDir;
using test::EndpointsIn;
using test::kPatience;
using test::RecordingGUI;

int connectTo(const std::string& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Reads the client's side of an HTTP/2 connection and counts PING frames that are not answers.
class PingCounter {
 public:
  void Feed(const char* data, size_t size) {
    bytes_.append(data, size);
    constexpr size_t kPreface = 24;
    if (!preface_seen_) {
      if (bytes_.size() < kPreface) return;
      bytes_.erase(0, kPreface);
      preface_seen_ = true;
    }
    while (bytes_.size() >= 9) {
      const auto byte = [&](size_t i) { return static_cast<unsigned char>(bytes_[i]); };
      const size_t length = (size_t{byte(0)} << 16) | (size_t{byte(1)} << 8) | byte(2);
      if (bytes_.size() < 9 + length) return;
      constexpr unsigned kPing = 0x6;
      constexpr unsigned kAck = 0x1;
      if (byte(3) == kPing && (byte(4) & kAck) == 0) {
        std::lock_guard lock(mutex_);
        ++pings_;
        changed_.notify_all();
      }
      bytes_.erase(0, 9 + length);
    }
  }
  int Pings() {
    std::lock_guard lock(mutex_);
    return pings_;
  }
  // Waits until `count` pings were seen in all; false when they did not come within the bound.
  bool WaitFor(int count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kPatience, [&] { return pings_ >= count; });
  }

 private:
  std::string bytes_;
  bool preface_seen_ = false;
  std::mutex mutex_;
  std::condition_variable changed_;
  int pings_ = 0;
};

// Forwards one connection from `listen_path` to `upstream_path` until stopped.
class CountingProxy {
 public:
  CountingProxy(const std::string& listen_path, std::string upstream_path)
      : listener_(ListenOwnerOnly(listen_path).value()),
        thread_([this, upstream = std::move(upstream_path)](std::stop_token stop) { run(stop, upstream); }) {}

  PingCounter& Counter() { return counter_; }

 private:
  void run(const std::stop_token& stop, const std::string& upstream_path) {
    int client = -1;
    while (client < 0 && !stop.stop_requested()) {
      pollfd ready{.fd = listener_.Fd(), .events = POLLIN, .revents = 0};
      if (::poll(&ready, 1, 50) == 1) client = ::accept4(listener_.Fd(), nullptr, nullptr, SOCK_CLOEXEC);
    }
    if (client < 0) return;
    const int upstream = connectTo(upstream_path);
    if (upstream < 0) {
      ::close(client);
      return;
    }
    char buffer[16384];
    while (!stop.stop_requested()) {
      pollfd ends[2] = {{.fd = client, .events = POLLIN, .revents = 0},
                        {.fd = upstream, .events = POLLIN, .revents = 0}};
      if (::poll(ends, 2, 50) <= 0) continue;
      if (ends[0].revents != 0) {
        const ssize_t got = ::read(client, buffer, sizeof buffer);
        if (got <= 0 || ::send(upstream, buffer, static_cast<size_t>(got), MSG_NOSIGNAL) != got) break;
        counter_.Feed(buffer, static_cast<size_t>(got));
      }
      if (ends[1].revents != 0) {
        const ssize_t got = ::read(upstream, buffer, sizeof buffer);
        if (got <= 0 || ::send(client, buffer, static_cast<size_t>(got), MSG_NOSIGNAL) != got) break;
      }
    }
    ::close(client);
    ::close(upstream);
  }

  UnixListener listener_;
  PingCounter counter_;
  std::jthread thread_;  // last: stopped before the members it uses go
};

TEST(DialArguments, KeepAlivePingsGoOnWhileNoCallIsMade) {
  TempDir dir;
  const std::string gui_socket = dir / "gui.sock";
  RecordingGUI gui_process(gui_socket);
  ASSERT_TRUE(gui_process.Serving());
  CountingProxy proxy(dir / "proxy.sock", gui_socket);

  // The tray's settings with a short period; the library spaces pings at least a second apart.
  constexpr int kShortPeriodMs = 100;
  logs::RecordingLogger logger;
  auto client =
      NewGUIClient(std::make_shared<GuiLink>(dir / "proxy.sock", DialArguments("1.2.3", kShortPeriodMs), logger));
  protos::OpenRequest open;
  open.set_url("about");
  ASSERT_TRUE(client->Open(open).has_value());

  // After the one call, nothing but pings: more than the two a connection allows by default.
  const int after_call = proxy.Counter().Pings();
  EXPECT_TRUE(proxy.Counter().WaitFor(after_call + 4))
      << "pings after the call: " << proxy.Counter().Pings() - after_call;
}

}  // namespace
}  // namespace quorvel::gui
