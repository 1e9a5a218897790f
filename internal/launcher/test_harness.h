/*
 * Test support for the launcher. A Journal shared by all the fakes keeps an ordered list of what
 * happened, tagging each entry with whether res1's socket was in the preferences file at that
 * moment. FakeGUIClient records open requests and can be told to fail. FakeEventBus checks that
 * events carry only a type. FakeAppState returns fixed values. Harness wires these to a launcher
 * with xdg-open stubbed.
 */
#pragma once

// For tests: fakes of the GUI client, the event bus and the application state that note what
// happens in order, and a launcher built on them in a private home with stand-in programs.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "internal/externalclients/test_programs.h"
#include "internal/launcher/launcher.h"
#include "internal/logs/recording_logger.h"
#include "internal/preference/preference.h"
#include "internal/protos/gui.pb.h"

namespace quorvel::launcher {

using testing::Call;
using testing::TestPrograms;

inline const std::string kOrigin = QUORVEL_WEB_CLIENT_ORIGIN;

// Reads the preferences file on every call, so a journal entry reflects the stored state at the
// moment it was added.
inline std::optional<preference::Socket> storedSocket(const std::string& name) {
  return preference::Read().data.Socket(name);
}

// What happened, in order: window requests and events, each with whether the resource's use was
// in the preferences file at that moment.
class Journal {
 public:
  explicit Journal(std::string resource) : resource_(std::move(resource)) {}
  // The preference read and the note run outside the lock, and only the append is guarded. For
  // example, a window request for "service" made before anything is stored becomes "window service
  // unrecorded".
  void Add(const std::string& what) {
    std::string entry = what + (storedSocket(resource_) ? " recorded" : " unrecorded");
    if (note) entry += note();
    std::lock_guard lock(mutex_);
    entries_.push_back(entry);
  }
  // Returns a copy, so a test can read the entries while launcher threads are still adding.
  std::vector<std::string> Entries() const {
    std::lock_guard lock(mutex_);
    return entries_;
  }

  // Anything else a test wants to know at the moment of each entry.
  std::function<std::string()> note;

 private:
  // Fixed at construction. Harness passes "res1", which matches the default name used by
  // resource().
  std::string resource_;
  mutable std::mutex mutex_;
  std::vector<std::string> entries_;
};

class FakeGUIClient final : public ipc::GUIClient {
 public:
  explicit FakeGUIClient(Journal& journal) : journal_(journal) {}

  // The request is recorded and journaled before the failure check, so a failing open still shows
  // up in both places.
  Result<protos::OpenResponse> Open(const protos::OpenRequest& request) override {
    requests.push_back(request);
    journal_.Add("window " + request.url());
    if (failure) return std::unexpected(*failure);
    protos::OpenResponse response;
    response.set_ok(true);
    return response;
  }
  Result<google::protobuf::Empty> Close(const google::protobuf::Empty&) override { return {}; }
  Result<protos::QuitResponse> Quit(const protos::QuitRequest&) override { return protos::QuitResponse{}; }
  Result<protos::Message> Publish(const protos::Message&) override { return protos::Message{}; }

  std::vector<protos::OpenRequest> requests;
  // When set, every later Open returns this error instead of an ok response.
  std::optional<Error> failure;

 private:
  Journal& journal_;
};

class FakeEventBus final : public eventbus::PublishSubscriber {
 public:
  explicit FakeEventBus(Journal& journal) : journal_(journal) {}
  // Launchers under test must publish bare events with no name and no payload. Each event is
  // journaled as "event <Type>".
  void Publish(const eventbus::Event& event) override {
    EXPECT_EQ(event.Name, "");
    EXPECT_FALSE(event.Payload.has_value());
    journal_.Add("event " + event.Type);
  }
  void Subscribe(const eventbus::EventType&, eventbus::Handler) override {}
  void Unsubscribe(const eventbus::EventType&) override {}

 private:
  Journal& journal_;
};

// Only CurrentOrg and OrgDetails return settable values. SetCurrentOrg ignores its argument, so
// tests assign currentOrg directly, as Harness does.
class FakeAppState final : public viewmodel::AppState {
 public:
  std::string currentOrg;
  api::OrgDetails orgDetails;

  std::string CurrentOrg() const override { return currentOrg; }
  api::OrgDetails OrgDetails() const override { return orgDetails; }

  bool BackgroundServiceRunning() const override { return true; }
  Status FetchExitNode(const viewmodel::FetchOptions&) override { return {}; }
  Status FetchKeyExpiry(const viewmodel::FetchOptions&) override { return {}; }
  Status FetchOrgs(const viewmodel::FetchOptions&) override { return {}; }
  std::string GetKeyExpiry() const override { return ""; }
  bool KeyExpiresInOneWeek() const override { return false; }
  std::string KeyExpiryFormatted() const override { return ""; }
  std::vector<std::string> OrgsList() const override { return {}; }
  bool PendingVPNConnection() const override { return false; }
  bool PreventBackgroundUpdates() const override { return false; }
  bool ProfileAvailable() const override { return false; }
  std::string ProfileEmail() const override { return ""; }
  void SetBackgroundServiceRunning(bool) override {}
  void SetCurrentOrg(const std::string&) override {}
  void SetPendingVPNConnection(bool) override {}
  void SetPreventBackgroundUpdates(bool) override {}
  void SetProfileAvailable(bool) override {}
  void SetProfileEmail(const std::string&) override {}
  void SetVPNConnected(bool) override {}
  void SetVPNExitNode(const std::string&) override {}
  bool VPNConnected() const override { return false; }
  std::string VPNExitNode() const override { return ""; }
};

// Every field is filled with a distinct value so tests can see which ones reach a request. DnsName
// is derived from the name, for example "res1.acme.internal".
inline api::Service resource(const std::string& type, const std::string& name = "res1") {
  api::Service service;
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
  api::PublicIP ip;
  ip.IPAddress = "203.0.113.9";
  ip.Type = "ipv6";
  ip.Metadata.CountryCode = "DE";
  ip.Metadata.CityName = "Berlin";
  service.PublicIPs = {ip};
  return service;
}

// Stores a client choice the way the preferences file holds it.
inline void storeSocket(preference::Socket socket) {
  // Read-modify-write keeps every other stored socket. The reload makes cached lookups see the new
  // value. ASSERT_TRUE in this void helper returns only from the helper.
  preference::Data data = preference::Read().data;
  data.Sockets[socket.Name] = socket;
  ASSERT_TRUE(preference::Write(data));
  socketpreference::ReloadPreference();
}

inline preference::Socket socket(const std::string& name, const std::string& type) {
  preference::Socket s;
  s.Name = name;
  s.SocketType = type;
  s.LastUsed = preference::Timestamp::Now();
  return s;
}

// One launcher with its fakes, in a private home with stand-in programs.
struct Harness {
  // Members are initialized in declaration order, so journal exists before gui and bus take
  // references to it, and launcher is built last, after all the fakes it receives.
  Harness() : journal("res1"), gui(journal), bus(journal), launcher(New(logger, gui, appState, bus)) {
    appState.currentOrg = "acme";
    programs.AddRecorder("xdg-open");
  }

  std::vector<std::string> Messages() const { return logger.Messages(); }

  TestPrograms programs;
  logs::RecordingLogger logger;
  Journal journal;
  FakeGUIClient gui;
  FakeEventBus bus;
  FakeAppState appState;
  std::unique_ptr<Launcher> launcher;
};

}  // namespace quorvel::launcher
