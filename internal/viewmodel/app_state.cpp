#include "internal/viewmodel/app_state.h"

#include <algorithm>
#include <atomic>
#include <limits>

#include "internal/service/rfc3339.h"
#include "internal/logs/recurring_failure.h"

namespace quorvel::viewmodel {
namespace {

using std::chrono::steady_clock;

template <class T>
using AtomicRef = std::atomic<std::shared_ptr<const T>>;

constexpr std::int64_t kUnset = std::numeric_limits<std::int64_t>::min();
constexpr auto kKeyExpiryRefresh = std::chrono::hours(3);

class appState final : public AppState {
 public:
  appState(logs::Logger& logger, service::QuorvelService& quorvel_service, MonotonicClock clock)
      : logger_(logger), quorvelService_(quorvel_service), clock_(std::move(clock)) {
    if (!clock_) clock_ = [] { return steady_clock::now(); };
  }

  bool BackgroundServiceRunning() const override { return backgroundServiceRunning_.load(); }
  std::string CurrentOrg() const override { return *currentOrg_.load(); }
  std::string GetKeyExpiry() const override {
    return KeyExpiryLastUpdated_.load() == kUnset ? std::string() : *KeyExpiry_.load();
  }
  bool KeyExpiresInOneWeek() const override {
    return KeyExpiryLastUpdated_.load() != kUnset && SecondsUntilKeyExpiry_.load() < 7 * 86400;
  }
  std::string KeyExpiryFormatted() const override { return FormatKeyExpiry(SecondsUntilKeyExpiry_.load()); }
  service::OrgDetails OrgDetails() const override { return *orgDetails_.load(); }
  std::vector<std::string> OrgsList() const override {
    auto list = orgsList_.load();
    return list ? *list : std::vector<std::string>{};
  }
  bool PendingVPNConnection() const override { return pendingVPNConnection_.load(); }
  bool PreventBackgroundUpdates() const override { return preventBackgroundUpdates_.load(); }
  bool ProfileAvailable() const override { return profileAvailable_.load(); }
  std::string ProfileEmail() const override { return *profileEmail_.load(); }
  void SetBackgroundServiceRunning(bool running) override { backgroundServiceRunning_.store(running); }
  void SetCurrentOrg(const std::string& org) override { currentOrg_.store(Text(org)); }
  void SetPendingVPNConnection(bool pending) override { pendingVPNConnection_.store(pending); }
  void SetPreventBackgroundUpdates(bool prevent) override { preventBackgroundUpdates_.store(prevent); }
  void SetProfileAvailable(bool available) override { profileAvailable_.store(available); }
  void SetProfileEmail(const std::string& email) override { profileEmail_.store(Text(email)); }
  void SetVPNConnected(bool connected) override { vpnConnected_.store(connected); }
  void SetVPNExitNode(const std::string& name) override { vpnExitNode_.store(Text(name)); }
  bool VPNConnected() const override { return vpnConnected_.load(); }
  std::string VPNExitNode() const override { return *vpnExitNode_.load(); }

  Status FetchExitNode(const FetchOptions& options) override;
  Status FetchKeyExpiry(const FetchOptions& options) override;
  Status FetchOrgs(const FetchOptions& options) override;

 private:
  static std::shared_ptr<const std::string> Text(std::string value) {
    return std::make_shared<const std::string>(std::move(value));
  }

  // Logs (once while it keeps failing), reports through OnError then OnCompleted, and returns the
  // error.
  Status Failed(const FetchConfig& config, logs::RecurringFailure& failure, std::string_view context, Error cause) {
    failure.Failed(logger_, cause);
    Error error = Error::Wrap(context, std::move(cause));
    config.OnError(error);
    config.OnCompleted();
    return std::unexpected(std::move(error));
  }

  bool OrgsDiffer(std::vector<std::string>& received);

  logs::Logger& logger_;
  service::QuorvelService& quorvelService_;
  MonotonicClock clock_;
  std::atomic<bool> vpnConnected_{false};
  std::atomic<bool> profileAvailable_{false};
  AtomicRef<std::string> profileEmail_{Text("")};
  AtomicRef<std::string> currentOrg_{Text("")};
  AtomicRef<std::vector<std::string>> orgsList_;  // unset reads as an empty list
  AtomicRef<std::string> vpnExitNode_{Text("")};
  std::atomic<bool> pendingVPNConnection_{false};
  std::atomic<bool> backgroundServiceRunning_{false};
  std::atomic<bool> preventBackgroundUpdates_{false};
  AtomicRef<service::OrgDetails> orgDetails_{std::make_shared<const service::OrgDetails>()};
  std::atomic<std::int64_t> SecondsUntilKeyExpiry_{1};
  AtomicRef<std::string> KeyExpiry_{Text("")};
  std::atomic<service::Time> KeyExpiryParsed_{service::Time{}};
  // Monotonic clock reading in its own ticks; kUnset until an expiry was stored and parsed.
  std::atomic<std::int64_t> KeyExpiryLastUpdated_{kUnset};
  // The fetches run every pass of the refresh: a lasting fault is logged once, not every pass.
  logs::RecurringFailure orgsFailure_{"failed to get orgs"};
  logs::RecurringFailure detailsFailure_{"failed to get org details"};
  logs::RecurringFailure exitNodeFailure_{"failed to get active exit node"};
  logs::RecurringFailure keyExpiryFailure_{"failed to get key expiry"};
  logs::RecurringFailure parseExpiryFailure_{"failed to parse key expiry"};
};

// Order does not count. Lists of equal length are compared sorted, and the held one is kept sorted
// from then on.
bool appState::OrgsDiffer(std::vector<std::string>& received) {
  const auto held = orgsList_.load();
  const std::size_t held_size = held ? held->size() : 0;
  if (held_size != received.size()) return true;
  std::sort(received.begin(), received.end());
  auto sorted_held = std::make_shared<std::vector<std::string>>(held ? *held : std::vector<std::string>{});
  std::sort(sorted_held->begin(), sorted_held->end());
  orgsList_.store(sorted_held);
  return *sorted_held != received;
}

Status appState::FetchOrgs(const FetchOptions& options) {
  const FetchConfig config = NewFetchConfig(options);
  auto orgs = quorvelService_.Orgs();
  if (!orgs) return Failed(config, orgsFailure_, "failed to get orgs", orgs.error());
  orgsFailure_.Succeeded(logger_);

  const bool changed = *currentOrg_.load() != orgs->Current || OrgsDiffer(orgs->Orgs);
  if (changed) {
    currentOrg_.store(Text(orgs->Current));
    auto details = quorvelService_.GetOrgDetails();
    if (details) {
      detailsFailure_.Succeeded(logger_);
    } else {
      detailsFailure_.Failed(logger_, details.error());
    }
    orgDetails_.store(std::make_shared<const service::OrgDetails>(details ? *details : service::OrgDetails{}));
    orgsList_.store(std::make_shared<const std::vector<std::string>>(std::move(orgs->Orgs)));
    config.OnChange();
  }
  config.OnCompleted();
  return {};
}

Status appState::FetchExitNode(const FetchOptions& options) {
  const FetchConfig config = NewFetchConfig(options);
  auto exit_node = quorvelService_.GetExitNode();
  if (!exit_node) return Failed(config, exitNodeFailure_, "failed to get active exit node", exit_node.error());
  exitNodeFailure_.Succeeded(logger_);
  if (*vpnExitNode_.load() != exit_node->ExitNode) {
    vpnExitNode_.store(Text(exit_node->ExitNode));
    config.OnChange();
  }
  config.OnCompleted();
  return {};
}

Status appState::FetchKeyExpiry(const FetchOptions& options) {
  const FetchConfig config = NewFetchConfig(options);
  auto expiry = quorvelService_.GetKeyExpiry();
  if (!expiry) return Failed(config, keyExpiryFailure_, "failed to get key expiry", expiry.error());
  keyExpiryFailure_.Succeeded(logger_);

  const std::int64_t last_updated = KeyExpiryLastUpdated_.load();
  const auto now = clock_();
  const bool stale = last_updated == kUnset ||
                     now - steady_clock::time_point(steady_clock::duration(last_updated)) > kKeyExpiryRefresh;
  if (expiry->Expiry != *KeyExpiry_.load() || stale) {
    SecondsUntilKeyExpiry_.store(expiry->SecondsUntilExpiry);
    KeyExpiry_.store(Text(expiry->Expiry));
    auto parsed = service::ParseRFC3339(expiry->Expiry);
    if (!parsed) return Failed(config, parseExpiryFailure_, "failed to parse key expiry", parsed.error());
    parseExpiryFailure_.Succeeded(logger_);
    KeyExpiryParsed_.store(*parsed);
    KeyExpiryLastUpdated_.store(now.time_since_epoch().count());
    config.OnChange();
  }
  config.OnCompleted();
  return {};
}

}  // namespace

std::unique_ptr<AppState> NewAppState(logs::Logger& logger, service::QuorvelService& quorvel_service,
                                      MonotonicClock clock) {
  return std::make_unique<appState>(logger, quorvel_service, std::move(clock));
}

}  // namespace quorvel::viewmodel
