/*
 * Turns a device-address click into a clipboard copy plus one notification. AddressCopy::Copy
 * hands the address to clipboard::Copy with the stored options and logs the outcome. It then
 * passes the notification from CopiedNotification or NotCopiedNotification to the notify callback,
 * if one was given. Brief sets the urgency and desktop-entry hints that both notifications share.
 */
#include "internal/shell/address_copy.h"

#include <cstdint>

#include "lib/text/utf8.h"

namespace quorvel::shell {
namespace {

notifications::Notification Brief(std::string summary, std::string body, std::uint8_t urgency) {
  // Only the summary, which carries the caller's address, goes through RepairUtf8; the body is
  // moved in as given.
  notifications::Notification notification{.summary = text::RepairUtf8(summary), .body = std::move(body)};
  notification.hints["urgency"] = urgency;
  // Lets the server find our name and icon in the installed desktop entry.
  notification.hints["desktop-entry"] = std::string("quorvel-tray");
  return notification;
}

}  // namespace

notifications::Notification CopiedNotification(const std::string& address) {
  notifications::Notification notification = Brief("Copied " + address, "", 0);
  // A confirmation, not news: gone by itself and kept out of the history.
  notification.hints["transient"] = true;
  // Gone after three seconds unless the server ignores the timeout.
  notification.expireTimeoutMs = 3000;
  return notification;
}

notifications::Notification NotCopiedNotification(const std::string& address, const Error& error,
                                                  clipboard::Session session) {
  std::string body;
  // Any error other than kNoTool gets the generic text. A missing tool with no session says there
  // is nowhere to copy to; otherwise the session's package is named, for example "Install
  // wl-clipboard to copy from the menu." under Wayland.
  if (!error.Is(clipboard::kNoTool)) {
    body = "The clipboard tool failed.";
  } else if (session == clipboard::Session::kNone) {
    body = "No desktop session was found to copy to.";
  } else {
    body = "Install " + std::string(clipboard::ToolPackage(session)) + " to copy from the menu.";
  }
  // Urgency 1 here against 0 for the confirmation.
  return Brief("Could not copy " + address, std::move(body), 1);
}

AddressCopy::AddressCopy(logs::Logger& logger, Notify notify, clipboard::Options options)
    : logger_(logger), notify_(std::move(notify)), options_(options) {}

void AddressCopy::Copy(const std::string& address) {
  if (address.empty()) return;
  auto copied = clipboard::Copy(address, options_);
  if (!copied) {
    logger_.Error("failed to copy device address", {logs::Err(copied.error())});
    // The session is read at the moment of failure, so the package named matches the desktop
    // running now.
    if (notify_) notify_(NotCopiedNotification(address, copied.error(), clipboard::CurrentSession()));
    return;
  }
  // On success the value is the name of the tool that took the text.
  logger_.Info("copied device address", {logs::String("tool", *copied)});
  if (notify_) notify_(CopiedNotification(address));
}

}  // namespace quorvel::shell
