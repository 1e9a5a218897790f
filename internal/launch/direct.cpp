// The families that need no client choice.

#include "internal/launch/clients/launcher.h"
#include "internal/launch/families.h"
#include "internal/launch/steps.h"
#include "internal/launch/terminal/terminal.h"

namespace quorvel::launch {
namespace {

// What a user without any RDP client is told about, and told to install.
constexpr std::string_view kRDPClientNames = "a remote desktop client";
// Both strings go into each RDP failure report, so the notification reads "It opens with a remote
// desktop client ... Install FreeRDP (freerdp2-x11) or Remmina."
constexpr std::string_view kRDPClientPackages = "FreeRDP (freerdp2-x11) or Remmina";

}  // namespace

void HTTP::Open(service::Service resource) {
  // The opener's failure is not logged; a missing opener is still told to the user.
  if (!launch::terminal::OpenInBrowser("https://" + resource.DnsName)) report_.NotStarted(resource.Name, "xdg-open");
  // Use is recorded even when the browser could not be opened.
  recordUse(resource);
  tray_.RefreshResources();
}

void RDP::Open(service::Service resource) {
  // The first client installed, started directly, without a shell, and left running.
  if (auto opened = launch::clients::Launcher{}.OpenRDP(resource.Name); !opened) {
    logger_.Error("failed to open RDP", {logs::Err(opened.error())});
    // Logged on every failure; the report is what reaches the user.
    report_.Failed(resource.Name, opened.error(), kRDPClientNames, kRDPClientPackages);
  }
  // Recorded even when no client could be started.
  recordUse(resource);
  tray_.RefreshResources();
}

// TCP and TLS resources get the "dialog" window; unlike Elasticsearch, opening one records no use.
void TCP::Open(service::Service resource) {
  protos::OpenRequest request;
  request.set_url("dialog");
  *request.mutable_service_metadata() = serviceMetadata(resource);
  askForWindow(logger_, gui_client_, request, "failed to open resource window", resource.Name);
  tray_.RefreshResources();
}

// The same window as TCP, plus a recorded use.
void Elasticsearch::Open(service::Service resource) {
  protos::OpenRequest request;
  request.set_url("dialog");
  *request.mutable_service_metadata() = serviceMetadata(resource);
  askForWindow(logger_, gui_client_, request, "failed to open resource window", resource.Name);
  recordUse(resource);
  tray_.RefreshResources();
}

// Kubernetes adds both addresses to the common metadata for the socket window, then records use.
void Kubernetes::Open(service::Service resource) {
  protos::OpenRequest request;
  request.set_url("kubernetes_socket");
  protos::ServiceMetadata& metadata = *request.mutable_service_metadata();
  metadata = serviceMetadata(resource);
  metadata.set_ipv4_address(resource.IPv4Address);
  metadata.set_ipv6_address(resource.IPv6Address);
  askForWindow(logger_, gui_client_, request, "failed to open kubernetes socket", resource.Name);
  recordUse(resource);
  tray_.RefreshResources();
}

// Among these families, only HTTP and RDP take a failure reporter; the window-based ones pass
// their failure message to askForWindow instead.
std::unique_ptr<Launcher> NewHTTP(logs::Logger& logger, gui::TrayRequests& tray, FailureReporter report) {
  return std::make_unique<HTTP>(logger, tray, FailureReport(std::move(report)));
}

std::unique_ptr<Launcher> NewRDP(logs::Logger& logger, gui::TrayRequests& tray, FailureReporter report) {
  return std::make_unique<RDP>(logger, tray, FailureReport(std::move(report)));
}

std::unique_ptr<Launcher> NewTCP(logs::Logger& logger, gui::GUIClient& guiClient, gui::TrayRequests& tray) {
  return std::make_unique<TCP>(logger, guiClient, tray);
}

std::unique_ptr<Launcher> NewKubernetes(logs::Logger& logger, gui::GUIClient& guiClient, gui::TrayRequests& tray) {
  return std::make_unique<Kubernetes>(logger, guiClient, tray);
}

std::unique_ptr<Launcher> NewElasticsearch(logs::Logger& logger, gui::GUIClient& guiClient, gui::TrayRequests& tray) {
  return std::make_unique<Elasticsearch>(logger, guiClient, tray);
}

}  // namespace quorvel::launch
