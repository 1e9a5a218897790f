#pragma once

// Runs a task so that an unexpected failure inside it is caught, reported and ends only that task.

#include <exception>
#include <string_view>
#include <typeinfo>
#include <utility>

#include "lib/errorreport/report.h"

namespace quorvel::errorreport {

// Reports the exception currently being handled; call only inside a catch block.
void ReportCurrentFailure(std::string_view task) noexcept;

template <class Task>
void RunGuarded(std::string_view task_name, Task&& task) noexcept {
  try {
    std::forward<Task>(task)();
  } catch (...) {
    ReportCurrentFailure(task_name);
  }
}

}  // namespace quorvel::errorreport
