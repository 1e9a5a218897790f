#pragma once

// How a view-state fetch reports back: three callbacks, each defaulting to doing nothing, set by
// options applied in order (a later option for the same callback wins).
//
// Every fetch runs its callbacks on the calling thread before it returns: on failure OnError then
// OnCompleted; on success OnChange (only when something changed) then OnCompleted. OnCompleted
// runs exactly once per fetch.

#include <functional>
#include <vector>

#include "lib/errors/error.h"

namespace quorvel::viewmodel {

struct FetchConfig {
  std::function<void()> OnCompleted = [] {};
  std::function<void(const Error&)> OnError = [](const Error&) {};
  std::function<void()> OnChange = [] {};
};

using FetchOption = std::function<void(FetchConfig&)>;
using FetchOptions = std::vector<FetchOption>;

FetchConfig NewFetchConfig(const FetchOptions& options);

FetchOption OnCompleted(std::function<void()> fn);
FetchOption OnChange(std::function<void()> fn);

}  // namespace quorvel::viewmodel
