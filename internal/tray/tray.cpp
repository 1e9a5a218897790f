#include "internal/tray/tray.h"

#include <condition_variable>
#include <future>

#include "internal/ipc/quit_gui.h"
#include "internal/ipc/serve_tray.h"
#include "internal/theme/theme.h"
#include "internal/tray/glance/glance.h"

namespace quorvel::tray {

Tray::Tray(systray::Tray& platform, Parts parts, Options options)
    : platform_(platform),
      parts_(std::move(parts)),
      options_(std::move(options)),
      logger_(*parts_.logger),
      service_(*parts_.service),
      appState_(*parts_.appState),
      deviceState_(*parts_.deviceState),
      subMenus_(*parts_.subMenus) {
  if (!parts_.icons) parts_.icons = std::make_shared<const icon::Icons>();
  if (!parts_.clientTokenValid) parts_.clientTokenValid = [] { return false; };
}

Tray::~Tray() {
  stop_.request_stop();
  parts_.eventBus->Unsubscribe(eventbus::kRefreshResources);
  parts_.eventBus->Unsubscribe(eventbus::kAddOrganization);
  handlers_->CloseAndWait();
  clickLane_.Close();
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
  startGRPCServer();
  createMenu();
}

void Tray::startGRPCServer() {
  if (!options_.serveGui) return;
  serverTask_ = ipc::StartTrayServer(logger_, parts_.versions, *parts_.eventBus);
}

void Tray::OnExit() {
  // The server stops and takes its socket file along (if still ours); our notifications go too.
  serverTask_.request_stop();
  if (parts_.glance) parts_.glance->CloseNotifications();
  // A GUI process that takes the call and never answers must not keep the tray alive: the call
  // runs on a thread of its own and is waited for a bounded time only.
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> answered = done->get_future();
  guiQuitTask_ = std::jthread([client = parts_.gui.Client, &logger = logger_, done] {
    ipc::QuitGUI(*client, logger);
    done->set_value();
  });
  if (answered.wait_for(options_.guiQuitBound) == std::future_status::timeout) {
    logger_.Error("failed to quit gui",
                  {logs::String("error", "no answer within " + std::to_string(options_.guiQuitBound.count()) + "ms")});
    guiQuitTask_.detach();
  }
  if (serverTask_.joinable()) serverTask_.join();
}

Entries Tray::MenuEntries() const {
  std::lock_guard lock(entriesMu_);
  return entries_;
}

void Tray::setTrayIcon() {
  const icon::Icons& icons = *parts_.icons;
  const icon::Image& image = appState_.VPNConnected() ? icons.Connected.Light : icons.Disconnected.Light;
  if (image.empty()) return;  // icons that failed to load were logged at start
  if (auto set = platform_.SetIcon(image); !set) logger_.Error("failed to set tray icon", {logs::Err(set.error())});
}

void Tray::createMenu() {
  setTrayIcon();
  themeTask_ = std::jthread([this] { theme::Watch([this] { setTrayIcon(); }); });
  buildEntries();

  updateAuthSection();
  checkBackgroundService();
  updateVPNStatus();

  startFirstFetches();
  updateGlance();
  subscribeEvents();
  signInTask_ = std::jthread([this] { signInCheck(); });
  refreshTask_ = std::jthread([this] { refreshLoop(); });

  serveClicks();
}

void Tray::buildEntries() {
  // One update for the whole menu, so that the desktop never shows it half built.
  systray::UpdateHold hold = platform_.HoldUpdates();
  Entries e;
  e.vpnToggle = platform_.AddMenuItemCheckbox("Click here to connect", "", false);
  e.vpnStatus = platform_.AddMenuItem("Not connected");
  e.vpnStatus->Disable();
  e.keyExpiryReminder = platform_.AddMenuItem("Loading...");
  e.keyExpiryReminder->Disable();
  e.keyExpiryReminder->Hide();
  e.keyExpiryReminderAction = platform_.AddMenuItem("Click here to renew your access...");
  e.keyExpiryReminderAction->Hide();
  platform_.AddSeparator();

  e.profileName = platform_.AddMenuItem("Needs auth");
  e.loginButton = platform_.AddMenuItem("Login", "Login to Quorvel");
  e.loginButton->Hide();
  e.profileEmail = platform_.AddMenuItem("Needs auth");
  e.profileEmail->Hide();
  e.backgroundService = platform_.AddMenuItem("Service is not running");
  e.backgroundService->Disable();
  e.backgroundService->Hide();
  e.orgs = platform_.AddMenuItem("Organization");
  e.orgs->SetIcon(parts_.icons->Orgs.Light);
  e.orgs->Hide();
  platform_.AddSeparator();

  e.deviceInfo = platform_.AddMenuItem("This device");
  e.deviceInfo->Disable();
  e.exitNodes = platform_.AddMenuItem("Exit nodes");
  e.exitNodes->Hide();
  e.resources = platform_.AddMenuItem("Resources");
  e.resources->Hide();
  platform_.AddSeparator();

  e.about = platform_.AddMenuItem("About");
  e.quit = platform_.AddMenuItem("Quit");

  std::lock_guard lock(entriesMu_);
  entries_ = std::move(e);
}

// The click loop: one lane for the four entries, served on this thread, so that a click is handled
// completely before the next is taken and a click meanwhile is dropped. Program-sent clicks waiting
// together are taken in attach order: the VPN entry, Login, Quit, About.
void Tray::serveClicks() {
  clickSubscriptions_.push_back(clickLane_.Attach(*entries_.vpnToggle, [this] {
    onVPNClick();
    updateGlance();
  }));
  clickSubscriptions_.push_back(clickLane_.Attach(*entries_.loginButton, [this] { onLoginClick(); }));
  clickSubscriptions_.push_back(clickLane_.Attach(*entries_.quit, [this] { onQuitClick(); }));
  clickSubscriptions_.push_back(clickLane_.Attach(*entries_.about, [this] { onAboutClick(); }));
  clickLane_.Serve(stop_.get_token());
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
  clickLane_.Close();
  logger_.Info("quitting tray app...");
  platform_.Quit();
}

void Tray::onVPNClick() {
  if (!appState_.BackgroundServiceRunning()) {
    logger_.Error("service is not running");
    return;
  }
  if (entries_.vpnToggle->Checked()) {
    if (parts_.glance) parts_.glance->StopRequested();  // a disconnection asked for, not a drop
    entries_.vpnToggle->Uncheck();
    entries_.vpnToggle->SetTitle("Click here to connect");
    entries_.vpnStatus->SetTitle("Not connected");
    logger_.Info("Stopping VPN...");
    toggleVPN("stop");
    appState_.SetVPNConnected(false);
    setTrayIcon();
    entries_.deviceInfo->SetTitle("This device");
    entries_.deviceInfo->Disable();
    subMenus_.HideExitNodes(entries_.exitNodes);
    subMenus_.HideResources(entries_.resources);
    return;
  }
  if (NeedsAuth()) {
    openLoginForPendingConnection();
    return;
  }
  activateVPN();
  logger_.Info("activated vpn");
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
