#include "lib/wake/wake.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "lib/systray/host/private_bus.h"
#include "lib/testsupport/eventually.h"
#include "lib/testsupport/journal.h"
#include "lib/testsupport/status_matchers.h"
#include "lib/wake/testing/stand_ins.h"

namespace quorvel::wake {
namespace {

using ::quorvel::test::Eventually;
using ::quorvel::test::IsOk;
using ::quorvel::test::Journal;
using test::StandIn;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::StartsWith;

// A system bus of the test's own, and a watcher on it whose wakes and reasons go into journals.
class WakeTest : public ::testing::Test {
 protected:
  // Every test gets a fresh bus. ASSERT ends the test here if the bus cannot start, so later code
  // never uses an empty bus_.
  void SetUp() override {
    auto bus = systray::host::PrivateBus::Start();
    ASSERT_THAT(bus, IsOk());
    bus_ = std::move(*bus);
  }

  std::unique_ptr<StandIn> Logind(bool ownName = true) {
    auto started = StandIn::Logind(bus_->Address(), ownName);
    EXPECT_THAT(started, IsOk());
    return started ? std::move(*started) : nullptr;
  }
  std::unique_ptr<StandIn> NetworkManager(bool ownName = true) {
    auto started = StandIn::NetworkManager(bus_->Address(), ownName);
    EXPECT_THAT(started, IsOk());
    return started ? std::move(*started) : nullptr;
  }

  // The new watcher replaces any earlier one, and destroying the old one ends its thread first. An
  // empty address means the test's own bus.
  Watcher& Watch(std::string address = "") {
    watcher_ = std::make_unique<Watcher>(
        Options{.busAddress = address.empty() ? bus_->Address() : address,
                .onWake = [this](Cause cause) { wakes_.Add(std::string(Describe(cause))); },
                .unavailable = [this](std::string_view reason) { reasons_.Add(std::string(reason)); }});
    return *watcher_;
  }

  void WaitListening() {
    ASSERT_TRUE(Eventually([&] { return watcher_->Listening(); }));
  }

  std::unique_ptr<systray::host::PrivateBus> bus_;
  Journal wakes_;
  Journal reasons_;
  std::unique_ptr<Watcher> watcher_;  // last: gone before the journals
};

// Signals reach the watcher in the order they were sent, so a wake that must not happen would show
// before the one that must.
TEST_F(WakeTest, TheEndOfASleepAndTheNetworksReturnWakeNothingElseDoes) {
  auto logind = Logind();
  auto network = NetworkManager();
  Watch();
  WaitListening();
  EXPECT_THAT(reasons_.Lines(), IsEmpty());

  // PrepareForSleep(true) must not wake. Only the false that follows does, so the single line so
  // far is "resumed".
  logind->PrepareForSleep(true);
  logind->PrepareForSleep(false);
  ASSERT_TRUE(wakes_.WaitForSize(1));
  EXPECT_THAT(wakes_.Lines(), ElementsAre("resumed"));

  // Disconnected, connecting, the three connected states, asleep, then back.
  for (std::uint32_t state : {20u, 40u, 50u, 60u, 70u, 10u, 40u, 70u}) network->StateChanged(state);
  // The test expects the eight states to give exactly two wakes. One comes on first reaching a
  // connected state, where 50, 60 and 70 count once between them. The other comes on reaching 70
  // again after 10 and 40.
  ASSERT_TRUE(wakes_.WaitForSize(3));
  // If a third network wake came, it would land ahead of the last "resumed", and the order check
  // below would catch it.
  network->RoundTrip();
  logind->PrepareForSleep(false);
  ASSERT_TRUE(wakes_.WaitForSize(4));
  EXPECT_THAT(wakes_.Lines(), ElementsAre("resumed", "network connected", "network connected", "resumed"));
}

TEST_F(WakeTest, SignalsFromAnyoneButTheServicesOwnerAreIgnored) {
  auto logind = Logind();
  auto network = NetworkManager();
  // These two send the same signals as the owners but do not own the names.
  auto fakeLogind = Logind(/*ownName=*/false);
  auto fakeNetwork = NetworkManager(/*ownName=*/false);
  Watcher& watcher = Watch();
  WaitListening();

  // Sent to everyone and sent to the watcher alone.
  for (const std::string& destination : {std::string(), watcher.BusName()}) {
    fakeLogind->PrepareForSleep(false, destination);
    fakeNetwork->StateChanged(70, destination);
  }
  // The fakes' signals go out before the owners' signals. If any of them counted, it would be the
  // first line and the check below would fail.
  fakeLogind->RoundTrip();
  fakeNetwork->RoundTrip();
  logind->PrepareForSleep(false);
  ASSERT_TRUE(wakes_.WaitForSize(1));
  logind->RoundTrip();
  network->StateChanged(70);
  ASSERT_TRUE(wakes_.WaitForSize(2));
  EXPECT_THAT(wakes_.Lines(), ElementsAre("resumed", "network connected"));
}

TEST_F(WakeTest, AMissingServiceIsSaidOnceAndTheOtherStillWakes) {
  const struct {
    bool logind, network;
    std::string reason;
  } cases[] = {
      {true, false, "NetworkManager does not run on the system bus"},
      {false, true, "logind does not run on the system bus"},
      {false, false, "neither logind nor NetworkManager runs on the system bus"},
  };
  // All cases share the journals, so each case looks only at lines added since it began.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    auto logind = c.logind ? Logind() : nullptr;
    auto network = c.network ? NetworkManager() : nullptr;
    const std::size_t reasonsBefore = reasons_.Size();
    const std::size_t wakesBefore = wakes_.Size();
    Watch();
    WaitListening();
    // The reasons are read as soon as Listening turns true, with no wait. The test therefore
    // relies on the missing service's line already being there.
    const auto reasons = reasons_.Lines();
    EXPECT_EQ(std::vector<std::string>(reasons.begin() + static_cast<long>(reasonsBefore), reasons.end()),
              std::vector<std::string>{c.reason});
    if (logind) logind->PrepareForSleep(false);
    if (network) network->StateChanged(70);
    // With neither service running there is nothing to send, so this case checks only its reason.
    if (logind || network) {
      EXPECT_TRUE(wakes_.WaitForSize(wakesBefore + 1));
    }
  }
}

TEST_F(WakeTest, WithoutASystemBusOrAfterLosingItOneLineSaysSo) {
  Watch("unix:path=/nonexistent/quorvel-wake-test/bus");
  ASSERT_TRUE(reasons_.WaitForSize(1));
  EXPECT_FALSE(watcher_->Listening());

  auto logind = Logind();
  auto network = NetworkManager();
  Watch();
  WaitListening();
  // The bus is lost while the watcher listens, which gives the second reason. No signal was ever
  // sent, so there are no wakes.
  bus_->Kill();
  ASSERT_TRUE(reasons_.WaitForSize(2));
  EXPECT_THAT(reasons_.Lines(), ElementsAre(StartsWith("no system bus: "), StartsWith("lost the system bus: ")));
  EXPECT_THAT(wakes_.Lines(), IsEmpty());
}

}  // namespace
}  // namespace quorvel::wake
