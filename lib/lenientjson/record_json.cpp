#include "lib/lenientjson/record_json.h"

namespace quorvel::lenientjson {

std::string Dump(const nlohmann::ordered_json& value) {
  // Ill-formed UTF-8 in a text is replaced rather than failing the whole body.
  return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace quorvel::lenientjson
