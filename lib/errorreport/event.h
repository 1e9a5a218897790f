#pragma once

// Events of the error-tracking service and the envelope that carries one of them.

#include <chrono>
#include <string>
#include <string_view>

namespace quorvel::errorreport {

// Sent as the client name of the envelope's sender ("name/version").
inline constexpr std::string_view kClientName = "quorvel-errorreport";
inline constexpr std::string_view kClientVersion = "1.0.0";

struct EventContext {
  std::string server_name;
  std::string environment;
  std::string release;
};

struct Event {
  std::string event_id;  // 32 lower-case hex digits of a random (version 4) UUID
  std::string payload;   // the event as one line of JSON
};

// A random version-4 UUID as 32 lower-case hex digits, without hyphens.
std::string NewEventId();

// RFC 3339 in UTC with milliseconds: "2025-05-07T10:11:12.345Z".
std::string FormatTimestamp(std::chrono::system_clock::time_point time);

Event MessageEvent(const EventContext& context, std::string_view message, std::chrono::system_clock::time_point now);

// `stack` has one frame per line, innermost first; a line starting with a tab adds the location
// of the frame above it.
Event FailureEvent(const EventContext& context, std::string_view type, std::string_view value, std::string_view stack,
                   std::chrono::system_clock::time_point now);

// The envelope: its header line, the item's header line and the payload line, each ending in "\n".
std::string Envelope(const Event& event, std::chrono::system_clock::time_point sent_at);

}  // namespace quorvel::errorreport
