#include "internal/desktop/notices.h"

#include <string>

namespace quorvel::desktop {

notifications::Notification ExtensionDisabledNotice() {
  return {.summary = "Show Quorvel in the top bar",
          .body =
              "The AppIndicator extension that shows tray icons in the top bar is installed but "
              "turned off. Turn it on to see the Quorvel icon and menu there.",
          .actions = {{kEnableExtensionAction, "Turn on"}, {"default", "Turn on"}},
          .expireTimeoutMs = 0};
}

notifications::Notification ExtensionMissingNotice() {
  return {.summary = "Quorvel cannot show its icon in the top bar",
          .body = std::string("To see the Quorvel icon and menu in the top bar, install the package ") +
                  kExtensionPackage +
                  ", log out and in again, then turn on \"AppIndicator and KStatusNotifierItem Support\" in "
                  "the Extensions app. The Quorvel window still works meanwhile.",
          .expireTimeoutMs = 0};
}

notifications::Notification NoTrayNotice() {
  return {.summary = "Quorvel cannot show its tray icon",
          .body =
              "This desktop has no system tray, so the Quorvel icon and menu cannot be shown. "
              "The Quorvel window still works.",
          .expireTimeoutMs = 0};
}

}  // namespace quorvel::desktop
