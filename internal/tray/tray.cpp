#include "internal/tray/tray.h"

#include <condition_variable>
#include <future>

#include "internal/gui/quit_gui.h"
#include "internal/gui/serve_tray.h"
#include "internal/theme/theme.h"
#include "internal/tray/glance/glance.h"
#include "lib/wake/wake.h"

namespace quorvel::tray {

namespace {

// How long an organization switch waits for the VPN to stop before it goes on.
constexpr std::chrono::seconds kStopBound{10};

}  // namespace

Tray::Tray(systray::Tray& platform, Parts parts, Options options)
    : platform_(platform),
      parts_(std::move(parts)),
      options_(std::move(options)),
      logger_(*parts_.logger),
      service_(*parts_.service),
      appState_(*parts_.appState),
      deviceState_(*parts_.deviceState),
      subMenus_(*parts_.subMenus),
      addressCopy_(*parts_.logger, [glance = parts_.glance](const notifications::Notification& notification) {
        if (glance) glance->Notify(notification);
      }) {
  if (!parts_.icons) parts_.icons = std::make_shared<const icon::Icons>();
  if (!parts_.clientTokenValid) parts_.clientTokenValid = [] { return false; };
  vpnCommands_ = parts_.vpnCommands ? parts_.vpnCommands : std::make_shared<submenus::VpnCommandsLink>();
  vpnCommands_->Bind(this);
}

Tray::~Tray() {
  stopWakeWatch();
  stop_.request_stop();
  parts_.eventBus->Unsubscribe(eventbus::kRefreshResources);
  parts_.eventBus->Unsubscribe(eventbus::kAddOrganization);
  handlers_->CloseAndWait();
  closeLanes();
  // OnReady may still be in its first fetches (a service that hangs at start).
  readyRunning_.wait(true);
  commands_.CloseAndWait();
  // The sub-menus' commands find no tray from here on; calls under way have returned.
  vpnCommands_->Bind(nullptr);
  for (std::jthread* task : {&refreshTask_, &signInTask_, &themeTask_, &serverTask_, &guiQuitTask_}) {
    if (task->joinable()) {
      task->request_stop();
      task->join();
    }
  }
}

void Tray::Run() {
  platform_.Run([this] { OnReady(); }, [this] { OnExit(); });
}

void Tray::OnReady() {
  readyRunning_ = true;
  startGRPCServer();
  createMenu();
  readyRunning_ = false;
  readyRunning_.notify_all();
}

void Tray::startGRPCServer() {
  if (!options_.serveGui) return;
  std::lock_guard lock(serverMu_);
  if (serverClosed_) return;
  serverTask_ = gui::StartTrayServer(logger_, parts_.versions, *parts_.eventBus);
}

void Tray::OnExit() {
  // The server stops and takes its socket file along (if still ours); our notifications go too.
  std::jthread server;
  {
    std::lock_guard lock(serverMu_);
    serverClosed_ = true;
    server = std::move(serverTask_);
  }
  server.request_stop();
  stopWakeWatch();
  if (parts_.glance) parts_.glance->CloseNotifications();
  // A GUI process that takes the call and never answers must not keep the tray alive: the call
  // runs on a thread of its own and is waited for a bounded time only.
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> answered = done->get_future();
  guiQuitTask_ = std::jthread([client = parts_.gui.Client, &logger = logger_, done] {
    gui::QuitGUI(*client, logger);
    done->set_value();
  });
  if (answered.wait_for(options_.guiQuitBound) == std::future_status::timeout) {
    logger_.Error("failed to quit gui",
                  {logs::String("error", "no answer within " + std::to_string(options_.guiQuitBound.count()) + "ms")});
    guiQuitTask_.detach();
  }
  if (server.joinable()) server.join();
}

Entries Tray::MenuEntries() const {
  std::lock_guard lock(entriesMu_);
  return entries_;
}

void Tray::setTrayIcon() {
  const icon::Icons& icons = *parts_.icons;
  const bool connected = appState_.VPNConnected();
  // Screen readers, and hosts that show it, say the state in words.
  platform_.SetIconDescription(connected ? "Quorvel: Connected" : "Quorvel: Not connected");
  const icon::Image& image = connected ? icons.Connected.Light : icons.Disconnected.Light;
  if (image.empty()) return;  // icons that failed to load were logged at start
  if (auto set = platform_.SetIcon(image); !set) logger_.Error("failed to set tray icon", {logs::Err(set.error())});
}

void Tray::createMenu() {
  setTrayIcon();
  themeTask_ = std::jthread([this] { theme::Watch([this] { setTrayIcon(); }); });
  buildEntries();
  // Clicks are served from here on: a service that hangs at start must not make Quit, About or
  // Login wait for it. A VPN click before the first check only logs that the service is not
  // running.
  attachClicks();

  updateAuthSection();
  checkBackgroundService();
  checkVPNStatus();

  startFirstFetches();
  // Again with the first fetches, now that the service was checked: name, e-mail, organization
  // and expiry are all there at once instead of after the first refresh pass.
  updateAuthSection();
  updateGlance();
  if (quitting_ || stop_.stop_requested()) return;
  subscribeEvents();
  signInTask_ = std::jthread([this] { signInCheck(); });
  refreshTask_ = std::jthread([this] { refreshLoop(); });
  startWakeWatch();
}

void Tray::buildEntries() {
  // One update for the whole menu, so that the desktop never shows it half built.
  systray::UpdateHold hold = platform_.HoldUpdates();
  const TopMenuRows initial = InitialRows();
  const auto add = [&](const TopRow& row, std::string_view tooltip = {}) {
    return platform_.AddMenuItem(*row.title, tooltip);
  };
  Entries e;
  e.vpnToggle = platform_.AddMenuItemCheckbox(*initial.vpnToggle.title, "", false);
  e.vpnStatus = add(initial.vpnStatus);
  e.keyExpiryReminder = add(initial.keyExpiryReminder);
  e.keyExpiryReminderAction = add(initial.keyExpiryReminderAction);
  platform_.AddSeparator();
  e.profileName = add(initial.profileName);
  e.loginButton = add(initial.loginButton, "Login to Quorvel");
  e.profileEmail = add(initial.profileEmail);
  e.backgroundService = add(initial.backgroundService);
  e.orgs = add(initial.orgs);
  e.orgs->SetIcon(parts_.icons->Orgs.Light);
  platform_.AddSeparator();
  e.deviceInfo = add(initial.deviceInfo);
  e.exitNodes = add(initial.exitNodes);
  e.resources = add(initial.resources);
  platform_.AddSeparator();
  e.about = add(initial.about);
  e.quit = add(initial.quit);
  ApplyRows(e, initial);

  std::lock_guard lock(entriesMu_);
  entries_ = std::move(e);
}

// Each lane runs one click at a time and drops a user's click that comes while it is busy; the
// VPN entry's click is dropped while the command lane is busy. The order among clicks that meet is
// kept where they still can meet: Login and About share a lane, Login attached first, so waiting
// clicks go Login, then About; the program's commands queue on the command lane in the order sent.
// Quit needs no turn: it closes every lane, so nothing after it runs, and it no longer waits behind
// a connection or a hung stop.
void Tray::attachClicks() {
  clickSubscriptions_.push_back(
      vpnLane_.Attach(*entries_.vpnToggle, [this] { (void)commands_.Offer([this] { toggleCommand(); }); }));
  clickSubscriptions_.push_back(guiLane_.Attach(*entries_.loginButton, [this] { onLoginClick(); }));
  clickSubscriptions_.push_back(guiLane_.Attach(*entries_.about, [this] { onAboutClick(); }));
  clickSubscriptions_.push_back(deviceLane_.Attach(*entries_.deviceInfo, [this] { onDeviceClick(); }));
  clickSubscriptions_.push_back(quitLane_.Attach(*entries_.quit, [this] { onQuitClick(); }));
}

void Tray::closeLanes() {
  commands_.Close();
  vpnLane_.Close();
  guiLane_.Close();
  deviceLane_.Close();
  quitLane_.Close();
}

void Tray::onAboutClick() {
  logger_.Info("opening about window...");
  protos::OpenRequest request;
  request.set_url("about");
  if (auto opened = parts_.gui.Client->Open(request); !opened) {
    logger_.Error("failed to open about window", {logs::Err(opened.error())});
  }
}

void Tray::onLoginClick() {
  logger_.Info("opening login...");
  protos::OpenRequest request;
  request.set_url("login");
  if (auto opened = parts_.gui.Client->Open(request); !opened) {
    logger_.Error("failed to open login window", {logs::Err(opened.error())});
  }
}

void Tray::onQuitClick() {
  quitting_ = true;
  closeLanes();
  logger_.Info("quitting tray app...");
  platform_.Quit();
}

void Tray::toggleCommand() {
  if (!appState_.BackgroundServiceRunning()) {
    logger_.Error("service is not running");
    return;
  }
  if (appState_.VPNConnected()) {
    stopVPN();
  } else if (NeedsAuth()) {
    openLoginForPendingConnection();
  } else {
    activateVPN();
    logger_.Info("activated vpn");
  }
  updateGlance();
}

void Tray::apply(const TopMenuRows& rows) {
  if (rows.vpnToggle.checked) toggle_on_ = *rows.vpnToggle.checked;
  ApplyRows(entries_, rows);
}

// Waits for its turn as a click sent by the program would, and no longer than until it has started.
// A connection another command made meanwhile is not toggled off by one that meant to connect.
CommandLane::Outcome Tray::programToggle(bool connect, std::stop_token stop) {
  return commands_.Run(
      [this, connect] {
        if (appState_.VPNConnected() != connect) toggleCommand();
      },
      std::move(stop), CommandLane::Wait::kUntilStarted);
}

// A switch has stopped the VPN first: its toggle means "connect".
void Tray::Connect(std::stop_token stop) { (void)programToggle(true, std::move(stop)); }

bool Tray::StopIfConnected(std::stop_token stop) {
  const auto outcome = commands_.Run(
      [this] {
        if (!appState_.VPNConnected()) return;
        stopVPN();
        updateGlance();
      },
      std::move(stop), CommandLane::Wait::kUntilEnded, kStopBound);
  return outcome != CommandLane::Outcome::kTimedOut;
}

// The menu shows what was asked for whether or not the service stops.
void Tray::stopVPN() {
  if (parts_.glance) parts_.glance->StopRequested();  // a disconnection asked for, not a drop
  apply(ToggleRows(false));
  logger_.Info("Stopping VPN...");
  toggleVPN("stop");
  appState_.SetVPNConnected(false);
  setTrayIcon();
  showDevice(std::nullopt);
  subMenus_.HideExitNodes(entries_.exitNodes);
  subMenus_.HideResources(entries_.resources);
}

// Sign-in comes first; the connection is made once the sign-in section sees the profile.
void Tray::openLoginForPendingConnection() {
  appState_.SetPendingVPNConnection(true);
  logger_.Info("auth needed, opening login window...");
  protos::OpenRequest request;
  request.set_url("login");
  if (auto opened = parts_.gui.Client->Open(request); !opened) {
    logger_.Error("failed to open login window", {logs::Err(opened.error())});
    appState_.SetPendingVPNConnection(false);
  }
}

void Tray::showDevice(const std::optional<std::string>& address) {
  {
    std::lock_guard lock(deviceMu_);
    deviceAddress_ = address && !address->empty() ? address : std::nullopt;
  }
  apply(DeviceRows(address));
}

// The entry is enabled only while it shows an address; a click that races a disconnection finds
// none and copies nothing.
void Tray::onDeviceClick() {
  std::optional<std::string> address;
  {
    std::lock_guard lock(deviceMu_);
    address = deviceAddress_;
  }
  if (address) addressCopy_.Copy(*address);
}

void Tray::updateGlance() {
  if (parts_.glance) parts_.glance->Update();
}

bool Tray::pause(std::chrono::milliseconds duration) {
  std::mutex mu;
  std::condition_variable_any wake;
  std::unique_lock lock(mu);
  const std::stop_token stop = stop_.get_token();
  wake.wait_for(lock, stop, duration, [] { return false; });
  return !stop.stop_requested();
}

eventbus::Handler Tray::guarded(std::function<void(const eventbus::Event&)> work) {
  return [handlers = handlers_, work = std::move(work)](eventbus::Event event) {
    if (!handlers->Enter()) return;
    struct Leave {
      InFlight& handlers;
      ~Leave() { handlers.Leave(); }
    } leave{*handlers};
    work(event);
  };
}

}  // namespace quorvel::tray
