// The reachability policy from tables: each scenario is the events it hears, when, and what it must
// answer, including what it must not do (an empty list) and when it asks to be woken.

#include "internal/desktop/reachability_policy.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvel::desktop {
namespace {

using namespace std::chrono_literals;
using enum Action;
using ::testing::ElementsAreArray;

// Sentinels for Step::wake: every real wake is an offset of zero or more milliseconds, so negative
// values cannot collide with one. Ms maps a nullopt wake to kNoWake, which lets one int check both
// a time and the absence of a wake.
constexpr int kNoWake = -1;
constexpr int kAnyWake = -2;

// Short times keep the tables readable. Restart delays double from 10 ms and cap at 40, giving 10,
// 20, 40, 40 (105→115, 120→140, 145→185, 190→230). A patience of 25 ms tells at 135 of a stretch
// begun at 110. The 50 ms poll turns ItemNotOnBus at 100 into a wake at 150.
const PolicyOptions kOptions{.watcher_grace = 100ms,
                             .first_restart_delay = 10ms,
                             .max_restart_delay = 40ms,
                             .healthy_run = 1000ms,
                             .no_tray_patience = 25ms,
                             .item_name_poll = 50ms};

// The policy reads no clock, so times are offsets from a zero steady_clock point: At(135) and Ms
// of that point give back 135.
TimePoint At(int ms) { return TimePoint{} + std::chrono::milliseconds(ms); }
int Ms(std::optional<TimePoint> at) {
  return at ? static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(*at - TimePoint{}).count())
            : kNoWake;
}

event::WatcherChanged Watcher(bool present) { return {present}; }
event::GnomeAnswered Gnome(GnomeAnswer answer) { return {answer}; }
// The default run of 5 ms is far below healthy_run (1000 ms), so an end keeps the back-off
// growing. A run of 4770 ms counts as healthy and starts it over.
event::FallbackEnded Ended(FallbackEnd end, int ran_ms = 5) { return {end, std::chrono::milliseconds(ran_ms)}; }
const event::TimeReached kTime;
const event::FallbackStarted kStarted;
const event::FallbackMissing kMissing;

// The policy hears `event` at `at` ms and must answer exactly `actions`, in order; an empty list
// asserts that nothing is done.
struct Step {
  int at;  // ms
  Event event;
  std::vector<Action> actions;
  int wake = kAnyWake;  // ms, kNoWake, or kAnyWake when the step does not check it
};

// Takes `first` by value, so a shared prefix such as kRunning is copied rather than changed.
std::vector<Step> Then(std::vector<Step> first, const std::vector<Step>& more) {
  first.insert(first.end(), more.begin(), more.end());
  return first;
}

// No watcher from the start, not GNOME: the program runs from 100 ms on.
const std::vector<Step> kRunning = {
    {0, Watcher(false), {}, 100},
    {100, kTime, {kAskGnome}, kNoWake},
    {100, Gnome(GnomeAnswer::kNotGnome), {kStartFallback}, kNoWake},
    {100, kStarted, {kSayShowingInX11}, kNoWake},
};

struct Scenario {
  std::string name;
  std::vector<Step> steps;
};

// A fresh policy for each scenario keeps state from leaking between them. Outcomes are fed at the
// same time as the action that caused them, as the Supervisor does.
void Play(const Scenario& scenario) {
  SCOPED_TRACE(scenario.name);
  ReachabilityPolicy policy(kOptions);
  for (std::size_t i = 0; i < scenario.steps.size(); ++i) {
    const Step& step = scenario.steps[i];
    SCOPED_TRACE("step " + std::to_string(i) + " at " + std::to_string(step.at) + " ms");
    const Decision decision = policy.On(step.event, At(step.at));
    // ElementsAreArray checks count and order, so an extra or reordered action fails as well as a
    // missing one.
    EXPECT_THAT(decision.actions, ElementsAreArray(step.actions));
    if (step.wake != kAnyWake) {
      EXPECT_EQ(Ms(decision.wake_at), step.wake);
    }
  }
}

// Each wake is the grace counted from the last report of no watcher (0 + 100, 6000 + 100). An end
// and a watcher at the same moment cancel the restart at 210. No kStopFallback follows because the
// program was no longer running.
TEST(ReachabilityPolicy, WatcherPresenceStartsAndStopsTheProgram) {
  const Scenario scenarios[] = {
      {"nothing before the platform says, nothing while a watcher is there",
       {{0, kTime, {}, kNoWake},
        {0, Watcher(true), {}, kNoWake},
        {100, kTime, {}, kNoWake},
        {600000, kTime, {}, kNoWake},
        {600000, event::EnableRequested{}, {}, kNoWake}}},
      {"a watcher within the grace: nothing starts",
       {{0, Watcher(false), {}, 100},
        {50, kTime, {}, 100},
        {99, Watcher(true), {}, kNoWake},
        {100, kTime, {}, kNoWake}}},
      {"the grace counts from the watcher's leaving, the program stops when one is back, a new stretch says again",
       Then(kRunning, {{5000, Watcher(true), {kStopFallback, kSayTrayHostAppeared}, kNoWake},
                       {6000, Watcher(false), {}, 6100},
                       {6100, kTime, {kStartFallback}, kNoWake},
                       {6100, kStarted, {kSayShowingInX11}, kNoWake}})},
      {"our item owns no name yet: asked again after a while",
       {{0, Watcher(false), {}, 100},
        {100, kTime, {kAskGnome}, kNoWake},
        {100, Gnome(GnomeAnswer::kNotGnome), {kStartFallback}, kNoWake},
        {100, event::ItemNotOnBus{}, {}, 150},
        {150, kTime, {kStartFallback}, kNoWake},
        {150, kStarted, {kSayShowingInX11}, kNoWake}}},
      {"the program ended just before the watcher came: not restarted",
       Then(kRunning, {{200, Ended(FallbackEnd::kNoItem), {}, 210},
                       {200, Watcher(true), {}, kNoWake},
                       {600000, kTime, {}, kNoWake}})},
  };
  for (const Scenario& scenario : scenarios) Play(scenario);
}

// Only the first end of a streak says kSayCrashed. Later ends just lengthen the delay, up to the
// 40 ms ceiling. After the 4770 ms run the delay is 10 ms again (5000→5010), and the line is said
// again.
TEST(ReachabilityPolicy, EndsRestartWithBackOffAndACrashIsSaidOncePerStreak) {
  const Scenario scenarios[] = {
      {"doubling delays up to the ceiling; a healthy run starts them over and may say again",
       Then(kRunning, {{105, Ended(FallbackEnd::kFailed), {kSayCrashed}, 115},
                       {115, kTime, {kStartFallback}, kNoWake},
                       {115, kStarted, {}, kNoWake},
                       {120, Ended(FallbackEnd::kFailed), {}, 140},
                       {140, kTime, {kStartFallback}, kNoWake},
                       {140, kStarted, {}, kNoWake},
                       {145, Ended(FallbackEnd::kFailed), {}, 185},
                       {185, kTime, {kStartFallback}, kNoWake},
                       {185, kStarted, {}, kNoWake},
                       {190, Ended(FallbackEnd::kFailed), {}, 230},
                       {230, kTime, {kStartFallback}, kNoWake},
                       {230, kStarted, {}, kNoWake},
                       {5000, Ended(FallbackEnd::kFailed, 4770), {kSayCrashed}, 5010}})},
      {"an item that left is restarted quietly",
       Then(kRunning, {{105, Ended(FallbackEnd::kNoItem), {}, 115}, {115, kTime, {kStartFallback}, kNoWake}})},
      {"a watcher between crashes starts the streak over",
       Then(kRunning, {{105, Ended(FallbackEnd::kFailed), {kSayCrashed}, 115},
                       {110, Watcher(true), {}, kNoWake},
                       {200, Watcher(false), {}, 300},
                       {300, kTime, {kStartFallback}, kNoWake},
                       {300, kStarted, {kSayShowingInX11}, kNoWake},
                       {305, Ended(FallbackEnd::kFailed), {kSayCrashed}, 315}})},
  };
  for (const Scenario& scenario : scenarios) Play(scenario);
}

// The wake is the earlier of the next restart and the end of the current stretch's patience. For
// example, the end at 125 restarts at 145, but the patience from 110 ends at 135, so the wake is
// 135. After the user has been told, each end opens a new stretch whose patience passes silently
// (150 → 175 → 190).
TEST(ReachabilityPolicy, NoTrayIsToldOnlyWhenItLasts) {
  const Scenario scenarios[] = {
      {"no tray manager: said once, told once after the patience, never again",
       Then(kRunning, {{110, Ended(FallbackEnd::kNoTray), {kSayNoXTray}, 120},
                       {120, kTime, {kStartFallback}, kNoWake},
                       {120, kStarted, {}, 135},
                       {125, Ended(FallbackEnd::kNoTray), {}, 135},
                       {135, kTime, {kSayNoTray, kTellNoTray}, 145},
                       {145, kTime, {kStartFallback}, kNoWake},
                       {145, kStarted, {}, kNoWake},
                       {150, Ended(FallbackEnd::kNoTray), {}, 175},
                       {175, kTime, {}, 190},
                       {190, kTime, {kStartFallback}, kNoWake}})},
      {"the tray back within the patience: said so, nothing told",
       Then(kRunning, {{110, Ended(FallbackEnd::kNoTray), {kSayNoXTray}, 120},
                       {120, kTime, {kStartFallback}, kNoWake},
                       {120, kStarted, {}, 135},
                       {135, kTime, {kSayXTrayAgain}, kNoWake}})},
      {"the program missing: said once, told after the patience, tried again with back-off",
       {{0, Watcher(false), {}, 100},
        {100, kTime, {kAskGnome}, kNoWake},
        {100, Gnome(GnomeAnswer::kNotGnome), {kStartFallback}, kNoWake},
        {100, kMissing, {kSayProgramMissing}, 110},
        {110, kTime, {kStartFallback}, kNoWake},
        {110, kMissing, {}, 125},
        {125, kTime, {kSayNoTray, kTellNoTray}, 130},
        {130, kTime, {kStartFallback}, kNoWake},
        {130, kMissing, {}, 155},
        {155, kTime, {}, 170}}},
      {"a watcher within the patience: nothing told",
       Then(kRunning, {{110, Ended(FallbackEnd::kNoTray), {kSayNoXTray}, 120},
                       {115, Watcher(true), {}, kNoWake},
                       {600000, kTime, {}, kNoWake}})},
  };
  for (const Scenario& scenario : scenarios) Play(scenario);
}

// On GNOME the extension is what the user hears of; the first look past the grace asks, once.
TEST(ReachabilityPolicy, GnomeIsAskedOnceAndItsAnswerDecidesWhatIsTold) {
  // on_answer lines come in the same decision as kStartFallback, before it. at_patience is what
  // the wake at 135 produces. The answers On, Off and Missing leave it empty, because the
  // extension, not the missing tray, is what counts there. Only kExtensionOff makes "Turn on" act.
  struct Case {
    GnomeAnswer answer;
    std::vector<Action> on_answer;  // before the program's start
    std::vector<Action> at_patience;
    std::vector<Action> on_turn_on;
  } cases[] = {
      {GnomeAnswer::kExtensionOff, {kTellExtensionOff}, {}, {kEnableExtension}},
      {GnomeAnswer::kExtensionMissing, {kTellExtensionMissing}, {}, {}},
      {GnomeAnswer::kExtensionOn, {kSayGnomeExtensionOn}, {}, {}},
      {GnomeAnswer::kExtensionBroken, {kSayGnomeExtensionBroken}, {kSayNoTray, kTellNoTray}, {}},
      {GnomeAnswer::kNotGnome, {}, {kSayNoTray, kTellNoTray}, {}},
      {GnomeAnswer::kCannotTell, {}, {kSayNoTray, kTellNoTray}, {}},
  };
  // Each answer plays on its own policy. The trace names the answer by its numeric value.
  for (const Case& c : cases) {
    std::vector<Action> answered = c.on_answer;
    answered.push_back(kStartFallback);
    // The early TimeReached at 115 yields nothing and keeps the wake at 120, so a wake before its
    // time does no harm.
    Play({"GNOME answered " + std::to_string(static_cast<int>(c.answer)),
          {{0, Watcher(false), {}, 100},
           {100, kTime, {kAskGnome}, kNoWake},
           {100, Gnome(c.answer), answered, kNoWake},
           {100, kStarted, {kSayShowingInX11}, kNoWake},
           {110, Ended(FallbackEnd::kNoTray), {kSayNoXTray}, 120},
           {115, kTime, {}, 120},
           {120, kTime, {kStartFallback}, kNoWake},
           {120, kStarted, {}, 135},
           {125, Ended(FallbackEnd::kNoTray), {}, 135},
           {135, kTime, c.at_patience, 145},
           {140, event::EnableRequested{}, c.on_turn_on, 145}}});
  }

  // An answer is kept for the rest of the policy's life. kCannotTell is dropped, so the next
  // stretch's grace (300 + 100) asks again.
  const Scenario again[] = {
      {"answered: not asked again in the next stretch",
       Then(kRunning, {{200, Watcher(true), {kStopFallback, kSayTrayHostAppeared}, kNoWake},
                       {300, Watcher(false), {}, 400},
                       {400, kTime, {kStartFallback}, kNoWake}})},
      {"the bus could not be asked: asked again in the next stretch",
       {{0, Watcher(false), {}, 100},
        {100, kTime, {kAskGnome}, kNoWake},
        {100, Gnome(GnomeAnswer::kCannotTell), {kStartFallback}, kNoWake},
        {100, kStarted, {kSayShowingInX11}, kNoWake},
        {200, Watcher(true), {kStopFallback, kSayTrayHostAppeared}, kNoWake},
        {300, Watcher(false), {}, 400},
        {400, kTime, {kAskGnome}, kNoWake},
        {400, Gnome(GnomeAnswer::kExtensionMissing), {kTellExtensionMissing, kStartFallback}, kNoWake}}},
  };
  for (const Scenario& scenario : again) Play(scenario);
}

}  // namespace
}  // namespace quorvel::desktop
