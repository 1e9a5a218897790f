/*
 * Rewrites a D-Bus address list one address at a time. The list is split at ';', and each address
 * is parsed into a transport and its key=value pairs. Guid keys are removed, a caller-given edit
 * is applied, and the address is joined back. Text that does not parse passes through unchanged,
 * and empty entries are dropped, so "a;;b;" becomes "a;b". WithoutGuid leaves values escaped and
 * keys in their order. NormalizedBusAddress also unescapes the values and sorts the keys, so
 * differing spellings of one bus give one comparable string.
 */
#include "tray/bus_address.h"

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

namespace quorvel {
namespace {

struct Address {
  std::string transport;
  std::vector<std::pair<std::string, std::string>> keys;  // as written, values still escaped
};

// Empty pieces are kept: "a,,b" gives three parts, and an empty text gives one empty part, which
// Parse then rejects as a pair without '='.
std::vector<std::string_view> Split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  for (;;) {
    const auto at = text.find(separator);
    parts.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return parts;
    text.remove_prefix(at + 1);
  }
}

// "transport:key=value,key=value"; nullopt for anything else.
std::optional<Address> Parse(std::string_view text) {
  const auto colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  Address address{.transport = std::string(text.substr(0, colon)), .keys = {}};
  const std::string_view rest = text.substr(colon + 1);
  // "unix:" with no keys is a valid address with an empty key list. A trailing comma, as in
  // "unix:path=x,", leaves an empty pair that fails below.
  if (rest.empty()) return address;
  for (std::string_view pair : Split(rest, ',')) {
    const auto eq = pair.find('=');
    if (eq == std::string_view::npos || eq == 0) return std::nullopt;
    address.keys.emplace_back(std::string(pair.substr(0, eq)), std::string(pair.substr(eq + 1)));
  }
  return address;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string Unescape(std::string_view value) {
  std::string out;
  for (std::size_t i = 0; i < value.size(); ++i) {
    // Only a complete %XX with two hex digits is decoded, so "1000%2fbus" becomes "1000/bus". A
    // lone '%', "%g1" or a '%' too close to the end is copied as it stands.
    if (value[i] == '%' && i + 2 < value.size() && HexDigit(value[i + 1]) >= 0 && HexDigit(value[i + 2]) >= 0) {
      out += static_cast<char>(HexDigit(value[i + 1]) * 16 + HexDigit(value[i + 2]));
      i += 2;
    } else {
      out += value[i];
    }
  }
  return out;
}

std::string Join(const Address& address) {
  std::string out = address.transport + ":";
  for (std::size_t i = 0; i < address.keys.size(); ++i) {
    if (i > 0) out += ',';
    out += address.keys[i].first + "=" + address.keys[i].second;
  }
  return out;
}

// An unparsable address is copied verbatim, guid and all, because the guid can only be found in
// parsed keys.
template <class Edit>
std::string EachAddress(std::string_view list, Edit edit) {
  std::string out;
  bool first = true;
  for (std::string_view text : Split(list, ';')) {
    if (text.empty()) continue;
    // The separator goes before every kept address except the first, so skipped empty entries
    // leave no stray ';'.
    if (!std::exchange(first, false)) out += ';';
    std::optional<Address> address = Parse(text);
    if (!address) {
      out += text;
      continue;
    }
    // The guid is dropped before the edit runs, so the sort in NormalizedBusAddress never sees it.
    std::erase_if(address->keys, [](const auto& key) { return key.first == "guid"; });
    edit(*address);
    out += Join(*address);
  }
  return out;
}

}  // namespace

std::string WithoutGuid(std::string_view address) {
  return EachAddress(address, [](Address&) {});
}

std::string NormalizedBusAddress(std::string_view address) {
  return EachAddress(address, [](Address& parsed) {
    for (auto& key : parsed.keys) key.second = Unescape(key.second);
    // Pairs sort by key, then by value. "path=/a,abstract=/b" therefore becomes
    // "abstract=/b,path=/a", as it would from any other order.
    std::sort(parsed.keys.begin(), parsed.keys.end());
  });
}

}  // namespace quorvel
