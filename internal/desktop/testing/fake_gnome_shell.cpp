#include "internal/desktop/testing/fake_gnome_shell.h"

#include <sdbus-c++/sdbus-c++.h>

namespace quorvel::desktop::test {
namespace {

constexpr const char* kShellName = "org.gnome.Shell";
constexpr const char* kExtensionsName = "org.gnome.Shell.Extensions";
constexpr const char* kShellPath = "/org/gnome/Shell";
constexpr const char* kServicePath = "/org/gnome/Shell/Extensions";
constexpr const char* kInterface = "org.gnome.Shell.Extensions";

using Info = std::map<std::string, sdbus::Variant>;

// Builds one extension's info dictionary. "enabled" is true only when state equals kEnabled, so
// state 2.0 gives false. padding adds keys "padding-0" up to "padding-(n-1)", each holding "x", so
// padding 3 adds three keys and 0 adds none.
Info InfoOf(const std::string& uuid, double state, int padding) {
  // Debian's package lists it under Ubuntu's name.
  const std::string name = uuid == "ubuntu-appindicators@ubuntu.com" ? "Ubuntu AppIndicators"
                                                                     : "AppIndicator and KStatusNotifierItem Support";
  Info info = {{"uuid", sdbus::Variant(uuid)},
               {"name", sdbus::Variant(name)},
               {"state", sdbus::Variant(state)},
               {"enabled", sdbus::Variant(state == kEnabled)},
               {"type", sdbus::Variant(1.0)}};
  for (int i = 0; i < padding; ++i) info.emplace("padding-" + std::to_string(i), sdbus::Variant(std::string("x")));
  return info;
}

}  // namespace

Result<std::unique_ptr<FakeGnomeShell>> FakeGnomeShell::Start(const std::string& busAddress,
                                                              std::map<std::string, double> extensions,
                                                              Options options) {
  // The constructor is private, so std::make_unique cannot reach it and new is used here.
  auto shell = std::unique_ptr<FakeGnomeShell>(new FakeGnomeShell());
  shell->extensions_ = std::move(extensions);
  shell->options_ = options;
  try {
    shell->connection_ = sdbus::createSessionBusConnectionWithAddress(busAddress);
    // Objects are exported before the names are requested, so a client that sees a name already
    // finds the methods registered.
    shell->shell_object_ = shell->Export(kShellPath);
    if (options.extensions_service) shell->service_object_ = shell->Export(kServicePath);
    shell->connection_->requestName(kShellName);
    if (options.extensions_service) shell->connection_->requestName(kExtensionsName);
    shell->connection_->enterEventLoopAsync();
  } catch (const std::exception& e) {
    // Any sdbus failure on connecting, exporting or taking a name lands here; the partly built
    // shell is then destroyed, and its destructor may meet a name it never got, which is why it
    // catches on release.
    return Fail(std::string("failed to start the GNOME Shell stand-in: ") + e.what());
  }
  return shell;
}

FakeGnomeShell::~FakeGnomeShell() {
  // A Start that failed before connecting leaves no connection, hence nothing to release.
  if (!connection_) return;
  try {
    if (options_.extensions_service) connection_->releaseName(kExtensionsName);
    connection_->releaseName(kShellName);
  } catch (const std::exception&) {
  }
  // The loop is left before the objects are reset, because their handlers capture this.
  connection_->leaveEventLoop();
  service_object_.reset();
  shell_object_.reset();
}

std::unique_ptr<sdbus::IObject> FakeGnomeShell::Export(const std::string& path) {
  auto object = sdbus::createObject(*connection_, path);
  // Every call is counted, including calls for unknown uuids, which are answered with an empty
  // dictionary.
  object->registerMethod("GetExtensionInfo").onInterface(kInterface).implementedAs([this](const std::string& uuid) {
    std::lock_guard lock(mu_);
    ++info_calls_;
    const auto found = extensions_.find(uuid);
    return found == extensions_.end() ? Info{} : InfoOf(uuid, found->second, options_.padding_entries);
  });
  object->registerMethod("ListExtensions").onInterface(kInterface).implementedAs([this] {
    std::lock_guard lock(mu_);
    std::map<std::string, Info> all;
    // The listing never carries padding, whatever padding_entries is set to.
    for (const auto& [uuid, state] : extensions_) all[uuid] = InfoOf(uuid, state, 0);
    return all;
  });
  object->registerMethod("EnableExtension").onInterface(kInterface).implementedAs([this](const std::string& uuid) {
    std::lock_guard lock(mu_);
    // The call is recorded and waiters are woken before the lookup, so an unknown uuid is recorded
    // too and the call answers false.
    enable_calls_.push_back(uuid);
    changed_.notify_all();
    const auto found = extensions_.find(uuid);
    if (found == extensions_.end()) return false;
    found->second = kEnabled;
    return true;
  });
  object->finishRegistration();
  return object;
}

std::vector<std::string> FakeGnomeShell::EnableCalls() const {
  std::lock_guard lock(mu_);
  return enable_calls_;
}

bool FakeGnomeShell::WaitForEnableCalls(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mu_);
  // Calls recorded before the wait count toward count. The result is false only if the timeout
  // passes with fewer recorded.
  return changed_.wait_for(lock, timeout, [&] { return enable_calls_.size() >= count; });
}

int FakeGnomeShell::InfoCalls() const {
  std::lock_guard lock(mu_);
  return info_calls_;
}

}  // namespace quorvel::desktop::test
