/*
 * Turns one log entry into text, either as a tab-separated console line or as a single JSON
 * object, and supplies the helpers both use: level names, the short caller, local RFC 3339 time
 * and the fields as ordered JSON. Field values pass through FieldValue, which caps their length
 * and embeds raw JSON when it parses. Dump replaces invalid UTF-8 instead of failing, so every
 * entry produces a line.
 */
#include "internal/logs/line_format.h"

#include <algorithm>
#include <ctime>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "lib/text/excerpt.h"

namespace quorvel::logs {
namespace {

using OrderedJson = nlohmann::ordered_json;

OrderedJson FieldValue(const Field& field) {
  return std::visit(
      [](const auto& v) -> OrderedJson {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, RawJson>) {
          // Raw JSON that is too long is not parsed but stored as a cut string, since cutting it
          // would break the encoding anyway.
          if (v.text.size() > kMaxFieldBytes) return text::Excerpt(v.text, kMaxFieldBytes);
          OrderedJson parsed = OrderedJson::parse(v.text, nullptr, /*allow_exceptions=*/false);
          // Text that does not parse is kept as a JSON string, so "not json" becomes "\"not
          // json\"" rather than being dropped.
          return parsed.is_discarded() ? OrderedJson(v.text) : parsed;
        } else if constexpr (std::is_same_v<T, std::string>) {
          return text::Excerpt(v, kMaxFieldBytes);
        } else {
          return OrderedJson(v);
        }
      },
      field.value);
}

void AddFields(OrderedJson& object, std::span<const Field> fields) {
  // ordered_json keeps the keys in insertion order; a repeated key overwrites the earlier value in
  // its first position.
  for (const Field& field : fields) object[field.key] = FieldValue(field);
}

std::string Dump(const OrderedJson& json) {
  // Invalid UTF-8 in a field must not lose the line.
  return json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

std::string_view LevelName(Level level) {
  switch (level) {
    case Level::Debug: return "debug";
    case Level::Info: return "info";
    case Level::Warn: return "warn";
    case Level::Error: return "error";
  }
  return "unknown";
}

bool WantsStackTrace(Level level, std::span<const Field> fields) {
  // Relies on the enum order Debug < Info < Warn < Error, so only Error level qualifies.
  if (level < Level::Error) return false;
  // A single expected-failure field among all the fields is enough to suppress the stack.
  return std::none_of(fields.begin(), fields.end(), [](const Field& field) { return field.expected_failure; });
}

std::string ShortCaller(const std::source_location& at) {
  std::string_view path = at.file_name();
  size_t last = path.rfind('/');
  // The last > 0 check avoids last - 1 wrapping when the only slash is at position 0. With one
  // slash, the whole path is kept; "a/logs/x.cpp" becomes "logs/x.cpp".
  if (last != std::string_view::npos && last > 0) {
    size_t before = path.rfind('/', last - 1);
    if (before != std::string_view::npos) path.remove_prefix(before + 1);
  }
  return fmt::format("{}:{}", path, at.line());
}

std::string Rfc3339Local(std::chrono::system_clock::time_point time) {
  std::time_t seconds = std::chrono::system_clock::to_time_t(time);
  std::tm local{};
  localtime_r(&seconds, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &local);
  // tm_gmtoff is seconds east of UTC: 19800 gives +05:30 (19800 / 3600 = 5, 1800 / 60 = 30), and
  // -18000 gives -05:00.
  long offset = local.tm_gmtoff;
  if (offset == 0) return fmt::format("{}Z", stamp);
  char sign = offset < 0 ? '-' : '+';
  offset = offset < 0 ? -offset : offset;
  return fmt::format("{}{}{:02}:{:02}", stamp, sign, offset / 3600, offset % 3600 / 60);
}

std::string FieldsJson(std::span<const Field> fields) {
  if (fields.empty()) return {};
  OrderedJson object = OrderedJson::object();
  AddFields(object, fields);
  return Dump(object);
}

std::string ConsoleLine(const Entry& entry) {
  std::string line =
      fmt::format("{}\t{}\t{}\t{}", Rfc3339Local(entry.time), LevelName(entry.level), entry.caller, entry.message);
  // An entry without fields has no trailing tab, so it splits into four parts instead of five.
  if (!entry.fields.empty()) {
    line += '\t';
    line += FieldsJson(entry.fields);
  }
  if (!entry.stack.empty()) {
    // The stack starts on its own line and the closing newline ends it, so its lines never begin
    // with a timestamp.
    line += '\n';
    line += entry.stack;
  }
  line += '\n';
  return line;
}

std::string JsonLine(const Entry& entry) {
  using namespace std::chrono;
  OrderedJson object = OrderedJson::object();
  object["level"] = LevelName(entry.level);
  // Keeps the sub-second fraction that the console timestamp drops.
  object["ts"] = duration<double>(entry.time.time_since_epoch()).count();
  object["caller"] = entry.caller;
  object["msg"] = entry.message;
  AddFields(object, entry.fields);
  if (!entry.stack.empty()) object["stacktrace"] = entry.stack;
  return Dump(object) + "\n";
}

}  // namespace quorvel::logs
