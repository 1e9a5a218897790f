#include "internal/shell/shell.h"

#include <condition_variable>
#include <future>

#include "internal/gui/quit_gui.h"
#include "internal/gui/serve_tray.h"
#include "internal/shell/glance/glance.h"
#include "lib/wake/wake.h"

namespace quorvel::shell {

namespace {

// How long an organization switch waits for the VPN to stop before it goes on.
constexpr std::chrono::seconds kStopBound{10};

}  // namespace

Shell::Shell(systray::Tray& platform, Parts parts, Options options)
    : platform_(platform),
      parts_(std::move(parts)),
      options_(std::move(options)),
      logger_(*parts_.logger),
      service_(*parts_.service),
      app_state_(*parts_.appState),
      device_state_(*parts_.deviceState),
      sub_menus_(*parts_.subMenus),
      menu_(parts_.menu ? *parts_.menu : *(parts_.menu = std::make_unique<Reconciler>(platform))),
      address_copy_(*parts_.logger, [glance = parts_.glance](const notifications::Notification& notification) {
        if (glance) glance->Notify(notification);
      }) {
  if (!parts_.icons) parts_.icons = std::make_shared<const icon::Icons>();
  if (!parts_.clientTokenValid) parts_.clientTokenValid = [] { return false; };
  vpn_commands_ = parts_.vpnCommands ? parts_.vpnCommands : std::make_shared<submenus::VpnCommandsLink>();
  if (!parts_.requests) parts_.requests = std::make_unique<TrayRequestQueue>();
  vpn_commands_->Bind(this);
}

Shell::~Shell() {
  stopWakeWatch();
  stop_.request_stop();
  sub_menus_.Stop();
  parts_.requests->Close();
  closeLanes();
  // OnReady may still be in its first fetches (a service that hangs at start).
  ready_running_.wait(true);
  commands_.CloseAndWait();
  // The sub-menus' commands find no tray from here on; calls under way have returned.
  vpn_commands_->Bind(nullptr);
  for (std::jthread* task : {&refresh_task_, &sign_in_task_, &server_task_, &gui_quit_task_}) {
    if (task->joinable()) {
      task->request_stop();
      task->join();
    }
  }
  // Last: the sub-menu entries' handlers still running end while the managers and the command
  // link they use are there.
  parts_.menu.reset();
}

void Shell::Run() {
  platform_.Run([this] { OnReady(); }, [this] { OnExit(); });
}

void Shell::OnReady() {
  ready_running_ = true;
  startGRPCServer();
  createMenu();
  ready_running_ = false;
  ready_running_.notify_all();
}

void Shell::startGRPCServer() {
  if (!options_.serveGui) return;
  std::lock_guard lock(server_mu_);
  if (server_closed_) return;
  server_task_ = gui::StartTrayServer(logger_, parts_.versions, *parts_.requests);
}

void Shell::OnExit() {
  // The server stops and takes its socket file along (if still ours); our notifications go too.
  std::jthread server;
  {
    std::lock_guard lock(server_mu_);
    server_closed_ = true;
    server = std::move(server_task_);
  }
  server.request_stop();
  stopWakeWatch();
  if (parts_.glance) parts_.glance->CloseNotifications();
  // A GUI process that takes the call and never answers must not keep the tray alive: the call
  // runs on a thread of its own and is waited for a bounded time only. The program ends without
  // waiting for it; a shell that is destroyed joins it, which the GUI client's own deadline bounds.
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> answered = done->get_future();
  gui_quit_task_ = std::jthread([client = parts_.gui.Client, &logger = logger_, done] {
    gui::QuitGUI(*client, logger);
    done->set_value();
  });
  if (answered.wait_for(options_.guiQuitBound) == std::future_status::timeout) {
    logger_.Error("failed to quit gui",
                  {logs::String("error", "no answer within " + std::to_string(options_.guiQuitBound.count()) + "ms")});
  }
  if (server.joinable()) server.join();
}

Entries Shell::MenuEntries() const {
  std::lock_guard lock(entries_mu_);
  return entries_;
}

void Shell::setTrayIcon() {
  const icon::Icons& icons = *parts_.icons;
  const bool connected = app_state_.VPNConnected();
  // Screen readers, and hosts that show it, say the state in words.
  platform_.SetIconDescription(connected ? "Quorvel: Connected" : "Quorvel: Not connected");
  const icon::Image& image = connected ? icons.Connected.Light : icons.Disconnected.Light;
  if (image.empty()) return;  // icons that failed to load were logged at start
  if (auto set = platform_.SetIcon(image); !set) logger_.Error("failed to set tray icon", {logs::Err(set.error())});
}

void Shell::createMenu() {
  // The same images on every desktop theme: there is no theme to follow.
  setTrayIcon();
  {
    Entries built = menu_.Build(InitialRows(), parts_.icons->Orgs.Light);
    std::lock_guard lock(entries_mu_);
    entries_ = std::move(built);
  }
  sub_menus_.ServeReminder(*entries_.keyExpiryReminderAction);
  // Clicks are served from here on: a service that hangs at start must not make Quit, About or
  // Login wait for it. A VPN click before the first check only logs that the service is not
  // running.
  attachClicks();

  // Everything read, then shown at once: name, e-mail, organization and expiry come together.
  const ServiceCheck service = readService();
  const Changes everything = fetchEverything();
  show(service, everything, readSignIn());
  checkVPNStatus();
  updateGlance();
  if (quitting_ || stop_.stop_requested()) return;
  serveRequests();
  sign_in_task_ = std::jthread([this] { signInCheck(); });
  refresh_task_ = std::jthread([this] { refreshLoop(); });
  startWakeWatch();
}

// Each lane runs one click at a time and drops a user's click that comes while it is busy; the
// VPN entry's click is dropped while the command lane is busy. The order among clicks that meet is
// kept where they still can meet: Login and About share a lane, Login attached first, so waiting
// clicks go Login, then About; the program's commands queue on the command lane in the order sent.
// Quit needs no turn: it closes every lane, so nothing after it runs, and it no longer waits behind
// a connection or a hung stop.
void Shell::attachClicks() {
  click_subscriptions_.push_back(
      vpn_lane_.Attach(*entries_.vpnToggle, [this] { (void)commands_.Offer([this] { toggleCommand(); }); }));
  click_subscriptions_.push_back(gui_lane_.Attach(*entries_.loginButton, [this] { onLoginClick(); }));
  click_subscriptions_.push_back(gui_lane_.Attach(*entries_.about, [this] { onAboutClick(); }));
  click_subscriptions_.push_back(device_lane_.Attach(*entries_.deviceInfo, [this] { onDeviceClick(); }));
  click_subscriptions_.push_back(quit_lane_.Attach(*entries_.quit, [this] { onQuitClick(); }));
}

void Shell::closeLanes() {
  commands_.Close();
  vpn_lane_.Close();
  gui_lane_.Close();
  device_lane_.Close();
  quit_lane_.Close();
}

void Shell::onAboutClick() {
  logger_.Info("opening about window...");
  protos::OpenRequest request;
  request.set_url("about");
  if (auto opened = parts_.gui.Client->Open(request); !opened) {
    logger_.Error("failed to open about window", {logs::Err(opened.error())});
  }
}

void Shell::onLoginClick() {
  logger_.Info("opening login...");
  protos::OpenRequest request;
  request.set_url("login");
  if (auto opened = parts_.gui.Client->Open(request); !opened) {
    logger_.Error("failed to open login window", {logs::Err(opened.error())});
  }
}

void Shell::onQuitClick() {
  quitting_ = true;
  closeLanes();
  logger_.Info("quitting tray app...");
  platform_.Quit();
}

void Shell::toggleCommand() {
  if (!app_state_.BackgroundServiceRunning()) {
    logger_.Error("service is not running");
    return;
  }
  if (app_state_.VPNConnected()) {
    stopVPN();
  } else if (NeedsAuth()) {
    openLoginForPendingConnection();
  } else {
    activateVPN();
    logger_.Info("activated vpn");
  }
  updateGlance();
}

void Shell::apply(const TopMenuRows& rows) {
  if (rows.vpnToggle.checked) toggle_on_ = *rows.vpnToggle.checked;
  menu_.Apply(rows);
}

void Shell::renderResources() { menu_.Apply(SubMenu::kResources, sub_menus_.Resources()); }
void Shell::renderExitNodes() { menu_.Apply(SubMenu::kExitNodes, sub_menus_.ExitNodes()); }
void Shell::markActiveExitNode() { menu_.Apply(SubMenu::kExitNodes, sub_menus_.ActiveExitNode()); }
void Shell::renderOrgs() { menu_.Apply(SubMenu::kOrgs, sub_menus_.Orgs()); }

void Shell::renderKeyExpiry() {
  std::optional<submenus::KeyExpiryRender> render = sub_menus_.KeyExpiry();
  if (!render) return;
  systray::UpdateHold hold = menu_.Hold();
  apply({.keyExpiryReminder = render->reminder, .keyExpiryReminderAction = render->reminderAction});
  menu_.Apply(SubMenu::kAccount, render->account);
}

void Shell::hideConnectionMenus() {
  systray::UpdateHold hold = menu_.Hold();
  menu_.Apply(SubMenu::kExitNodes, submenus::ExitNodesHidden());
  menu_.Apply(SubMenu::kResources, submenus::ResourcesHidden());
}

// Waits for its turn as a click sent by the program would, and no longer than until it has started.
// A connection another command made meanwhile is not toggled off by one that meant to connect.
CommandLane::Outcome Shell::programToggle(bool connect, std::stop_token stop) {
  return commands_.Run(
      [this, connect] {
        if (app_state_.VPNConnected() != connect) toggleCommand();
      },
      std::move(stop), CommandLane::Wait::kUntilStarted);
}

// A switch has stopped the VPN first: its toggle means "connect".
void Shell::Connect(std::stop_token stop) { (void)programToggle(true, std::move(stop)); }

bool Shell::StopIfConnected(std::stop_token stop) {
  const auto outcome = commands_.Run(
      [this] {
        if (!app_state_.VPNConnected()) return;
        stopVPN();
        updateGlance();
      },
      std::move(stop), CommandLane::Wait::kUntilEnded, kStopBound);
  return outcome != CommandLane::Outcome::kTimedOut;
}

// The menu shows what was asked for whether or not the service stops.
void Shell::stopVPN() {
  if (parts_.glance) parts_.glance->StopRequested();  // a disconnection asked for, not a drop
  apply(ToggleRows(false));
  logger_.Info("Stopping VPN...");
  toggleVPN("stop");
  app_state_.SetVPNConnected(false);
  setTrayIcon();
  showDevice(std::nullopt);
  hideConnectionMenus();
}

// Sign-in comes first; the connection is made once the sign-in section sees the profile.
void Shell::openLoginForPendingConnection() {
  app_state_.SetPendingVPNConnection(true);
  logger_.Info("auth needed, opening login window...");
  protos::OpenRequest request;
  request.set_url("login");
  if (auto opened = parts_.gui.Client->Open(request); !opened) {
    logger_.Error("failed to open login window", {logs::Err(opened.error())});
    app_state_.SetPendingVPNConnection(false);
  }
}

void Shell::showDevice(const std::optional<std::string>& address) {
  {
    std::lock_guard lock(device_mu_);
    device_address_ = address && !address->empty() ? address : std::nullopt;
  }
  apply(DeviceRows(address));
}

// The entry is enabled only while it shows an address; a click that races a disconnection finds
// none and copies nothing.
void Shell::onDeviceClick() {
  std::optional<std::string> address;
  {
    std::lock_guard lock(device_mu_);
    address = device_address_;
  }
  if (address) address_copy_.Copy(*address);
}

void Shell::updateGlance() {
  if (parts_.glance) parts_.glance->Update();
}

bool Shell::pause(std::chrono::milliseconds duration) {
  std::mutex mu;
  std::condition_variable_any wake;
  std::unique_lock lock(mu);
  const std::stop_token stop = stop_.get_token();
  wake.wait_for(lock, stop, duration, [] { return false; });
  return !stop.stop_requested();
}

}  // namespace quorvel::shell
