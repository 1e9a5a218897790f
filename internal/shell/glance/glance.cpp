/*
 * Glance turns the held menu state into two outputs: each Update reads one MenuState, passes its
 * tooltip to the platform callback and hands the same state to Alerts. The members are built in
 * declaration order, so the client exists before the condition notifier, and the notifier before
 * the alerts that use it. The alerts open windows through the WindowOpener. StopRequested,
 * RenewalFailed and CloseNotifications only forward to Alerts, and closing waits at most
 * kCloseBound.
 */
#include "internal/shell/glance/glance.h"

#include "internal/shell/glance/menu_state.h"
#include "internal/shell/glance/tooltip.h"

namespace quorvel::shell::glance {

namespace {

// At exit the notification server gets this long to take our closing calls.
constexpr std::chrono::milliseconds kCloseBound{1000};

// Every failure the client reports becomes one error log line; the lambda keeps `logger` by
// reference, so the logger must outlive the client.
notifications::ClientOptions ClientOptionsFor(const GlanceOptions& options, logs::Logger& logger) {
  return {.appName = options.appName,
          .appIcon = options.appIcon,
          .busAddress = options.busAddress,
          .log = [&logger](std::string_view message) {
            logger.Error("desktop notifications failed", {logs::String("error", message)});
          }};
}

}  // namespace

// client_ reads the member options_, not the parameter, which has already been moved; this depends
// on options_ being declared before client_.
Glance::Glance(SetTooltip setTooltip, const viewmodel::AppState& appState, const viewmodel::DeviceState& deviceState,
               std::shared_ptr<gui::GUIClient> gui, logs::Logger& logger, GlanceOptions options)
    : set_tooltip_(std::move(setTooltip)),
      app_state_(appState),
      device_state_(deviceState),
      options_(std::move(options)),
      windows_(std::move(gui), logger),
      client_(ClientOptionsFor(options_, logger)),
      notifier_(client_),
      alerts_(notifier_, [this](const std::string& url) { windows_.Open(url); }) {
  // Filling `now` after construction is enough because only Update reads it.
  if (!options_.now) options_.now = [] { return std::chrono::system_clock::now(); };
}

Glance::~Glance() = default;

void Glance::Update() {
  // The lock covers both the read and Observe, so two concurrent Updates cannot hand Alerts states
  // out of the order they were read.
  std::lock_guard lock(update_mu_);
  const MenuState state = ReadMenuState(app_state_, device_state_, options_.now());
  const Tooltip tooltip = MakeTooltip(state);
  // Without a tooltip sink the alerts still observe the state.
  if (set_tooltip_) set_tooltip_(tooltip.title, tooltip.text);
  alerts_.Observe(state);
}

void Glance::StopRequested() { alerts_.StopRequested(); }

void Glance::RenewalFailed() { alerts_.RenewalFailed(); }

void Glance::CloseNotifications() { alerts_.CloseAll(kCloseBound); }

}  // namespace quorvel::shell::glance
