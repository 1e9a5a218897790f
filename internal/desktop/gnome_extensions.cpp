/*
 * Asks GNOME Shell over an sd-bus connection whether its AppIndicator extension is installed and
 * on, and can turn it on. Each question builds a method call with one string argument, waits for
 * the reply up to a timeout, and reads only the keys it needs from the returned dictionary.
 * ShellBus owns the connection and closes it when it goes; the free QueryAppIndicator opens one
 * for a single query. Failures come back as Result values carrying the bus error name and message,
 * or the errno text.
 */
#include "internal/desktop/gnome_extensions.h"

#include <systemd/sd-bus.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>

#include "lib/text/utf8.h"

namespace quorvel::desktop {
namespace {

// sd-bus takes timeouts in microseconds: 2000ms becomes 2000000.
std::uint64_t Usec(std::chrono::milliseconds timeout) {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(timeout).count());
}

// Lets a unique_ptr drop the reference a message came with, so every early return releases it.
struct MessageUnref {
  void operator()(sd_bus_message* message) const { sd_bus_message_unref(message); }
};
using MessagePtr = std::unique_ptr<sd_bus_message, MessageUnref>;

// sd-bus returns negative errno values; the sign is dropped so -ENOENT and ENOENT give the same
// text.
std::string Errno(int r) { return std::strerror(r < 0 ? -r : r); }

// The error a failed call left, or the errno it returned.
std::string CallError(sd_bus_error& error, int r) {
  // A bus error name, set when the peer answered with an error, tells more than the errno; without
  // one the return value is all there is.
  std::string why =
      error.name != nullptr ? std::string(error.name) + ": " + (error.message ? error.message : "") : Errno(r);
  // Freed here after its text is copied, so no caller has to.
  sd_bus_error_free(&error);
  return why;
}

// Calls `method` with one string argument and returns the reply.
Result<MessagePtr> CallWithString(sd_bus* bus, const char* service, const char* path, const char* interface,
                                  const char* method, const std::string& argument, std::chrono::milliseconds timeout) {
  sd_bus_message* call = nullptr;
  int r = sd_bus_message_new_method_call(bus, &call, service, path, interface, method);
  // Owned before the check so a call allocated before a failing append is still released.
  MessagePtr owned_call(call);
  if (r >= 0) r = sd_bus_message_append(call, "s", argument.c_str());
  if (r < 0) return Fail("cannot call " + std::string(service) + ": " + Errno(r));
  sd_bus_error error = SD_BUS_ERROR_NULL;
  sd_bus_message* reply = nullptr;
  // Blocks until a reply, an error reply or the timeout; on failure `error` may hold the peer's
  // error.
  r = sd_bus_call(bus, call, Usec(timeout), &error, &reply);
  MessagePtr owned_reply(reply);
  if (r < 0) return Fail(CallError(error, r));
  return owned_reply;
}

Result<bool> ReadBool(sd_bus_message* reply) {
  int value = 0;
  // A D-Bus boolean is read into an int; any nonzero value counts as true.
  if (const int r = sd_bus_message_read_basic(reply, SD_BUS_TYPE_BOOLEAN, &value); r < 0) {
    return Fail("unexpected reply: " + Errno(r));
  }
  return value != 0;
}

// What is kept of one GetExtensionInfo reply.
struct Info {
  // Cleared by the first entry of any key, so a reply holding only unknown keys still counts as
  // installed.
  bool empty = true;  // an unknown identifier comes back as an empty dictionary
  std::optional<double> state;
  std::string name;
};

// The name as a user may be shown it: valid UTF-8, no control characters, cut.
std::string ShownName(std::string_view raw) {
  // Invalid UTF-8 is repaired first so the decoding below meets only valid sequences.
  const std::string repaired = text::RepairUtf8(raw);
  std::string shown;
  std::size_t characters = 0;
  for (std::size_t at = 0; at < repaired.size();) {
    const text::Utf8Char c = text::DecodeUtf8(repaired, at);
    // A zero length would stop the loop from advancing, so one byte is taken instead.
    const std::size_t length = c.length == 0 ? 1 : c.length;
    // Counts characters, not bytes, and dropped control characters count too: with a limit of 64
    // the 65th character ends the name with an ellipsis.
    if (++characters > kMaxExtensionNameLength) return shown + "…";
    // Drops C0 controls, DEL and the C1 range 0x80 to 0x9f, and keeps every other character's
    // bytes as they are.
    if (c.code >= 0x20 && c.code != 0x7f && !(c.code >= 0x80 && c.code < 0xa0)) shown.append(repaired, at, length);
    at += length;
  }
  return shown;
}

// Reads a{sv} for "state" (d) and "name" (s) and skips the rest.
Result<Info> ReadInfo(sd_bus_message* reply) {
  Info info;
  // The body must be a{sv}; a reply of another signature fails here.
  int r = sd_bus_message_enter_container(reply, SD_BUS_TYPE_ARRAY, "{sv}");
  if (r < 0) return Fail("unexpected reply: " + Errno(r));
  for (int entries = 0;; ++entries) {
    r = sd_bus_message_enter_container(reply, SD_BUS_TYPE_DICT_ENTRY, "sv");
    if (r < 0) return Fail("unexpected reply: " + Errno(r));
    // Zero means the array has no more entries.
    if (r == 0) break;
    // With a limit of 1000, entries 0 to 999 are read and the 1001st fails the whole reply instead
    // of being read.
    if (entries >= kMaxExtensionInfoEntries) {
      return Fail("reply too large: more than " + std::to_string(kMaxExtensionInfoEntries) + " entries");
    }
    info.empty = false;
    const char* key = nullptr;
    if ((r = sd_bus_message_read_basic(reply, SD_BUS_TYPE_STRING, &key)) < 0)
      return Fail("unexpected reply: " + Errno(r));
    const std::string_view name(key);
    // A known key whose variant has another type falls through to be skipped, so a state sent as
    // an integer leaves no state and the extension reads as broken.
    if (name == "state" && sd_bus_message_verify_type(reply, SD_BUS_TYPE_VARIANT, "d") > 0) {
      double state = 0;
      r = sd_bus_message_read(reply, "v", "d", &state);
      info.state = state;
    } else if (name == "name" && sd_bus_message_verify_type(reply, SD_BUS_TYPE_VARIANT, "s") > 0) {
      const char* text = nullptr;
      r = sd_bus_message_read(reply, "v", "s", &text);
      // The text points into the reply, so it is copied, cleaned, before the reply is released.
      if (r >= 0 && text != nullptr) info.name = ShownName(text);
    } else {
      // Each entry's value must be read or skipped before its container can be exited.
      r = sd_bus_message_skip(reply, "v");
    }
    // r holds the read or skip result; only when that succeeded is the entry closed.
    if (r < 0 || (r = sd_bus_message_exit_container(reply)) < 0) return Fail("unexpected reply: " + Errno(r));
  }
  // The array's exit result is not checked: every entry has been read by now.
  sd_bus_message_exit_container(reply);
  return info;
}

Result<Info> ExtensionInfo(sd_bus* bus, const char* service, const char* path, const std::string& uuid,
                           std::chrono::milliseconds timeout) {
  auto reply = CallWithString(bus, service, path, kExtensionsInterface, "GetExtensionInfo", uuid, timeout);
  // The call's error is kept as the cause, under a message naming the service and identifier.
  if (!reply) return Fail("failed to ask " + std::string(service) + " about extension " + uuid, reply.error());
  auto info = ReadInfo(reply->get());
  if (!info) return Fail("failed to read what " + std::string(service) + " said about extension " + uuid, info.error());
  return info;
}

ExtensionState StateOf(const Info& info) {
  // An empty dictionary is how the shell answers for an identifier it does not know.
  if (info.empty) return ExtensionState::kNotInstalled;
  // Entries but no numeric state: installed yet unreadable, so treated as broken.
  if (!info.state) return ExtensionState::kBroken;
  return StateFromShell(*info.state);
}

// The shell's own object first; the extensions service where the shell's object does not answer.
Result<Info> AskShell(sd_bus* bus, const std::string& uuid, std::chrono::milliseconds timeout) {
  auto info = ExtensionInfo(bus, kGnomeShellName, kGnomeShellPath, uuid, timeout);
  // Errors of both asks are joined, and only when the second one fails too.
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

void ShellBus::Close::operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }

Result<ShellBus> ShellBus::Open(const std::string& address) {
  sd_bus* bus = nullptr;
  int r = 0;
  // Empty address: the user's session bus, found the way sd-bus usually finds it.
  if (address.empty()) {
    r = sd_bus_open_user(&bus);
  } else if ((r = sd_bus_new(&bus)) >= 0 && (r = sd_bus_set_address(bus, address.c_str())) >= 0 &&
             (r = sd_bus_set_bus_client(bus, 1)) >= 0) {
    r = sd_bus_start(bus);
  }
  // Owned before the check so a bus left half set up is closed on failure too.
  ShellBus owned(bus);
  if (r < 0) return Fail("cannot connect to the bus: " + Errno(r));
  return owned;
}

Result<bool> ShellBus::NameHasOwner(const std::string& name, std::chrono::milliseconds timeout) {
  // Asks the bus daemon itself, whose reply is one boolean.
  auto reply = CallWithString(bus_.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                              "NameHasOwner", name, timeout);
  if (!reply) return Fail("failed to ask the bus whether " + name + " runs", reply.error());
  return ReadBool(reply->get());
}

Result<AppIndicatorExtension> ShellBus::QueryAppIndicator(std::chrono::milliseconds timeout) {
  AppIndicatorExtension found;
  // Identifiers are asked in list order; an error stops the query instead of moving on.
  for (const std::string& uuid : kAppIndicatorUuids) {
    auto info = AskShell(bus_.get(), uuid, timeout);
    if (!info) return std::unexpected(info.error());
    const ExtensionState state = StateOf(*info);
    // The first enabled identifier returns at once, and later ones are not asked.
    if (state == ExtensionState::kEnabled) return AppIndicatorExtension{state, uuid, info->name};
    // Prefer one that can be turned on over a broken one.
    const bool better = state == ExtensionState::kDisabled ? found.state != ExtensionState::kDisabled
                                                           : found.state == ExtensionState::kNotInstalled;
    // A disabled one replaces anything not already disabled; a broken one only fills an empty
    // slot. Broken then disabled gives disabled; disabled then broken keeps disabled.
    if (state != ExtensionState::kNotInstalled && better) found = {state, uuid, info->name};
  }
  // Not installed, with an empty uuid, when the shell knew no identifier.
  return found;
}

Status ShellBus::EnableExtension(const std::string& uuid, std::chrono::milliseconds timeout) {
  std::string why;
  for (const auto& [service, path] :
       {std::pair{kGnomeShellName, kGnomeShellPath}, std::pair{kExtensionsName, kExtensionsPath}}) {
    auto reply = CallWithString(bus_.get(), service, path, kExtensionsInterface, "EnableExtension", uuid, timeout);
    // A failed call and an unreadable reply are handled alike: both move on to the next service.
    Result<bool> enabled = reply ? ReadBool(reply->get()) : Result<bool>(std::unexpected(reply.error()));
    if (enabled) {
      // A false answer ends the attempt: the shell was reached, so the other service is not tried.
      if (!*enabled) return Fail("GNOME Shell did not turn on extension " + uuid);
      return {};
    }
    // Each service's failure is kept, joined by semicolons.
    why += (why.empty() ? "" : "; ") + std::string(service) + ": " + enabled.error().Message();
  }
  return Fail("failed to turn on extension " + uuid + ": " + why);
}

Result<AppIndicatorExtension> QueryAppIndicator(const std::string& busAddress, std::chrono::milliseconds timeout) {
  // The connection is opened for this one query and closed when `bus` goes at return.
  auto bus = ShellBus::Open(busAddress);
  if (!bus) return Fail("failed to reach GNOME Shell", bus.error());
  return bus->QueryAppIndicator(timeout);
}

}  // namespace quorvel::desktop
