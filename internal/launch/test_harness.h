#pragma once

// For tests: a launcher built on the fakes of the GUI client, the tray's requests and the application
// state, in a private home with stand-in programs, with a journal of what happened in order.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "internal/gui/proto/gui.pb.h"
#include "internal/gui/testing/fake_gui_client.h"
#include "internal/gui/testing/fake_tray_requests.h"
#include "internal/launch/clients/test_programs.h"
#include "internal/launch/launcher.h"
#include "internal/logs/recording_logger.h"
#include "internal/settings/preference.h"
#include "internal/viewmodel/testing/fake_app_state.h"
#include "lib/testsupport/journal.h"
#include "lib/testsupport/status_matchers.h"

namespace quorvel::launch {

using launch::clients::test::Call;
using launch::clients::test::TestPrograms;
using ::quorvel::test::IsOk;

inline const std::string kOrigin = QUORVEL_WEB_CLIENT_ORIGIN;
// The resource whose stored choice each journal entry reports.
inline const std::string kResource = "res1";

inline std::optional<settings::Socket> storedSocket(const std::string& name) {
  return settings::Read().data.Socket(name);
}

inline service::Service resource(const std::string& type, const std::string& name = "res1") {
  service::Service service;
  service.Name = name;
  service.Type = type;
  service.DnsName = name + ".acme.internal";
  service.IPv4Address = "100.64.0.7";
  service.IPv6Address = "fd00::7";
  service.UpstreamType = "upstream";
  service.UpstreamPort = 8443;
  service.HasUpstreamUsername = true;
  service.UpstreamSSHType = "ssh-type";
  service.Tags = {{"team", "core"}, {"env", "prod"}};
  service::PublicIP ip;
  ip.IPAddress = "203.0.113.9";
  ip.Type = "ipv6";
  ip.Metadata.CountryCode = "DE";
  ip.Metadata.CityName = "Berlin";
  service.PublicIPs = {ip};
  return service;
}

// Stores a client choice the way the preferences file holds it.
inline void storeSocket(settings::Socket socket) {
  settings::Data data = settings::Read().data;
  data.Sockets[socket.Name] = socket;
  ASSERT_THAT(settings::Write(data), IsOk());
  settings::ReloadPreference();
}

inline settings::Socket socket(const std::string& name, const std::string& type) {
  settings::Socket s;
  s.Name = name;
  s.SocketType = type;
  s.LastUsed = settings::Timestamp::Now();
  return s;
}

// One launcher with its fakes, in a private home with stand-in programs. Window requests and
// calls to the tray go into the journal as "window <url>" and "RefreshResources", each with whether the
// resource's use was in the preferences file at that moment; failures the user is to be told
// about are kept in `failures`.
struct Harness {
  Harness()
      : launcher(New(logger, gui, appState, tray, [this](const LaunchFailure& failure) {
          std::lock_guard lock(failuresMutex);
          failures.push_back(failure);
        })) {
    appState.SetCurrentOrg("acme");
    programs.AddRecorder("xdg-open");
    gui.OnCall([this](const std::string& call) {
      if (call.starts_with("Open ")) Record("window " + call.substr(5));
    });
    tray.OnCall([this](const std::string& call) { Record(call); });
  }

  void Record(const std::string& what) {
    std::string entry = what + (storedSocket(kResource) ? " recorded" : " unrecorded");
    if (note) entry += note();
    journal.Add(std::move(entry));
  }

  std::vector<std::string> Messages() const { return logger.Messages(); }
  std::vector<protos::OpenRequest> Requests() const { return gui.OpenRequests(); }
  std::vector<LaunchFailure> Failures() {
    std::lock_guard lock(failuresMutex);
    return failures;
  }

  TestPrograms programs;
  logs::RecordingLogger logger;
  ::quorvel::test::Journal journal;
  // Anything else a test wants to know at the moment of each entry.
  std::function<std::string()> note;
  gui::fakes::FakeGUIClient gui;
  gui::fakes::FakeTrayRequests tray;
  viewmodel::fakes::FakeAppState appState;
  std::mutex failuresMutex;
  std::vector<LaunchFailure> failures;
  std::unique_ptr<Launcher> launcher;
};

}  // namespace quorvel::launch
