#pragma once

// The tray's shell: the top-level menu and its clicks, the command lane that connects and
// disconnects, the sign-in section and the background refresh. Everything it shows is read from
// the background service; the managers behind SubMenus say what the sub-menus read, and the
// Reconciler is the one code that writes the menu.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "internal/gui/gui_client_connection.h"
#include "internal/icon/icons.h"
#include "internal/logs/logger.h"
#include "internal/service/quorvel_service.h"
#include "internal/settings/preference.h"
#include "internal/shell/address_copy.h"
#include "internal/shell/command_lane.h"
#include "internal/shell/entries.h"
#include "internal/shell/reconciler.h"
#include "internal/shell/sub_menus.h"
#include "internal/shell/submenus/vpn_commands.h"
#include "internal/shell/top_menu.h"
#include "internal/shell/tray_request_queue.h"
#include "internal/viewmodel/app_state.h"
#include "internal/viewmodel/device_state.h"
#include "lib/systray/clicks.h"
#include "lib/systray/tray.h"

namespace quorvel::versions {
class Manager;
}

namespace quorvel::shell::glance {
class Glance;
}

namespace quorvel::wake {
class Watcher;
}

namespace quorvel::shell {

class TickSchedule;

// Delays and pauses; the defaults are the product's. Tests shorten them.
struct Options {
  std::chrono::milliseconds refreshInterval{5000};
  std::chrono::milliseconds signInCheckDelay{1000};
  std::chrono::milliseconds addOrganizationPause{3000};
  // Connecting waits for the device's services: this many fetches, with a pause after each miss.
  int connectAttempts = 10;
  std::chrono::milliseconds connectPause{1000};
  // The GUI's Quit at exit is waited for this long at most: a backstop behind the GUI client's
  // own deadline (3 s), for any client without one.
  std::chrono::milliseconds guiQuitBound{5000};
  // Whether OnReady starts the tray's own gRPC server for the GUI process.
  bool serveGui = true;
  // Runs on the refresh loop's thread after each pass, once the menu shows what the pass read.
  std::function<void()> afterRefreshPass;
  // The system bus on which the end of a sleep and the network's return are heard: each asks the
  // refresh loop for a pass at once. Empty: the system's own; unset: not listened to.
  std::optional<std::string> wakeBus = std::string();
};

// What a tray is made of. New() builds them for the program; tests build them from fakes.
struct Parts {
  logs::Logger* logger = nullptr;
  const versions::Manager* versions = nullptr;
  gui::GuiClientConnection gui;
  std::unique_ptr<service::QuorvelService> service;
  std::unique_ptr<viewmodel::AppState> appState;
  std::unique_ptr<viewmodel::DeviceState> deviceState;
  // Where the GUI server and the launchers ask for work; made before the sub-menus, whose
  // launchers keep it. Unset: the tray makes its own.
  std::unique_ptr<TrayRequestQueue> requests;
  std::shared_ptr<const icon::Icons> icons;
  settings::Data preferences;
  // The tooltip and the desktop notifications; unset, the tray runs without them.
  std::shared_ptr<glance::Glance> glance;
  // Made after the parts above: the managers keep references to them.
  std::unique_ptr<SubMenus> subMenus;
  // Writes the menu; goes before the managers, whose handlers run on its lanes. Unset: the tray
  // makes its own.
  std::unique_ptr<Reconciler> menu;
  // Whether the stored client token is valid.
  std::function<bool()> clientTokenValid;
  // Where the sub-menus ask for the connection's commands; the tray binds itself to it while it
  // lives. Unset: the tray makes its own.
  std::shared_ptr<submenus::VpnCommandsLink> vpnCommands;
};

// The connection's commands and the refresh's status check run on one lane (CommandLane); the
// state the menu shows is the tray's own, never read back from an entry.
class Shell final : public submenus::VpnCommands {
 public:
  // `platform` must outlive the tray.
  Shell(systray::Tray& platform, Parts parts, Options options = {});
  // Stops the tray's tasks and waits for them; the program never destroys its tray.
  ~Shell() override;
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;

  // Hands the calling thread to the platform's loop until Quit.
  void Run();
  // On the platform's own thread: starts the tray server, builds the menu, attaches its clicks and
  // starts the refresh; returns once the menu is up to date.
  void OnReady();
  // On the platform's loop at exit: asks the GUI process to quit, within Options::guiQuitBound.
  void OnExit();

  // A fresh query of the device state: whether the device must sign in (again).
  bool NeedsAuth();
  Result<service::ProfileResponse> getQuorvelProfile();

  // Empty until the menu is built.
  Entries MenuEntries() const;
  gui::TrayRequests& Requests() { return *parts_.requests; }

  // The sub-menus' commands, on the command lane.
  bool StopIfConnected(std::stop_token stop) override;
  void Connect(std::stop_token stop) override;

 private:
  void startGRPCServer();
  void createMenu();
  void setTrayIcon();
  void attachClicks();
  void closeLanes();
  // What a click on the VPN entry asks for: disconnect when connected, else sign in or connect.
  void toggleCommand();
  void stopVPN();
  void onAboutClick();
  void onLoginClick();
  void onQuitClick();
  void openLoginForPendingConnection();
  // Brings the tooltip and notifications in line with what the menu now shows.
  void updateGlance();

  // The only way the shell changes its top entries; remembers the VPN entry's mark.
  void apply(const TopMenuRows& rows);
  // The sub-menus as their managers read the state now, put on the menu.
  void renderResources();
  void renderExitNodes();
  void markActiveExitNode();
  void renderOrgs();
  void renderKeyExpiry();
  // The connection's sub-menus hidden while the VPN is off.
  void hideConnectionMenus();
  // A toggle the program asks for (an added organization, a switch) means what a click on the VPN
  // entry would have meant when it was asked for: `connect` is decided then, from toggle_on_. A
  // VPN that is already in that form by the time it runs is left as it is. Waits until it started.
  CommandLane::Outcome programToggle(bool connect, std::stop_token stop);
  // Asks for the service's version and stores whether it runs.
  ServiceCheck readService();
  // On the command lane: the refresh's check of whether the VPN is up.
  void updateVPNStatus();
  // Runs updateVPNStatus on the command lane unless a command owns the connection meanwhile.
  void checkVPNStatus();
  // The facts of the status update; the service is asked only while its answer can matter.
  Connection readConnection();
  void toggleVPN(const std::string& command);
  void activateVPN();
  // The entries' disconnected form applied, the rest of that form: flag, icon, sub-menus.
  void finishDisconnected();

  // The sign-in section's facts: the profile, and whether the device must sign in (again).
  SignIn readSignIn();
  // Remembers what a sign-in read found; true when a connection waited for this sign-in.
  bool takeSignIn(const SignIn& signIn);
  void connectAfterSignIn();
  // The key of the device state the last fetch read: whether the device must sign in again.
  bool keyNeedsSignIn();
  // Whether the device must sign in (again) by the key of `state`; a failed read logs and counts
  // as yes.
  bool needsSignIn(const Result<std::shared_ptr<const service::StateResponse>>& state);

  void serveRequests();
  void onRefreshResources();
  void onAddOrganization(const std::string& text);
  void signInCheck();
  void refreshLoop();
  // Waits until a tick is due or a wake asked for a pass; false when the tray stops.
  bool waitForPass(TickSchedule& schedule);
  void refreshPass();
  // What a read found changed on the service.
  struct Changes {
    bool deviceState = false;
    bool orgs = false;
    bool exitNode = false;
    bool keyExpiry = false;
  };
  Changes fetchChanges();
  // Every fetch at start; all of it counts as changed.
  Changes fetchEverything();
  // What a read found, as one update of the menu; then a connection that waited for the sign-in.
  void show(const ServiceCheck& service, const Changes& changes, const SignIn& signIn);
  // A pass as soon as the loop is free; wakes meanwhile merge into it. Safe from any thread.
  void requestRefresh();
  void startWakeWatch();
  void stopWakeWatch();

  // The device entry's address, copied when it is clicked.
  void showDevice(const std::optional<std::string>& address);
  void onDeviceClick();

  // Sleeps `pause`; false when the tray is stopping.
  bool pause(std::chrono::milliseconds pause);

  systray::Tray& platform_;
  Parts parts_;
  Options options_;
  logs::Logger& logger_;
  service::QuorvelService& service_;
  viewmodel::AppState& app_state_;
  viewmodel::DeviceState& device_state_;
  SubMenus& sub_menus_;
  Reconciler& menu_;

  mutable std::mutex entries_mu_;
  Entries entries_;

  std::stop_source stop_;
  // The VPN entry's mark as the tray last set it: the form the last command heads for.
  std::atomic<bool> toggle_on_{false};
  // Whether the service's version was checked once: the first check always counts as a change.
  std::atomic<bool> service_checked_{false};
  // OnReady is running: the tray must not go before it returns.
  std::atomic<bool> ready_running_{false};
  // Clicks: the VPN entry hands its command to the command lane (a connection may take seconds and
  // a stop may hang on the service); Login and About on one lane (GUI requests, never the
  // service); the device entry on its own (a clipboard tool may take a moment); Quit alone.
  std::shared_ptr<submenus::VpnCommandsLink> vpn_commands_;
  systray::Lane vpn_lane_;
  systray::Lane gui_lane_;
  systray::Lane device_lane_;
  systray::Lane quit_lane_;
  std::vector<systray::ClickSubscription> click_subscriptions_;
  std::atomic<bool> quitting_{false};
  // OnReady starts the server on its own thread while a quit may already be running OnExit: the
  // server starts only if the exit has not begun, and the exit stops whatever was started.
  std::mutex server_mu_;
  bool server_closed_ = false;

  // The address the device entry shows; unset while it shows none.
  std::mutex device_mu_;
  std::optional<std::string> device_address_;
  AddressCopy address_copy_;

  // A wake's request for a pass, taken by the refresh loop.
  std::mutex refresh_mu_;
  std::condition_variable_any refresh_wake_;
  bool wake_requested_ = false;
  // Started with the refresh loop, ended at exit (or before the tray goes) and never again.
  std::mutex wake_mu_;
  bool wake_closed_ = false;
  std::unique_ptr<wake::Watcher> wake_;

  // Declared last: stopped and joined before anything they use is destroyed.
  CommandLane commands_;
  std::jthread server_task_;
  std::jthread sign_in_task_;
  std::jthread refresh_task_;
  std::jthread gui_quit_task_;
};

}  // namespace quorvel::shell
