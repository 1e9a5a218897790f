#pragma once

// One field of a record's table: its JSON key and how its member is read and written. A record's
// table is the one place that names its keys; reading and writing both go by it.
//
//   constexpr lenientjson::Field<Peer> kPeerFields[] = {
//       lenientjson::Member<&Peer::Name>("name"),
//       lenientjson::Member<&Peer::Routes>("routes", lenientjson::WhenEmpty::kLeftOut),
//   };
//   constexpr std::span<const lenientjson::Field<Peer>> FieldsOf(std::type_identity<Peer>) { return kPeerFields; }
//
// Members may be text, booleans, integers (range-checked), 32-bit floats, lists of text, maps from
// text to text, records with a table of their own, lists of them and optional ones. Any other
// member type names a codec: a type with `static Status Read(const Scalar&, M&)` (null included)
// and `static nlohmann::ordered_json Write(const M&)`; it also serves an optional M.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/lenientjson/frames.h"
#include "lib/lenientjson/scalar.h"

namespace quorvel::lenientjson {

enum class WhenEmpty {
  kWritten,
  kLeftOut,  // the key is left out when the text, list or map is empty or the optional unset
};

template <class T>
struct Field {
  std::string_view name;
  Status (*read_value)(T& record, const Scalar& value);
  Result<std::unique_ptr<Frame>> (*read_nested)(T& record, bool object);
  void (*write)(const T& record, std::string_view name, WhenEmpty when_empty, nlohmann::ordered_json& object);
  WhenEmpty when_empty = WhenEmpty::kWritten;
};

// The member type decides how it is read and written.
struct NoCodec {};

namespace detail {

template <class P>
struct MemberOf;
template <class T, class M>
struct MemberOf<M T::*> {
  using Owner = T;
  using Type = M;
};

template <class M>
struct Optional : std::false_type {};
template <class M>
struct Optional<std::optional<M>> : std::true_type {
  using Element = M;
};

template <class M>
struct RecordList : std::false_type {};
template <Record M>
struct RecordList<std::vector<M>> : std::true_type {
  using Element = M;
};

template <class M>
concept Single = std::is_same_v<M, std::string> || std::is_arithmetic_v<M>;

template <class M>
bool IsEmpty(const M& value) {
  if constexpr (Optional<M>::value) {
    return !value.has_value();
  } else if constexpr (requires { value.empty(); }) {
    return value.empty();
  } else {
    return false;
  }
}

template <class M, class Codec>
Status ReadValue(M& out, const Scalar& v) {
  if constexpr (!std::is_same_v<Codec, NoCodec>) {
    if constexpr (Optional<M>::value) {
      if (v.kind == Scalar::Kind::kNull) return {};
      return Codec::Read(v, out.emplace());
    } else {
      return Codec::Read(v, out);
    }
  } else if constexpr (std::is_same_v<M, std::string>) {
    return ReadText(v, out);
  } else if constexpr (std::is_same_v<M, bool>) {
    return ReadBool(v, out);
  } else if constexpr (std::is_same_v<M, float>) {
    return ReadFloat32(v, out);
  } else if constexpr (std::is_integral_v<M>) {
    return ReadInteger(v, out);
  } else {
    // Containers take null only. A record stays as it is; lists, maps and optional records are
    // emptied, also after an earlier value for the key.
    if (v.kind != Scalar::Kind::kNull) return WrongValue(v, "a list or object");
    if constexpr (!Record<M>) out = M{};
    return {};
  }
}

template <class M, class Codec>
Result<std::unique_ptr<Frame>> ReadNested(M& out, bool object) {
  if constexpr (Single<M> || !std::is_same_v<Codec, NoCodec>) {
    return WrongNested(object, "a single value");
  } else if constexpr (std::is_same_v<M, std::vector<std::string>>) {
    // A list given again (the same key twice, or in another letter case) replaces the earlier one.
    if (object) return WrongNested(object, "a list");
    out.clear();
    return std::make_unique<TextListFrame>(out);
  } else if constexpr (std::is_same_v<M, std::map<std::string, std::string>>) {
    if (!object) return WrongNested(object, "an object");
    return std::make_unique<TextMapFrame>(out);
  } else if constexpr (RecordList<M>::value) {
    if (object) return WrongNested(object, "a list");
    out.clear();
    return std::make_unique<RecordListFrame<typename RecordList<M>::Element>>(out);
  } else if constexpr (Optional<M>::value) {
    if (!object) return WrongNested(object, "an object");
    // Like a plain record, an object given again fills in the same record.
    if (!out) out.emplace();
    return std::make_unique<RecordFrame<typename Optional<M>::Element>>(*out);
  } else {
    static_assert(Record<M>, "a member type without a reader: give it a codec");
    if (!object) return WrongNested(object, "an object");
    return std::make_unique<RecordFrame<M>>(out);
  }
}

template <class M, class Codec>
nlohmann::ordered_json ToJsonValue(const M& value);

template <Record T>
nlohmann::ordered_json ToJsonObject(const T& record) {
  nlohmann::ordered_json object = nlohmann::ordered_json::object();
  for (const Field<T>& field : FieldsOfRecord<T>()) field.write(record, field.name, field.when_empty, object);
  return object;
}

template <class M, class Codec>
nlohmann::ordered_json ToJsonValue(const M& value) {
  if constexpr (Optional<M>::value) {
    if (!value) return nullptr;
    return ToJsonValue<typename Optional<M>::Element, Codec>(*value);
  } else if constexpr (!std::is_same_v<Codec, NoCodec>) {
    return Codec::Write(value);
  } else if constexpr (Single<M>) {
    return value;
  } else if constexpr (Record<M>) {
    return ToJsonObject(value);
  } else if constexpr (std::is_same_v<M, std::map<std::string, std::string>>) {
    nlohmann::ordered_json object = nlohmann::ordered_json::object();
    for (const auto& [key, text] : value) object[key] = text;
    return object;
  } else {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const auto& element : value) list.push_back(ToJsonValue<typename M::value_type, NoCodec>(element));
    return list;
  }
}

template <auto member, class Codec>
Status ReadMemberValue(typename MemberOf<decltype(member)>::Owner& record, const Scalar& value) {
  return ReadValue<typename MemberOf<decltype(member)>::Type, Codec>(record.*member, value);
}

template <auto member, class Codec>
Result<std::unique_ptr<Frame>> ReadMemberNested(typename MemberOf<decltype(member)>::Owner& record, bool object) {
  return ReadNested<typename MemberOf<decltype(member)>::Type, Codec>(record.*member, object);
}

template <auto member, class Codec>
void WriteMember(const typename MemberOf<decltype(member)>::Owner& record, std::string_view name, WhenEmpty when_empty,
                 nlohmann::ordered_json& object) {
  const auto& value = record.*member;
  if (when_empty == WhenEmpty::kLeftOut && IsEmpty(value)) return;
  object[std::string(name)] = ToJsonValue<typename MemberOf<decltype(member)>::Type, Codec>(value);
}

}  // namespace detail

// The field of `member` under the key `name`.
template <auto member, class Codec = NoCodec>
constexpr Field<typename detail::MemberOf<decltype(member)>::Owner> Member(std::string_view name,
                                                                           WhenEmpty when_empty = WhenEmpty::kWritten) {
  return {name, &detail::ReadMemberValue<member, Codec>, &detail::ReadMemberNested<member, Codec>,
          &detail::WriteMember<member, Codec>, when_empty};
}

}  // namespace quorvel::lenientjson
