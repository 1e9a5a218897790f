/*
 * Runs the given change callback once, right away, if one is set.
 */
#include "internal/theme/theme.h"

namespace quorvel::theme {

void Watch(const std::function<void()>& onChange) {
  if (onChange) {
    onChange();
  }
}

}  // namespace quorvel::theme
