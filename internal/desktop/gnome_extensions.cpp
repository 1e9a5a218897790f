#include "internal/desktop/gnome_extensions.h"

#include <systemd/sd-bus.h>

#include <sdbus-c++/sdbus-c++.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>

#include "lib/text/utf8.h"

namespace quorvel::desktop {
namespace {

std::uint64_t Usec(std::chrono::milliseconds timeout) {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(timeout).count());
}

struct BusUnref {
  void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
};
struct MessageUnref {
  void operator()(sd_bus_message* message) const { sd_bus_message_unref(message); }
};
using BusPtr = std::unique_ptr<sd_bus, BusUnref>;
using MessagePtr = std::unique_ptr<sd_bus_message, MessageUnref>;

std::string Errno(int r) { return std::strerror(r < 0 ? -r : r); }

Result<BusPtr> OpenBus(const std::string& address) {
  sd_bus* bus = nullptr;
  int r = 0;
  if (address.empty()) {
    r = sd_bus_open_user(&bus);
  } else if ((r = sd_bus_new(&bus)) >= 0 && (r = sd_bus_set_address(bus, address.c_str())) >= 0 &&
             (r = sd_bus_set_bus_client(bus, 1)) >= 0) {
    r = sd_bus_start(bus);
  }
  BusPtr owned(bus);
  if (r < 0) return Fail("cannot connect to the bus: " + Errno(r));
  return owned;
}

// What is kept of one GetExtensionInfo reply.
struct Info {
  bool empty = true;  // an unknown identifier comes back as an empty dictionary
  std::optional<double> state;
  std::string name;
};

// The name as a user may be shown it: valid UTF-8, no control characters, cut.
std::string ShownName(std::string_view raw) {
  const std::string repaired = text::RepairUtf8(raw);
  std::string shown;
  std::size_t characters = 0;
  for (std::size_t at = 0; at < repaired.size();) {
    const text::Utf8Char c = text::DecodeUtf8(repaired, at);
    const std::size_t length = c.length == 0 ? 1 : c.length;
    if (++characters > kMaxExtensionNameLength) return shown + "…";
    if (c.code >= 0x20 && c.code != 0x7f && !(c.code >= 0x80 && c.code < 0xa0)) shown.append(repaired, at, length);
    at += length;
  }
  return shown;
}

// Reads a{sv} for "state" (d) and "name" (s) and skips the rest.
Result<Info> ReadInfo(sd_bus_message* reply) {
  Info info;
  int r = sd_bus_message_enter_container(reply, SD_BUS_TYPE_ARRAY, "{sv}");
  if (r < 0) return Fail("unexpected reply: " + Errno(r));
  for (int entries = 0;; ++entries) {
    r = sd_bus_message_enter_container(reply, SD_BUS_TYPE_DICT_ENTRY, "sv");
    if (r < 0) return Fail("unexpected reply: " + Errno(r));
    if (r == 0) break;
    if (entries >= kMaxExtensionInfoEntries) {
      return Fail("reply too large: more than " + std::to_string(kMaxExtensionInfoEntries) + " entries");
    }
    info.empty = false;
    const char* key = nullptr;
    if ((r = sd_bus_message_read_basic(reply, SD_BUS_TYPE_STRING, &key)) < 0)
      return Fail("unexpected reply: " + Errno(r));
    const std::string_view name(key);
    if (name == "state" && sd_bus_message_verify_type(reply, SD_BUS_TYPE_VARIANT, "d") > 0) {
      double state = 0;
      r = sd_bus_message_read(reply, "v", "d", &state);
      info.state = state;
    } else if (name == "name" && sd_bus_message_verify_type(reply, SD_BUS_TYPE_VARIANT, "s") > 0) {
      const char* text = nullptr;
      r = sd_bus_message_read(reply, "v", "s", &text);
      if (r >= 0 && text != nullptr) info.name = ShownName(text);
    } else {
      r = sd_bus_message_skip(reply, "v");
    }
    if (r < 0 || (r = sd_bus_message_exit_container(reply)) < 0) return Fail("unexpected reply: " + Errno(r));
  }
  sd_bus_message_exit_container(reply);
  return info;
}

Result<Info> ExtensionInfo(sd_bus* bus, const char* service, const char* path, const std::string& uuid,
                           std::chrono::milliseconds timeout) {
  sd_bus_message* call = nullptr;
  int r = sd_bus_message_new_method_call(bus, &call, service, path, kExtensionsInterface, "GetExtensionInfo");
  MessagePtr owned_call(call);
  if (r >= 0) r = sd_bus_message_append(call, "s", uuid.c_str());
  if (r < 0) return Fail("failed to ask " + std::string(service) + ": " + Errno(r));
  sd_bus_error error = SD_BUS_ERROR_NULL;
  sd_bus_message* reply = nullptr;
  r = sd_bus_call(bus, call, Usec(timeout), &error, &reply);
  MessagePtr owned_reply(reply);
  if (r < 0) {
    std::string why =
        error.name != nullptr ? std::string(error.name) + ": " + (error.message ? error.message : "") : Errno(r);
    sd_bus_error_free(&error);
    return Fail("failed to ask " + std::string(service) + " about extension " + uuid + ": " + why);
  }
  auto info = ReadInfo(reply);
  if (!info) return Fail("failed to read what " + std::string(service) + " said about extension " + uuid, info.error());
  return info;
}

ExtensionState StateOf(const Info& info) {
  if (info.empty) return ExtensionState::kNotInstalled;
  if (!info.state) return ExtensionState::kBroken;
  return StateFromShell(*info.state);
}

// The shell's own object first; the extensions service where the shell's object does not answer.
Result<Info> AskShell(sd_bus* bus, const std::string& uuid, std::chrono::milliseconds timeout) {
  auto info = ExtensionInfo(bus, kGnomeShellName, kGnomeShellPath, uuid, timeout);
  if (info) return info;
  auto forwarded = ExtensionInfo(bus, kExtensionsName, kExtensionsPath, uuid, timeout);
  if (forwarded) return forwarded;
  return Fail(info.error().Message() + "; " + forwarded.error().Message());
}

}  // namespace

ExtensionState StateFromShell(double state) {
  // GNOME Shell's ExtensionState: 1 enabled, 2 disabled, 6 initialized (never turned on); 3 error,
  // 4 out of date, 5 downloading; 7 and 8 are the shell turning it off or on right now.
  switch (static_cast<int>(state)) {
    case 1:
    case 8: return ExtensionState::kEnabled;
    case 2:
    case 6:
    case 7: return ExtensionState::kDisabled;
    default: return ExtensionState::kBroken;
  }
}

Result<AppIndicatorExtension> QueryAppIndicator(const std::string& busAddress, std::chrono::milliseconds timeout) {
  auto bus = OpenBus(busAddress);
  if (!bus) return Fail("failed to reach GNOME Shell", bus.error());
  AppIndicatorExtension found;
  for (const std::string& uuid : kAppIndicatorUuids) {
    auto info = AskShell(bus->get(), uuid, timeout);
    if (!info) return std::unexpected(info.error());
    const ExtensionState state = StateOf(*info);
    if (state == ExtensionState::kEnabled) return AppIndicatorExtension{state, uuid, info->name};
    // Prefer one that can be turned on over a broken one.
    const bool better = state == ExtensionState::kDisabled ? found.state != ExtensionState::kDisabled
                                                           : found.state == ExtensionState::kNotInstalled;
    if (state != ExtensionState::kNotInstalled && better) found = {state, uuid, info->name};
  }
  return found;
}

Status EnableExtension(sdbus::IConnection& bus, const std::string& uuid, std::chrono::milliseconds timeout) {
  std::string why;
  for (const auto& [service, path] :
       {std::pair{kGnomeShellName, kGnomeShellPath}, std::pair{kExtensionsName, kExtensionsPath}}) {
    try {
      auto shell = sdbus::createProxy(bus, service, path);
      auto call = shell->createMethodCall(kExtensionsInterface, "EnableExtension");
      call << uuid;
      auto reply = shell->callMethod(call, Usec(timeout));
      bool enabled = false;
      reply >> enabled;
      if (!enabled) return Fail("GNOME Shell did not turn on extension " + uuid);
      return {};
    } catch (const std::exception& e) {
      why += (why.empty() ? "" : "; ") + std::string(service) + ": " + e.what();
    }
  }
  return Fail("failed to turn on extension " + uuid + ": " + why);
}

bool NameHasOwner(sdbus::IConnection& bus, const std::string& name, std::chrono::milliseconds timeout) {
  try {
    auto daemon = sdbus::createProxy(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus");
    auto call = daemon->createMethodCall("org.freedesktop.DBus", "NameHasOwner");
    call << name;
    auto reply = daemon->callMethod(call, Usec(timeout));
    bool owned = false;
    reply >> owned;
    return owned;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace quorvel::desktop
