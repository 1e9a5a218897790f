#pragma once

// A GUIClient for tests. Every call is kept and noted as one line: "Open <url>" followed by the
// loading message or display text when set ("Open loading_indicator Switching to acme..."),
// "Close", "Quit <reason>", "Publish <value>". Each kind of call can be made to fail. Safe from
// several threads.

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "internal/gui/gui_client.h"

namespace quorvel::gui::fakes {

class FakeGUIClient final : public GUIClient {
 public:
  Result<protos::OpenResponse> Open(const protos::OpenRequest& request) override;
  Result<google::protobuf::Empty> Close(const google::protobuf::Empty& request) override;
  Result<protos::QuitResponse> Quit(const protos::QuitRequest& request) override;
  Result<protos::Message> Publish(const protos::Message& request) override;

  // Makes every later call of that kind fail with `error` (nullopt: succeed again).
  void FailOpen(std::optional<Error> error);
  void FailClose(std::optional<Error> error);
  void FailQuit(std::optional<Error> error);

  // Called with each call's line as it is noted (to merge several fakes into one journal).
  void OnCall(std::function<void(const std::string& line)> observer);
  std::vector<std::string> Calls() const;
  std::vector<protos::OpenRequest> OpenRequests() const;

 private:
  void Note(std::string line);

  mutable std::mutex mu_;
  std::vector<std::string> calls_;
  std::vector<protos::OpenRequest> opens_;
  std::optional<Error> open_failure_;
  std::optional<Error> close_failure_;
  std::optional<Error> quit_failure_;
  std::function<void(const std::string&)> observer_;
};

}  // namespace quorvel::gui::fakes
