/*
 * Keeps the tray's view-model state in one object whose fields are read and written independently.
 * Flags are std::atomic values. Strings, the org list and org details are immutable values behind
 * atomic shared pointers, replaced whole on each store, so a reader always copies a complete
 * value. The three Fetch methods share one pattern. They call the service; on failure they log
 * once through a RecurringFailure and report OnError then OnCompleted. Otherwise they compare the
 * reply with what is held, store it and call OnChange only when it differs, then call OnCompleted.
 */
#include "internal/viewmodel/app_state.h"

#include <algorithm>
#include <atomic>
#include <limits>

#include "internal/logs/recurring_failure.h"
#include "internal/service/rfc3339.h"

namespace quorvel::viewmodel {
namespace {

using std::chrono::steady_clock;

template <class T>
using AtomicRef = std::atomic<std::shared_ptr<const T>>;

// The minimum int64 in KeyExpiryLastUpdated_ marks that no expiry has been stored and parsed yet.
constexpr std::int64_t kUnset = std::numeric_limits<std::int64_t>::min();
// A held expiry older than this is stored again even when its text is unchanged, which refreshes
// the remaining seconds.
constexpr auto kKeyExpiryRefresh = std::chrono::hours(3);

class appState final : public AppState {
 public:
  appState(logs::Logger& logger, service::QuorvelService& quorvel_service, MonotonicClock clock)
      : logger_(logger), quorvel_service_(quorvel_service), clock_(std::move(clock)) {
    // An empty clock falls back to the real steady clock, so FetchKeyExpiry can always call
    // clock_.
    if (!clock_) clock_ = [] { return steady_clock::now(); };
  }

  bool BackgroundServiceRunning() const override { return background_service_running_.load(); }
  std::string CurrentOrg() const override { return *current_org_.load(); }
  std::string GetKeyExpiry() const override {
    // KeyExpiry_ is stored before parsing, so an unparseable expiry is held but still reads as ""
    // here.
    return KeyExpiryLastUpdated_.load() == kUnset ? std::string() : *KeyExpiry_.load();
  }
  bool KeyExpiresInOneWeek() const override {
    // Strictly below 604800 s: 604799 counts as within a week, 604800 does not.
    return KeyExpiryLastUpdated_.load() != kUnset && SecondsUntilKeyExpiry_.load() < 7 * 86400;
  }
  // Formats whatever seconds are held, even before any expiry was parsed.
  std::string KeyExpiryFormatted() const override { return FormatKeyExpiry(SecondsUntilKeyExpiry_.load()); }
  service::OrgDetails OrgDetails() const override { return *org_details_.load(); }
  std::vector<std::string> OrgsList() const override {
    auto list = orgs_list_.load();
    // orgs_list_ stays null until OrgsDiffer or a change first stores a list.
    return list ? *list : std::vector<std::string>{};
  }
  bool PendingVPNConnection() const override { return pending_v_p_n_connection_.load(); }
  bool PreventBackgroundUpdates() const override { return prevent_background_updates_.load(); }
  bool ProfileAvailable() const override { return profile_available_.load(); }
  std::string ProfileEmail() const override { return *profile_email_.load(); }
  void SetBackgroundServiceRunning(bool running) override { background_service_running_.store(running); }
  void SetCurrentOrg(const std::string& org) override { current_org_.store(Text(org)); }
  void SetPendingVPNConnection(bool pending) override { pending_v_p_n_connection_.store(pending); }
  void SetPreventBackgroundUpdates(bool prevent) override { prevent_background_updates_.store(prevent); }
  void SetProfileAvailable(bool available) override { profile_available_.store(available); }
  void SetProfileEmail(const std::string& email) override { profile_email_.store(Text(email)); }
  void SetVPNConnected(bool connected) override { vpn_connected_.store(connected); }
  void SetVPNExitNode(const std::string& name) override { vpn_exit_node_.store(Text(name)); }
  bool VPNConnected() const override { return vpn_connected_.load(); }
  std::string VPNExitNode() const override { return *vpn_exit_node_.load(); }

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
    // Context "failed to get orgs" and cause "connection refused" give "failed to get orgs:
    // connection refused", with the cause kept attached.
    Error error = Error::Wrap(context, std::move(cause));
    config.OnError(error);
    config.OnCompleted();
    return std::unexpected(std::move(error));
  }

  bool OrgsDiffer(std::vector<std::string>& received);

  logs::Logger& logger_;
  service::QuorvelService& quorvel_service_;
  MonotonicClock clock_;
  std::atomic<bool> vpn_connected_{false};
  std::atomic<bool> profile_available_{false};
  AtomicRef<std::string> profile_email_{Text("")};
  AtomicRef<std::string> current_org_{Text("")};
  AtomicRef<std::vector<std::string>> orgs_list_;  // unset reads as an empty list
  AtomicRef<std::string> vpn_exit_node_{Text("")};
  std::atomic<bool> pending_v_p_n_connection_{false};
  std::atomic<bool> background_service_running_{false};
  std::atomic<bool> prevent_background_updates_{false};
  AtomicRef<service::OrgDetails> org_details_{std::make_shared<const service::OrgDetails>()};
  // Starts at 1, not 0, so before any fetch the text reads "less than a minute" and not expired.
  std::atomic<std::int64_t> SecondsUntilKeyExpiry_{1};
  AtomicRef<std::string> KeyExpiry_{Text("")};
  std::atomic<service::Time> KeyExpiryParsed_{service::Time{}};
  // Monotonic clock reading in its own ticks; kUnset until an expiry was stored and parsed.
  std::atomic<std::int64_t> KeyExpiryLastUpdated_{kUnset};
  // The fetches run every pass of the refresh: a lasting fault is logged once, not every pass.
  logs::RecurringFailure orgs_failure_{"failed to get orgs"};
  logs::RecurringFailure details_failure_{"failed to get org details"};
  logs::RecurringFailure exit_node_failure_{"failed to get active exit node"};
  logs::RecurringFailure key_expiry_failure_{"failed to get key expiry"};
  logs::RecurringFailure parse_expiry_failure_{"failed to parse key expiry"};
};

// Order does not count. Lists of equal length are compared sorted, and the held one is kept sorted
// from then on.
bool appState::OrgsDiffer(std::vector<std::string>& received) {
  // A length mismatch returns true at once and leaves both lists unsorted. With equal lengths, the
  // caller's vector is sorted in place and the held list is replaced by a sorted copy before the
  // comparison. For example, held {c,a,b} and received {b,c,a} both become {a,b,c}: no difference,
  // but the held list is now sorted.
  const auto held = orgs_list_.load();
  const std::size_t held_size = held ? held->size() : 0;
  if (held_size != received.size()) return true;
  std::sort(received.begin(), received.end());
  auto sorted_held = std::make_shared<std::vector<std::string>>(held ? *held : std::vector<std::string>{});
  std::sort(sorted_held->begin(), sorted_held->end());
  orgs_list_.store(sorted_held);
  return *sorted_held != received;
}

Status appState::FetchOrgs(const FetchOptions& options) {
  const FetchConfig config = NewFetchConfig(options);
  auto orgs = quorvel_service_.Orgs();
  if (!orgs) return Failed(config, orgs_failure_, "failed to get orgs", orgs.error());
  orgs_failure_.Succeeded(logger_);

  // This short-circuits: when the current org changed, OrgsDiffer is skipped and the list is
  // stored in the order received. Otherwise a changed list of the same length was already sorted
  // by OrgsDiffer and is stored sorted.
  const bool changed = *current_org_.load() != orgs->Current || OrgsDiffer(orgs->Orgs);
  if (changed) {
    current_org_.store(Text(orgs->Current));
    // Details are requested only on a change. Their failure is logged but does not fail the fetch;
    // empty details replace the previous org's.
    auto details = quorvel_service_.GetOrgDetails();
    if (details) {
      details_failure_.Succeeded(logger_);
    } else {
      details_failure_.Failed(logger_, details.error());
    }
    org_details_.store(std::make_shared<const service::OrgDetails>(details ? *details : service::OrgDetails{}));
    orgs_list_.store(std::make_shared<const std::vector<std::string>>(std::move(orgs->Orgs)));
    config.OnChange();
  }
  config.OnCompleted();
  return {};
}

Status appState::FetchExitNode(const FetchOptions& options) {
  const FetchConfig config = NewFetchConfig(options);
  auto exit_node = quorvel_service_.GetExitNode();
  if (!exit_node) return Failed(config, exit_node_failure_, "failed to get active exit node", exit_node.error());
  exit_node_failure_.Succeeded(logger_);
  // The held name starts as "", so an empty first reply is no change.
  if (*vpn_exit_node_.load() != exit_node->ExitNode) {
    vpn_exit_node_.store(Text(exit_node->ExitNode));
    config.OnChange();
  }
  config.OnCompleted();
  return {};
}

Status appState::FetchKeyExpiry(const FetchOptions& options) {
  const FetchConfig config = NewFetchConfig(options);
  auto expiry = quorvel_service_.GetKeyExpiry();
  if (!expiry) return Failed(config, key_expiry_failure_, "failed to get key expiry", expiry.error());
  key_expiry_failure_.Succeeded(logger_);

  const std::int64_t last_updated = KeyExpiryLastUpdated_.load();
  const auto now = clock_();
  // The stored tick count is turned back into a time point. The test is strictly greater, so
  // exactly three hours is not yet stale.
  const bool stale = last_updated == kUnset ||
                     now - steady_clock::time_point(steady_clock::duration(last_updated)) > kKeyExpiryRefresh;
  // Seconds and text are stored before parsing. On a parse failure they stay held while
  // KeyExpiryLastUpdated_ stays unset, so the next fetch is stale again and retries the parse.
  if (expiry->Expiry != *KeyExpiry_.load() || stale) {
    SecondsUntilKeyExpiry_.store(expiry->SecondsUntilExpiry);
    KeyExpiry_.store(Text(expiry->Expiry));
    auto parsed = service::ParseRFC3339(expiry->Expiry);
    if (!parsed) return Failed(config, parse_expiry_failure_, "failed to parse key expiry", parsed.error());
    parse_expiry_failure_.Succeeded(logger_);
    KeyExpiryParsed_.store(*parsed);
    // Set only after a successful parse; from then on GetKeyExpiry and KeyExpiresInOneWeek report
    // the held values.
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
