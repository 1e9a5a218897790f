#include "lib/plainlog/plainlog.h"

#include <atomic>
#include <ctime>
#include <mutex>
#include <string>

namespace quorvel::plainlog {
namespace {

std::atomic<std::FILE*> output{nullptr};
std::mutex write_mutex;

}  // namespace

void Print(std::string_view message) {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char prefix[32];
  std::strftime(prefix, sizeof prefix, "%Y/%m/%d %H:%M:%S ", &local);

  std::string line = prefix;
  line += message;
  if (line.back() != '\n') line += '\n';

  std::lock_guard lock(write_mutex);
  std::FILE* out = output.load();
  if (out == nullptr) out = stderr;
  std::fwrite(line.data(), 1, line.size(), out);
  std::fflush(out);
}

void SetOutputForTesting(std::FILE* out) {
  // Under the write lock: once this returns, no line is still being written to the old output,
  // so the caller may close it.
  std::lock_guard lock(write_mutex);
  output.store(out);
}

}  // namespace quorvel::plainlog
