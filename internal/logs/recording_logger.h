#pragma once

// A logger that keeps its entries in memory, for tests that check what a component logged.

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "internal/logs/line_format.h"
#include "internal/logs/logger.h"

namespace quorvel::logs {

struct RecordedEntry {
  Level level;
  std::string message;
  std::string fields;  // the fields as JSON, "" when none
};

class RecordingLogger final : public Logger {
 public:
  void Write(Level level, std::string_view msg, std::span<const Field> fields, const std::source_location&) override {
    std::lock_guard lock(mutex_);
    entries_.push_back({level, std::string(msg), FieldsJson(fields)});
  }
  void Sync() override {}

  std::vector<RecordedEntry> Entries() const {
    std::lock_guard lock(mutex_);
    return entries_;
  }
  std::vector<std::string> Messages() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> messages;
    for (const auto& e : entries_) messages.push_back(e.message);
    return messages;
  }
  bool Contains(std::string_view message) const {
    std::lock_guard lock(mutex_);
    return std::any_of(entries_.begin(), entries_.end(), [&](const auto& e) { return e.message == message; });
  }

 private:
  mutable std::mutex mutex_;
  std::vector<RecordedEntry> entries_;
};

}  // namespace quorvel::logs
