#include "internal/desktop/notices.h"

#include "lib/notifications/markup.h"

namespace quorvel::desktop {
namespace {

// The icon is the only way into the Quorvel window, so the notices say what still holds without it.
constexpr const char* kMeanwhile = "Your Quorvel connection stays as it is meanwhile.";

}  // namespace

notifications::Notification ExtensionDisabledNotice(const std::string& extensionName) {
  // Servers may read the body as markup.
  const std::string extension =
      extensionName.empty() ? "AppIndicator" : "\"" + notifications::EscapeMarkup(extensionName) + "\"";
  return {.summary = "Turn on the Quorvel icon",
          .body = "The " + extension +
                  " extension shows tray icons in the top bar. It is installed but turned off: turn it on to see "
                  "the Quorvel icon and menu there. " +
                  kMeanwhile,
          .actions = {{kEnableExtensionAction, "Turn on"}, {"default", "Turn on"}},
          .expireTimeoutMs = 0};
}

notifications::Notification ExtensionMissingNotice() {
  // Distributions list the extension under different names; both carry "AppIndicator".
  return {.summary = "Quorvel icon needs an extension",
          .body = std::string("To see the Quorvel icon and menu in the top bar, install the package ") +
                  kExtensionPackage +
                  ", log out and in again, then turn on its AppIndicator extension in the Extensions app (listed "
                  "as \"Ubuntu AppIndicators\" or \"AppIndicator and KStatusNotifierItem Support\"). " +
                  kMeanwhile,
          .expireTimeoutMs = 0};
}

notifications::Notification NoTrayNotice() {
  return {.summary = "Quorvel icon cannot be shown",
          .body = std::string("This desktop has no system tray, so the Quorvel icon and menu cannot be shown. ") +
                  kMeanwhile,
          .expireTimeoutMs = 0};
}

}  // namespace quorvel::desktop
