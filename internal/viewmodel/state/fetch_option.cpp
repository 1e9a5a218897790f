/*
 * Builds a fetch's callbacks by applying each option in order to a default config. It then puts a
 * no-op back in any callback that an option left empty, so that all three are safe to call
 * afterwards.
 */
#include "internal/viewmodel/state/fetch_option.h"

#include <utility>

namespace quorvel::viewmodel {

FetchConfig NewFetchConfig(const FetchOptions& options) {
  FetchConfig config;
  for (const auto& option : options) {
    // A null option is skipped rather than called.
    if (option) option(config);
  }
  // A caller handing an empty function must not crash the fetch later.
  if (!config.OnCompleted) config.OnCompleted = [] {};
  if (!config.OnError) config.OnError = [](const Error&) {};
  if (!config.OnChange) config.OnChange = [] {};
  return config;
}

FetchOption OnCompleted(std::function<void()> fn) {
  return [fn = std::move(fn)](FetchConfig& config) { config.OnCompleted = fn; };
}

FetchOption OnChange(std::function<void()> fn) {
  return [fn = std::move(fn)](FetchConfig& config) { config.OnChange = fn; };
}

}  // namespace quorvel::viewmodel
