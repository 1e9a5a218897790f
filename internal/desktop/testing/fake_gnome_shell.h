#pragma once

// GNOME Shell as the tray sees it, for tests: owns org.gnome.Shell (its extensions interface on
// /org/gnome/Shell) and, where gjs is installed, the org.gnome.Shell.Extensions service, and answers
// for the extensions it is given under the names the distributions list them by. EnableExtension
// marks one enabled and is recorded.

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "lib/errors/error.h"

namespace sdbus {
class IConnection;
class IObject;
}  // namespace sdbus

namespace quorvel::desktop::test {

// GNOME Shell's numbers: 1 enabled, 2 disabled, 3 error, 6 initialized.
inline constexpr double kEnabled = 1;
inline constexpr double kDisabled = 2;
inline constexpr double kError = 3;

class FakeGnomeShell {
 public:
  struct Options {
    // False: a shell without gjs, whose own object alone answers.
    bool extensions_service = true;
    // Extra keys in every GetExtensionInfo answer: a shell that floods its caller.
    int padding_entries = 0;
  };

  // `extensions`: installed uuid -> state.
  static Result<std::unique_ptr<FakeGnomeShell>> Start(const std::string& busAddress,
                                                       std::map<std::string, double> extensions, Options options);
  static Result<std::unique_ptr<FakeGnomeShell>> Start(const std::string& busAddress,
                                                       std::map<std::string, double> extensions) {
    return Start(busAddress, std::move(extensions), Options{});
  }
  ~FakeGnomeShell();  // gives the names up

  std::vector<std::string> EnableCalls() const;
  bool WaitForEnableCalls(std::size_t count, std::chrono::milliseconds timeout) const;
  int InfoCalls() const;

 private:
  FakeGnomeShell() = default;
  std::unique_ptr<sdbus::IObject> Export(const std::string& path);

  Options options_;
  std::unique_ptr<sdbus::IConnection> connection_;
  std::unique_ptr<sdbus::IObject> shell_object_;
  std::unique_ptr<sdbus::IObject> service_object_;
  mutable std::mutex mu_;
  mutable std::condition_variable changed_;
  std::map<std::string, double> extensions_;
  std::vector<std::string> enable_calls_;
  int info_calls_ = 0;
};

}  // namespace quorvel::desktop::test
