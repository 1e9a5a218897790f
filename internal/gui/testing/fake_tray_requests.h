#pragma once

// A TrayRequests for tests: every call is kept as one line, "RefreshResources" or
// "AddOrganization <payload>", on the caller's thread before the call returns. Safe from several
// threads.

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "internal/gui/tray_requests.h"

namespace quorvel::gui::fakes {

class FakeTrayRequests final : public TrayRequests {
 public:
  void RefreshResources() override;
  void AddOrganization(std::string payload) override;

  // Called with each call's line as it is noted (to merge several fakes into one journal).
  void OnCall(std::function<void(const std::string& line)> observer);
  std::vector<std::string> Calls() const;

 private:
  void Note(std::string line);

  mutable std::mutex mu_;
  std::vector<std::string> calls_;
  std::function<void(const std::string&)> observer_;
};

}  // namespace quorvel::gui::fakes
