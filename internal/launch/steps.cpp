/*
 * Holds the steps the family launchers share: recording a use, describing a resource to the GUI,
 * asking the GUI for a window and building the portal address. The portal's origin comes from a
 * macro the build must define, and compilation stops without it.
 */
#include "internal/launch/steps.h"

#include <google/protobuf/util/json_util.h>

#include "internal/settings/socket_preference.h"
#include "internal/launch/families.h"
#include "internal/settings/timestamp.h"
#include "internal/launch/terminal/terminal.h"

#ifndef QUORVEL_WEB_CLIENT_ORIGIN
#error "QUORVEL_WEB_CLIENT_ORIGIN must be set by the build"
#endif

namespace quorvel::launch {
namespace {

std::string responseJSON(const protos::OpenResponse& response) {
  std::string json;
  // A failed conversion logs as an empty object, so the response line is still written.
  if (!google::protobuf::util::MessageToJsonString(response, &json).ok()) return "{}";
  return json;
}

}  // namespace

// Only name, time and type are set, so a recorded entry has empty client fields.
void recordUse(const service::Service& resource) {
  settings::Socket used;
  used.Name = resource.Name;
  used.LastUsed = settings::Timestamp::Now();
  used.SocketType = resource.Type;
  // A record of use only sorts later choices; failing to write it must not stop the launch.
  (void)settings::WritePreference(used);
}

// Client choices and the IPv4 and IPv6 addresses are left unset; each launcher adds what its
// window needs.
protos::ServiceMetadata serviceMetadata(const service::Service& resource) {
  protos::ServiceMetadata metadata;
  metadata.set_type(resource.Type);
  metadata.set_name(resource.Name);
  metadata.set_upstream_type(resource.UpstreamType);
  metadata.set_dns_name(resource.DnsName);
  metadata.set_upstream_port(resource.UpstreamPort);
  metadata.set_has_upstream_username(resource.HasUpstreamUsername);
  metadata.set_upstream_ssh_type(resource.UpstreamSSHType);
  for (const auto& [key, value] : resource.Tags) (*metadata.mutable_tags())[key] = value;
  for (auto& address : resource.PublicIPsProtobufType()) *metadata.add_public_ips() = std::move(address);
  return metadata;
}

void askForWindow(logs::Logger& logger, gui::GUIClient& guiClient, const protos::OpenRequest& request,
                  std::string_view failureMessage, const std::string& resourceName) {
  protos::OpenResponse response;
  // Blocks until the GUI answers; on failure the response stays empty.
  if (auto answer = guiClient.Open(request)) {
    response = std::move(*answer);
  } else {
    logger.Error(failureMessage, {logs::String("service", resourceName), logs::Err(answer.error())});
  }
  // Logged after a failure too, as {}, so every request leaves exactly one response line.
  logger.Info("response", {logs::Json("response", responseJSON(response))});
}

std::string portalAddress(const service::Service& resource, const std::string& currentOrg) {
  // For an ssh resource res1.acme.internal in org acme this gives the origin, then
  // /#/ssh/res1.acme.internal?autoLogin=yes&org=acme; with no org the query is left off.
  std::string address = std::string(QUORVEL_WEB_CLIENT_ORIGIN) + "/#/" + resource.Type + "/" + resource.DnsName;
  if (!currentOrg.empty()) address += "?autoLogin=yes&org=" + currentOrg;
  return address;
}

void ClientChoiceLauncher::openInPortal(const service::Service& resource) const {
  // The opener's failure is not logged; a missing opener is still told to the user.
  if (!launch::terminal::OpenInBrowser(portalAddress(resource, app_state_.CurrentOrg()))) {
    report_.NotStarted(resource.Name, "xdg-open");
  }
}

}  // namespace quorvel::launch
