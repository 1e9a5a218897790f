/*
 * Sends desktop notices through a notification client made on the first Send and kept for later
 * ones, and checks once-per-login markers in the configured runtime directory. Failures the client
 * reports are logged, not returned.
 */
#include "internal/desktop/notice_sender.h"

#include <utility>

#include "internal/desktop/login_marker.h"

namespace quorvel::desktop {

NoticeSender::NoticeSender(NoticeSenderOptions options, logs::Logger& logger)
    : options_(std::move(options)), logger_(logger) {}

NoticeSender::~NoticeSender() = default;

bool NoticeSender::FirstInLogin(std::string_view marker) { return ClaimOncePerLogin(options_.runtime_dir, marker); }

void NoticeSender::Send(const notifications::Notification& notice,
                        std::function<void(const std::string& action)> on_action) {
  // Made lazily, so a login that sends no notice opens no bus connection for it.
  if (!client_) {
    client_ = std::make_unique<notifications::Client>(
        notifications::ClientOptions{.appName = options_.app_name,
                                     .appIcon = options_.app_icon,
                                     .busAddress = options_.bus_address,
                                     .log = [this](std::string_view message) {
                                       // Captures this; the client is owned by this object and
                                       // goes with it.
                                       logger_.Error("desktop notifications failed", {logs::String("error", message)});
                                     }});
  }
  notifications::Callbacks callbacks;
  callbacks.action = std::move(on_action);
  client_->Notify(notice, std::move(callbacks));
}

}  // namespace quorvel::desktop
