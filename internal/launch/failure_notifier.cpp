#include "internal/launch/failure_notifier.h"

#include <cstdint>
#include <utility>

#include "lib/lenientjson/lenient_json.h"

namespace quorvel::launch {
namespace {

// Names come from the organization's administrators and the user's preferences: valid UTF-8 for
// the bus, no control characters, and in the body (which servers may render as markup) no markup.
std::string Displayable(std::string_view text, bool markup) {
  std::string out;
  for (char c : lenientjson::RepairUtf8(text)) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) {
      out += ' ';
    } else if (!markup) {
      out += c;
    } else if (c == '&') {
      out += "&amp;";
    } else if (c == '<') {
      out += "&lt;";
    } else if (c == '>') {
      out += "&gt;";
    } else {
      out += c;
    }
  }
  return out;
}

std::string Reason(const LaunchFailure& failure) {
  switch (failure.reason) {
    case FailureReason::kProgramNotInstalled: {
      std::string reason =
          failure.program.empty()
              ? std::string("The program it opens with is not installed on this computer.")
              : "It opens with " + Displayable(failure.program, true) + ", which is not installed on this computer.";
      if (!failure.install.empty()) reason += " Install " + Displayable(failure.install, true) + ".";
      return reason;
    }
    case FailureReason::kTerminalNotInstalled:
      return "It opens in a terminal window, and none of the supported terminal programs is installed.";
    case FailureReason::kUnsafeName:
      return "Its name or saved settings contain characters that cannot safely be passed on to the program "
             "that opens it.";
  }
  return "";
}

}  // namespace

notifications::Notification FailureNotification(const LaunchFailure& failure) {
  notifications::Notification notification{.summary = "Could not open " + Displayable(failure.resource, false),
                                           .body = Reason(failure)};
  notification.hints["urgency"] = std::uint8_t{1};
  // Lets the server find our name and icon in the installed desktop entry.
  notification.hints["desktop-entry"] = std::string("quorvel-tray");
  return notification;
}

FailureNotifier::FailureNotifier(Send send, Clock clock) : send_(std::move(send)), clock_(std::move(clock)) {}

void FailureNotifier::Report(const LaunchFailure& failure) {
  const auto now = clock_();
  {
    std::lock_guard lock(mu_);
    std::erase_if(last_told_, [&](const auto& told) { return now - told.second >= kQuietPeriod; });
    if (last_told_.contains(failure.resource)) return;
    last_told_[failure.resource] = now;
  }
  // Sent outside the lock: the client may call back on this thread.
  send_(FailureNotification(failure));
}

FailureReporter FailureNotifier::Reporter() {
  return [this](const LaunchFailure& failure) { Report(failure); };
}

}  // namespace quorvel::launch
