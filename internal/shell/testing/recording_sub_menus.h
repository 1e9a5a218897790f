#pragma once

// A stand-in for the managers behind the shell's sub-menus: records each call in a journal
// ("RenderResources", "RenderOrgs", ...) and asks for the connection's sub-menus to be shown, with
// no entries of their own.

#include "internal/shell/sub_menus.h"
#include "lib/testsupport/journal.h"

namespace quorvel::shell::fakes {

class RecordingSubMenus final : public SubMenus {
 public:
  explicit RecordingSubMenus(::quorvel::test::Journal& journal) : journal_(journal) {}

  submenus::SubMenuRender Resources() override { return shown("RenderResources"); }
  submenus::SubMenuRender ExitNodes() override { return shown("RenderExitNodes"); }
  submenus::SubMenuRender ActiveExitNode() override {
    journal_.Add("MarkActiveExitNode");
    return {};
  }
  submenus::SubMenuRender Orgs() override {
    journal_.Add("RenderOrgs");
    return {};
  }
  std::optional<submenus::KeyExpiryRender> KeyExpiry() override {
    journal_.Add("RenderKeyExpiry");
    return std::nullopt;
  }
  void ServeReminder(systray::MenuItem&) override {}
  void HideLoadingIndicator() override { journal_.Add("HideLoadingIndicator"); }
  void Stop() override {}

 private:
  submenus::SubMenuRender shown(const char* call) {
    journal_.Add(call);
    return {.parent = {.visible = true}};
  }

  ::quorvel::test::Journal& journal_;
};

}  // namespace quorvel::shell::fakes
