#pragma once

// Records the callbacks of one view-state fetch in the order they ran.

#include <string>
#include <vector>

#include "internal/viewmodel/state/fetch_option.h"

namespace quorvel::viewmodel::fakes {

struct CallbackLog {
  std::vector<std::string> calls;
  std::string error;

  FetchOptions Options() {
    return {OnCompleted([this] { calls.push_back("completed"); }), OnChange([this] { calls.push_back("change"); }),
            [this](FetchConfig& config) {
              config.OnError = [this](const Error& e) {
                calls.push_back("error");
                error = e.Message();
              };
            }};
  }
};

}  // namespace quorvel::viewmodel::fakes
