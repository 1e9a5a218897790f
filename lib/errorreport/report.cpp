#include "lib/errorreport/report.h"

#include <cxxabi.h>

#include <cstdlib>
#include <exception>
#include <memory>
#include <mutex>
#include <typeinfo>

#include "lib/errorreport/client.h"
#include "lib/errorreport/guard.h"
#include "lib/errorreport/stack.h"
#include "lib/plainlog/plainlog.h"

namespace quorvel::errorreport {
namespace {

// The process-wide client; callers take a reference so that Init may replace it meanwhile.
struct Current {
  std::mutex mutex;
  std::shared_ptr<Client> client;
};

Current& current() {
  static Current instance;
  return instance;
}

std::shared_ptr<Client> client() {
  Current& c = current();
  std::lock_guard lock(c.mutex);
  return c.client;
}

void Replace(std::shared_ptr<Client> next) {
  Current& c = current();
  std::shared_ptr<Client> previous;  // destroyed outside the lock: that may wait for its sender
  std::lock_guard lock(c.mutex);
  previous = std::exchange(c.client, std::move(next));
}

std::string CurrentExceptionType() {
  const std::type_info* type = abi::__cxa_current_exception_type();
  if (type == nullptr) return "unknown";
  int status = 0;
  std::unique_ptr<char, decltype(&std::free)> name(abi::__cxa_demangle(type->name(), nullptr, nullptr, &status),
                                                   &std::free);
  return status == 0 && name ? std::string(name.get()) : std::string(type->name());
}

}  // namespace

Status Init(const Options& options) { return Init(options, SendOptions{}); }

Status Init(const Options& options, const SendOptions& send) {
  if (options.dsn.empty()) {
    Replace(nullptr);
    return {};
  }
  auto made = Client::New(options, send);
  if (!made) {
    Replace(nullptr);
    return std::unexpected(made.error());
  }
  Replace(std::move(*made));
  return {};
}

bool Enabled() { return client() != nullptr; }

void CaptureMessage(std::string_view message) {
  if (auto c = client()) c->CaptureMessage(message);
}

void CaptureFailure(std::string_view type, std::string_view value, std::string_view stack) {
  if (auto c = client()) c->CaptureFailure(type, value, stack);
}

bool Flush(std::chrono::milliseconds timeout) {
  auto c = client();
  return c == nullptr || c->Flush(timeout);
}

Stats Statistics() {
  auto c = client();
  return c == nullptr ? Stats{} : c->Statistics();
}

void ReportCurrentFailure(std::string_view task) noexcept {
  try {
    if (!std::current_exception()) {  // misuse outside a catch block: rethrowing would terminate
      plainlog::Printf("unexpected failure in {}", task);
      CaptureFailure("unknown", "unexpected failure in " + std::string(task), CurrentStack(1));
      return;
    }
    std::string type = CurrentExceptionType();
    std::string value;
    try {
      throw;
    } catch (const std::exception& e) {
      value = e.what();
    } catch (...) {
      value = "unknown failure";
    }
    plainlog::Printf("unexpected failure in {}: {}: {}", task, type, value);
    // The stack of the task that caught the failure, from its caller down.
    CaptureFailure(type, value, CurrentStack(1));
  } catch (...) {
    // Reporting must never become the failure; out of memory is the only way here.
  }
}

}  // namespace quorvel::errorreport
