/*
 * Keeps each TrayRequests call as one line on the caller's thread. Note stores the line under mu_,
 * copies the observer while still holding the lock, and runs it after the lock is released, so the
 * observer may call back into the fake.
 */
#include "internal/gui/testing/fake_tray_requests.h"

#include <utility>

namespace quorvel::gui::fakes {

void FakeTrayRequests::RefreshResources() { Note("RefreshResources"); }

void FakeTrayRequests::AddOrganization(std::string payload) { Note("AddOrganization " + payload); }

void FakeTrayRequests::OnCall(std::function<void(const std::string& line)> observer) {
  std::lock_guard lock(mu_);
  observer_ = std::move(observer);
}

std::vector<std::string> FakeTrayRequests::Calls() const {
  std::lock_guard lock(mu_);
  return calls_;
}

void FakeTrayRequests::Note(std::string line) {
  std::function<void(const std::string&)> observer;
  {
    std::lock_guard lock(mu_);
    calls_.push_back(line);
    observer = observer_;
  }
  if (observer) observer(line);
}

}  // namespace quorvel::gui::fakes
