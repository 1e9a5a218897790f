/*
 * Records each GUIClient call as one text line, and each Open request as well, then answers with
 * success or with an error set beforehand through FailOpen, FailClose or FailQuit. Each call reads
 * its failure switch under mu_, releases the lock and only then goes through Note. Note stores the
 * line and runs the observer outside the lock. Publish has no failure switch and echoes its
 * request. Calls and OpenRequests return copies taken under the lock.
 */
#include "internal/gui/testing/fake_gui_client.h"

#include <utility>

namespace quorvel::gui::fakes {

// The observer is copied under the lock and run after it is released, so an observer that calls
// Calls() or another fake cannot deadlock on mu_.
void FakeGUIClient::Note(std::string line) {
  std::function<void(const std::string&)> observer;
  {
    std::lock_guard lock(mu_);
    calls_.push_back(line);
    observer = observer_;
  }
  if (observer) observer(line);
}

Result<protos::OpenResponse> FakeGUIClient::Open(const protos::OpenRequest& request) {
  std::string line = "Open " + request.url();
  // Empty fields are skipped: a request with only a url notes "Open <url>", and with both fields
  // set they follow in this order, space-separated.
  if (!request.loading_message().empty()) line += " " + request.loading_message();
  if (!request.display_text().empty()) line += " " + request.display_text();
  std::optional<Error> failure;
  {
    std::lock_guard lock(mu_);
    // The request is kept even when the call then fails.
    opens_.push_back(request);
    failure = open_failure_;
  }
  // Noted before the failure is returned, so failed calls still appear in Calls().
  Note(std::move(line));
  if (failure) return std::unexpected(*failure);
  protos::OpenResponse response;
  response.set_ok(true);
  return response;
}

Result<google::protobuf::Empty> FakeGUIClient::Close(const google::protobuf::Empty&) {
  std::optional<Error> failure;
  {
    std::lock_guard lock(mu_);
    failure = close_failure_;
  }
  Note("Close");
  if (failure) return std::unexpected(*failure);
  return google::protobuf::Empty{};
}

Result<protos::QuitResponse> FakeGUIClient::Quit(const protos::QuitRequest& request) {
  std::optional<Error> failure;
  {
    std::lock_guard lock(mu_);
    failure = quit_failure_;
  }
  Note("Quit " + request.reason());
  if (failure) return std::unexpected(*failure);
  protos::QuitResponse response;
  response.set_ok(true);
  return response;
}

Result<protos::Message> FakeGUIClient::Publish(const protos::Message& request) {
  Note("Publish " + request.value());
  return request;
}

// Passing nullopt clears the switch; the setting applies from the next Open on.
void FakeGUIClient::FailOpen(std::optional<Error> error) {
  std::lock_guard lock(mu_);
  open_failure_ = std::move(error);
}

void FakeGUIClient::FailClose(std::optional<Error> error) {
  std::lock_guard lock(mu_);
  close_failure_ = std::move(error);
}

void FakeGUIClient::FailQuit(std::optional<Error> error) {
  std::lock_guard lock(mu_);
  quit_failure_ = std::move(error);
}

void FakeGUIClient::OnCall(std::function<void(const std::string&)> observer) {
  std::lock_guard lock(mu_);
  observer_ = std::move(observer);
}

std::vector<std::string> FakeGUIClient::Calls() const {
  std::lock_guard lock(mu_);
  return calls_;
}

std::vector<protos::OpenRequest> FakeGUIClient::OpenRequests() const {
  std::lock_guard lock(mu_);
  return opens_;
}

}  // namespace quorvel::gui::fakes
