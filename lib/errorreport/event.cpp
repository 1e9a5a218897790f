#include "lib/errorreport/event.h"

#include <uuid/uuid.h>

#include <algorithm>
#include <ctime>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace quorvel::errorreport {
namespace {

using nlohmann::json;

json BaseEvent(const EventContext& context, const std::string& event_id, std::string_view level,
               std::chrono::system_clock::time_point now) {
  json event = {
      {"event_id", event_id},
      {"timestamp", FormatTimestamp(now)},
      {"platform", "native"},
      {"level", level},
  };
  if (!context.server_name.empty()) event["server_name"] = context.server_name;
  if (!context.environment.empty()) event["environment"] = context.environment;
  if (!context.release.empty()) event["release"] = context.release;
  event["sdk"] = {{"name", kClientName}, {"version", kClientVersion}};
  return event;
}

// Frames go oldest first, the order the service expects.
json StackFrames(std::string_view stack) {
  std::vector<json> frames;
  size_t start = 0;
  while (start < stack.size()) {
    size_t end = std::min(stack.find('\n', start), stack.size());
    std::string_view line = stack.substr(start, end - start);
    start = end + 1;
    if (line.empty()) continue;
    if (line.front() == '\t' && !frames.empty()) {
      frames.back()["instruction_addr"] = std::string(line.substr(1));
    } else {
      frames.push_back({{"function", std::string(line)}});
    }
  }
  std::reverse(frames.begin(), frames.end());
  return frames;
}

// Event texts may carry any bytes; invalid UTF-8 becomes U+FFFD rather than failing the event.
std::string Dump(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

}  // namespace

std::string NewEventId() {
  uuid_t uuid;
  uuid_generate_random(uuid);
  std::string hex;
  for (unsigned char byte : uuid) hex += fmt::format("{:02x}", byte);
  return hex;
}

std::string FormatTimestamp(std::chrono::system_clock::time_point time) {
  auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
  std::time_t seconds = static_cast<std::time_t>(millis / 1000);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
  return fmt::format("{}.{:03}Z", text, millis % 1000);
}

Event MessageEvent(const EventContext& context, std::string_view message, std::chrono::system_clock::time_point now) {
  Event event{.event_id = NewEventId(), .payload = {}};
  json payload = BaseEvent(context, event.event_id, "info", now);
  payload["message"] = {{"formatted", message}};
  event.payload = Dump(payload);
  return event;
}

Event FailureEvent(const EventContext& context, std::string_view type, std::string_view value, std::string_view stack,
                   std::chrono::system_clock::time_point now) {
  Event event{.event_id = NewEventId(), .payload = {}};
  json payload = BaseEvent(context, event.event_id, "error", now);
  json exception = {{"type", type}, {"value", value}};
  json frames = StackFrames(stack);
  if (!frames.empty()) exception["stacktrace"] = {{"frames", frames}};
  payload["exception"] = {{"values", json::array({exception})}};
  event.payload = Dump(payload);
  return event;
}

std::string Envelope(const Event& event, std::chrono::system_clock::time_point sent_at) {
  json header = {{"event_id", event.event_id}, {"sent_at", FormatTimestamp(sent_at)}};
  json item = {{"type", "event"}, {"length", event.payload.size()}, {"content_type", "application/json"}};
  return Dump(header) + "\n" + Dump(item) + "\n" + event.payload + "\n";
}

}  // namespace quorvel::errorreport
