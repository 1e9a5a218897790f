/*
 * Encodes the device authorization request and decodes the two JSON replies into fixed structs.
 * ParseBody parses the text and refuses nesting beyond kMaxDepth and anything that is neither an
 * object nor null. ReadFields then walks the object's keys, matches each against a table of fields
 * pointing into the result struct, and reads the value by the lenient rules. Fields marked secret
 * are type-checked first, so a wrongly typed secret fails with only its type named.
 */
#include "internal/cloud/cloud_messages.h"

#include <span>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/lenientjson/lenient_json.h"
#include "lib/text/json_quote.h"

namespace quorvel::cloud {
namespace {

using nlohmann::ordered_json;

// Nothing in these replies is nested; deeper input is refused before it costs anything.
constexpr int kMaxDepth = 16;

// The callback never stops the parse; it only notes depth, and the flag is tested once parsing has
// succeeded.
Result<ordered_json> ParseBody(std::string_view body) {
  bool too_deep = false;
  const auto limit = [&](int depth, ordered_json::parse_event_t, ordered_json&) {
    if (depth > kMaxDepth) too_deep = true;
    return true;
  };
  ordered_json value;
  try {
    value = ordered_json::parse(body.begin(), body.end(), limit);
  } catch (const ordered_json::parse_error& e) {
    // Only the byte offset is reported, never the text around it.
    return Fail("invalid JSON (syntax error at byte " + std::to_string(e.byte) + ")");
  } catch (const ordered_json::out_of_range&) {
    return Fail("invalid JSON (number out of range)");  // "1E615": too large even for a double
  } catch (const ordered_json::exception&) {
    return Fail("invalid JSON");
  }
  if (too_deep) return Fail("JSON nested too deeply");
  // A JSON null is accepted as the whole reply and later leaves all fields at their defaults.
  if (!value.is_object() && !value.is_null())
    return Fail("cannot read " + lenientjson::Describe(value) + " as an object");
  return value;
}

// A field of a reply: where it goes, and whether its value is a secret that no error may show.
struct Field {
  std::string_view name;
  // Points into the struct being filled, so the field table must not outlive that struct.
  std::variant<std::string*, std::uint64_t*> out;
  bool secret = false;
};

Status ReadFields(const ordered_json& object, std::span<const Field> fields) {
  // A null reply leaves every field at its default.
  if (object.is_null()) return {};
  std::vector<std::string_view> names;
  for (const Field& field : fields) names.push_back(field.name);
  for (const auto& [key, value] : object.items()) {
    const auto index = lenientjson::MatchKey(names, key);
    // Keys matching no field are skipped.
    if (!index) continue;
    const Field& field = fields[*index];
    // Refusing a non-string secret here means the lenient reader never reports on a secret value;
    // the error names only the field and the JSON type.
    if (field.secret && !value.is_string() && !value.is_null()) {
      return Fail(std::string(field.name) + ": cannot read " + value.type_name() + " as text");
    }
    // Picks the text or unsigned-integer reader by the pointer type the field holds.
    const Status read = std::visit([&](auto* out) { return lenientjson::Read(value, *out); }, field.out);
    if (!read) return Fail(std::string(field.name) + ": " + read.error().Message());
  }
  return {};
}

}  // namespace

std::string EncodeDeviceAuthorizationRequest(std::string_view organization) {
  // Only the organization is escaped; the rest is fixed text, so key order and compactness are
  // exact.
  return "{\"organization\":" + text::JsonQuote(organization) + ",\"device_os\":\"linux\"}";
}

Result<DeviceAuthorization> DecodeDeviceAuthorization(std::string_view body) {
  auto object = ParseBody(body);
  if (!object) return std::unexpected(object.error());
  DeviceAuthorization reply;
  // The code is the secret field; the poll interval and attempt limit read as unsigned integers.
  const Field fields[] = {
      {"code", &reply.code, true},
      {"authorization_endpoint", &reply.authorization_endpoint},
      {"authorization_endpoint_code_query_param", &reply.authorization_endpoint_code_query_param},
      {"token_endpoint", &reply.token_endpoint},
      {"token_endpoint_code_header", &reply.token_endpoint_code_header},
      {"token_endpoint_poll_interval", &reply.token_endpoint_poll_interval},
      {"token_endpoint_poll_max_attempts", &reply.token_endpoint_poll_max_attempts},
  };
  if (auto read = ReadFields(*object, fields); !read) return std::unexpected(read.error());
  return reply;
}

Result<PollReply> DecodePollReply(std::string_view body) {
  auto object = ParseBody(body);
  if (!object) return std::unexpected(object.error());
  PollReply reply;
  // The client token is the secret field in this reply.
  const Field fields[] = {{"status", &reply.status}, {"client_token", &reply.client_token, true}};
  if (auto read = ReadFields(*object, fields); !read) return std::unexpected(read.error());
  return reply;
}

}  // namespace quorvel::cloud
