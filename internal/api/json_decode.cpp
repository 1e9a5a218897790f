// Decoding the service's replies straight into records while the JSON is read (no document tree
// in between: replies with thousands of services are read every few seconds).

#include <array>
#include <cfloat>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "internal/api/json_codec.h"
#include "internal/api/rfc3339.h"
#include "lib/lenientjson/lenient_json.h"

namespace quorvel::api {
namespace {

using nlohmann::json;

// One scalar JSON value as the reader saw it.
struct Scalar {
  // Only the member that matches kind carries meaning; the others keep their zero values. A
  // default Scalar is a null, which is how Decoder::null builds one.
  enum class Kind { Null, Bool, Int, Uint, Float, String } kind = Kind::Null;
  bool boolean = false;
  std::int64_t integer = 0;
  std::uint64_t unsigned_integer = 0;
  double floating = 0;
  // The pointer refers to the reader's own string for the current callback, so a Scalar is only
  // used while that callback runs.
  const std::string* text = nullptr;  // the number's text for Float, the value for String

  // A Float is shown as written, for example 1e400, rather than as the parsed double. A String is
  // named only by its kind, so error messages never carry the text itself.
  std::string Describe() const {
    switch (kind) {
      case Kind::Null: return "null";
      case Kind::Bool: return boolean ? "true" : "false";
      case Kind::Int: return std::to_string(integer);
      case Kind::Uint: return std::to_string(unsigned_integer);
      case Kind::Float: return *text;
      case Kind::String: return "a string";
    }
    return "a value";
  }
};

// Raised by field readers; the reader turns it into an error with the value's path.
struct WrongValue {
  // Thrown by the field readers and frames, and caught in Decoder::Scalar_ and Decoder::Start,
  // which put the value's path in front of why.
  std::string why;
};

// Both helpers only throw, so a reader can call them where it would otherwise need a return.
[[noreturn]] void Wrong(const Scalar& v, const char* as) { throw WrongValue{"cannot read " + v.Describe() + " as " + as}; }
[[noreturn]] void WrongNested(bool object, const char* as) {
  throw WrongValue{std::string("cannot read ") + (object ? "an object" : "a list") + " as " + as};
}

// A container being filled: a record, a list or a map.
class Frame {
 public:
  // The destructor is virtual because Decoder owns concrete frames through std::unique_ptr<Frame>.
  virtual ~Frame() = default;
  // Objects only: the next value belongs to `key`. Returns false when no field matches it.
  virtual bool Key(const std::string& key) = 0;
  // A scalar for the current key or the next element.
  virtual void Value(const Scalar& v) = 0;
  // A nested object or list for the current key or the next element.
  virtual std::unique_ptr<Frame> Nested(bool object) = 0;
  // Where the current value sits, for error messages: ".name" or "[3]".
  virtual std::string Position() const = 0;
  // Bytes one more element takes in a list or map (its key and text aside); 0 for a record, whose
  // fields are in place already.
  virtual std::size_t ElementBytes() const { return 0; }
};

// Field readers. Null always leaves the field as it is (its zero value).

void ReadText(const Scalar& v, std::string& out) {
  if (v.kind == Scalar::Kind::Null) return;
  if (v.kind != Scalar::Kind::String) Wrong(v, "text");
  out = *v.text;
}
void ReadBool(const Scalar& v, bool& out) {
  if (v.kind == Scalar::Kind::Null) return;
  if (v.kind != Scalar::Kind::Bool) Wrong(v, "a boolean");
  out = v.boolean;
}
template <class Int>
void ReadInteger(const Scalar& v, Int& out, const char* as) {
  if (v.kind == Scalar::Kind::Null) return;
  // Only the integer kinds can fit. A Float such as 3.0, or a string, leaves fitted empty and
  // fails. So does an integer outside Int's range, for example -1 read into an unsigned 32-bit
  // field.
  std::optional<Int> fitted;
  if (v.kind == Scalar::Kind::Int) fitted = lenientjson::FitInteger<Int>(v.integer);
  if (v.kind == Scalar::Kind::Uint) fitted = lenientjson::FitInteger<Int>(v.unsigned_integer);
  if (!fitted) Wrong(v, as);
  out = *fitted;
}
void ReadInt64(const Scalar& v, std::int64_t& out) { ReadInteger(v, out, "a signed 64-bit integer"); }
void ReadUint32(const Scalar& v, std::uint32_t& out) { ReadInteger(v, out, "an unsigned 32-bit integer"); }
void ReadFloat32(const Scalar& v, float& out) {
  double d = 0;
  switch (v.kind) {
    case Scalar::Kind::Null: return;
    case Scalar::Kind::Int: d = static_cast<double>(v.integer); break;
    case Scalar::Kind::Uint: d = static_cast<double>(v.unsigned_integer); break;
    case Scalar::Kind::Float: d = v.floating; break;
    default: Wrong(v, "a number");
  }
  // Integers are widened to double first. For example, 1e39 parses as a finite double but exceeds
  // FLT_MAX and fails here, so the narrowing cast only ever sees values a float can hold.
  if (!std::isfinite(d) || std::fabs(d) > FLT_MAX) Wrong(v, "a 32-bit float");
  out = static_cast<float>(d);
}
void ReadTime(const Scalar& v, Time& out) {
  if (v.kind == Scalar::Kind::Null) return;
  if (v.kind != Scalar::Kind::String) Wrong(v, "a time");
  auto parsed = ParseRFC3339(*v.text);
  // A text that is not RFC 3339 fails with the parser's own message, and the decoder then puts the
  // path in front of it.
  if (!parsed) throw WrongValue{parsed.error().Message()};
  out = *parsed;
}
void ReadOptionalTime(const Scalar& v, std::optional<Time>& out) {
  if (v.kind == Scalar::Kind::Null) return;
  // emplace gives the optional a value before parsing; a failing parse throws, and that fails the
  // whole decode.
  ReadTime(v, out.emplace());
}

// A list of text.
class TextListFrame final : public Frame {
 public:
  explicit TextListFrame(std::vector<std::string>& out) : out_(out) {}
  bool Key(const std::string&) override { return false; }
  // Every element adds a new string before it is read, so a null element becomes an empty string
  // rather than being dropped.
  void Value(const Scalar& v) override { ReadText(v, out_.emplace_back()); }
  std::unique_ptr<Frame> Nested(bool object) override { WrongNested(object, "text"); }
  std::string Position() const override { return "[" + std::to_string(out_.empty() ? 0 : out_.size() - 1) + "]"; }
  std::size_t ElementBytes() const override { return sizeof(std::string); }

 private:
  std::vector<std::string>& out_;
};

// A map from text to text.
class TextMapFrame final : public Frame {
 public:
  explicit TextMapFrame(std::map<std::string, std::string>& out) : out_(out) {}
  // Every key is accepted, so a value inside a map is never skipped.
  bool Key(const std::string& key) override {
    key_ = key;
    return true;
  }
  void Value(const Scalar& v) override {
    // operator[] creates the entry or reuses it. Clearing it first means a key given twice keeps
    // only the later text. A null value stores an empty string instead of removing the key.
    std::string& slot = out_[key_];
    slot.clear();
    ReadText(v, slot);
  }
  std::unique_ptr<Frame> Nested(bool object) override { WrongNested(object, "text"); }
  std::string Position() const override { return "." + key_; }
  // A tree node: the pair, three links and a colour.
  std::size_t ElementBytes() const override { return sizeof(std::pair<const std::string, std::string>) + 32; }

 private:
  std::map<std::string, std::string>& out_;
  std::string key_;
};

template <class T>
class RecordFrame;

// A list of records.
template <class T>
class RecordListFrame final : public Frame {
 public:
  explicit RecordListFrame(std::vector<T>& out) : out_(out) {}
  bool Key(const std::string&) override { return false; }
  void Value(const Scalar& v) override {
    // A null element still appends one zero-valued record, while any other scalar fails.
    if (v.kind != Scalar::Kind::Null) Wrong(v, "an object");
    out_.emplace_back();
  }
  std::unique_ptr<Frame> Nested(bool object) override {
    if (!object) WrongNested(object, "an object");
    // The child frame holds a reference into the vector. That reference stays valid because this
    // list gets no further element until the child frame is popped at the end of the object.
    return std::make_unique<RecordFrame<T>>(out_.emplace_back());
  }
  std::string Position() const override { return "[" + std::to_string(out_.empty() ? 0 : out_.size() - 1) + "]"; }
  std::size_t ElementBytes() const override { return sizeof(T); }

 private:
  std::vector<T>& out_;
};

// How one field of record T takes its value.
template <class T>
struct Field {
  std::string_view name;
  void (*value)(T&, const Scalar&);
  // value handles a scalar given for the key and nested handles an object or list; both write into
  // the record they are passed.
  std::unique_ptr<Frame> (*nested)(T&, bool object);
};

template <class T>
std::unique_ptr<Frame> NoNested(T&, bool object) {
  // A field that takes one scalar rejects any object or list given for it.
  WrongNested(object, "a single value");
}

template <class T, class M, M T::*member>
std::unique_ptr<Frame> NestedRecord(T& record, bool object) {
  if (!object) WrongNested(object, "an object");
  // Nothing is reset before reading, so when the key appears again, fields the second object lacks
  // keep their earlier values.
  return std::make_unique<RecordFrame<M>>(record.*member);
}

template <class T, class M, std::optional<M> T::*member>
std::unique_ptr<Frame> NestedOptionalRecord(T& record, bool object) {
  if (!object) WrongNested(object, "an object");
  // Like a plain record, an object given again fills in the same record.
  auto& slot = record.*member;
  // The record is created the first time the key is seen, so even "profile": {} makes the optional
  // present, with empty texts.
  if (!slot) slot.emplace();
  return std::make_unique<RecordFrame<M>>(*slot);
}

// A list given again (the same key twice, or in another letter case) replaces the earlier one.
template <class T, class M, std::vector<M> T::*member>
std::unique_ptr<Frame> NestedRecordList(T& record, bool object) {
  if (object) WrongNested(object, "a list");
  (record.*member).clear();
  return std::make_unique<RecordListFrame<M>>(record.*member);
}

template <class T, std::vector<std::string> T::*member>
std::unique_ptr<Frame> NestedTextList(T& record, bool object) {
  if (object) WrongNested(object, "a list");
  (record.*member).clear();
  return std::make_unique<TextListFrame>(record.*member);
}

template <class T, std::map<std::string, std::string> T::*member>
std::unique_ptr<Frame> NestedTextMap(T& record, bool object) {
  if (!object) WrongNested(object, "an object");
  // Unlike the lists, a map given again is not cleared. Its keys are added to the earlier ones,
  // and only equal keys are replaced, by TextMapFrame::Value.
  return std::make_unique<TextMapFrame>(record.*member);
}

// Containers only accept null as a scalar.
template <class T>
void OnlyNull(T&, const Scalar& v) {
  if (v.kind != Scalar::Kind::Null) Wrong(v, "a list or object");
}

// Lists, maps and optional records read null as empty, also after an earlier value for the key.
template <class T, class M, M T::*member>
void NullEmpties(T& record, const Scalar& v) {
  OnlyNull(record, v);
  record.*member = M{};
}

template <class T, std::string T::*m>
constexpr Field<T> Text(std::string_view name) {
  // A captureless lambda converts to the plain function pointer that Field holds. The member
  // pointer travels as a template argument, so each field gets a function of its own.
  return {name, [](T& r, const Scalar& v) { ReadText(v, r.*m); }, &NoNested<T>};
}
template <class T, bool T::*m>
constexpr Field<T> Bool(std::string_view name) {
  return {name, [](T& r, const Scalar& v) { ReadBool(v, r.*m); }, &NoNested<T>};
}
template <class T, std::int64_t T::*m>
constexpr Field<T> Int64(std::string_view name) {
  return {name, [](T& r, const Scalar& v) { ReadInt64(v, r.*m); }, &NoNested<T>};
}
template <class T, std::uint32_t T::*m>
constexpr Field<T> Uint32(std::string_view name) {
  return {name, [](T& r, const Scalar& v) { ReadUint32(v, r.*m); }, &NoNested<T>};
}
template <class T, float T::*m>
constexpr Field<T> Float32(std::string_view name) {
  return {name, [](T& r, const Scalar& v) { ReadFloat32(v, r.*m); }, &NoNested<T>};
}
template <class T, Time T::*m>
constexpr Field<T> TimeField(std::string_view name) {
  return {name, [](T& r, const Scalar& v) { ReadTime(v, r.*m); }, &NoNested<T>};
}
template <class T, std::optional<Time> T::*m>
constexpr Field<T> OptionalTime(std::string_view name) {
  return {name, [](T& r, const Scalar& v) { ReadOptionalTime(v, r.*m); }, &NoNested<T>};
}
template <class T, std::vector<std::string> T::*m>
constexpr Field<T> TextList(std::string_view name) {
  return {name, &NullEmpties<T, std::vector<std::string>, m>, &NestedTextList<T, m>};
}
template <class T, std::map<std::string, std::string> T::*m>
constexpr Field<T> TextMap(std::string_view name) {
  return {name, &NullEmpties<T, std::map<std::string, std::string>, m>, &NestedTextMap<T, m>};
}
template <class T, class M, M T::*m>
constexpr Field<T> Record(std::string_view name) {
  // A plain record reads null as nothing at all. Unlike NullEmpties, this keeps whatever an
  // earlier object for the key filled in.
  return {name, &OnlyNull<T>, &NestedRecord<T, M, m>};
}
template <class T, class M, std::optional<M> T::*m>
constexpr Field<T> OptionalRecord(std::string_view name) {
  return {name, &NullEmpties<T, std::optional<M>, m>, &NestedOptionalRecord<T, M, m>};
}
template <class T, class M, std::vector<M> T::*m>
constexpr Field<T> RecordList(std::string_view name) {
  return {name, &NullEmpties<T, std::vector<M>, m>, &NestedRecordList<T, M, m>};
}

// The fields each record reads; anything not listed (the private key among them) is never read.
template <class T>
struct Fields;

// Specialises Fields for one record with its table of fields. A record type that has no such
// specialisation leaves Fields incomplete, so RecordFrame cannot be built for it.
#define QUORVEL_FIELDS(T, ...)                              \
  template <>                                               \
  struct Fields<T> {                                        \
    static constexpr Field<T> list[] = {__VA_ARGS__};       \
  }

QUORVEL_FIELDS(PayloadClientToken, Text<PayloadClientToken, &PayloadClientToken::Token>("token"));
QUORVEL_FIELDS(PayloadExitNode, Text<PayloadExitNode, &PayloadExitNode::ExitNode>("exit_node"));
QUORVEL_FIELDS(PayloadOrg, Text<PayloadOrg, &PayloadOrg::Org>("org"));
QUORVEL_FIELDS(PayloadRegisterDevice, Text<PayloadRegisterDevice, &PayloadRegisterDevice::Token>("token"));
QUORVEL_FIELDS(PayloadServiceStatus, Bool<PayloadServiceStatus, &PayloadServiceStatus::Running>("running"));
QUORVEL_FIELDS(VersionResponse, Text<VersionResponse, &VersionResponse::Version>("version"),
               Text<VersionResponse, &VersionResponse::Date>("date"));
QUORVEL_FIELDS(StatusResponse, Bool<StatusResponse, &StatusResponse::Running>("running"));
QUORVEL_FIELDS(VpnStateResponse, Text<VpnStateResponse, &VpnStateResponse::State>("state"));
QUORVEL_FIELDS(OrgsResponse, Text<OrgsResponse, &OrgsResponse::Current>("current"),
               TextList<OrgsResponse, &OrgsResponse::Orgs>("orgs"));
QUORVEL_FIELDS(OrgDetails, Text<OrgDetails, &OrgDetails::Name>("name"), Text<OrgDetails, &OrgDetails::UUID>("uuid"),
               Text<OrgDetails, &OrgDetails::OrgCaCert>("org_ca_cert"));
QUORVEL_FIELDS(ProfileResponse, Text<ProfileResponse, &ProfileResponse::ProfileImageURL>("profileImageUrl"),
               Text<ProfileResponse, &ProfileResponse::ProfileName>("profileName"),
               Text<ProfileResponse, &ProfileResponse::ProfileEmail>("profileEmail"));
QUORVEL_FIELDS(ExitNodeResponse, Text<ExitNodeResponse, &ExitNodeResponse::ExitNode>("exit_node"));
QUORVEL_FIELDS(ExitNodesResponse, TextList<ExitNodesResponse, &ExitNodesResponse::ExitNodes>("exit_nodes"));
QUORVEL_FIELDS(KeyExpiryResponse, Text<KeyExpiryResponse, &KeyExpiryResponse::Expiry>("expiry"),
               Int64<KeyExpiryResponse, &KeyExpiryResponse::SecondsUntilExpiry>("seconds_until_expiry"));
QUORVEL_FIELDS(IPMetadata, Text<IPMetadata, &IPMetadata::CountryName>("country_name"),
               Text<IPMetadata, &IPMetadata::CountryCode>("country_code"),
               Text<IPMetadata, &IPMetadata::RegionName>("region_name"),
               Text<IPMetadata, &IPMetadata::RegionCode>("region_code"),
               Text<IPMetadata, &IPMetadata::CityName>("city_name"),
               Float32<IPMetadata, &IPMetadata::Latitude>("latitude"),
               Float32<IPMetadata, &IPMetadata::Longitude>("longitude"), Text<IPMetadata, &IPMetadata::ISP>("isp"));
QUORVEL_FIELDS(PublicIP, Text<PublicIP, &PublicIP::IPAddress>("ip_address"), Text<PublicIP, &PublicIP::Type>("type"),
               (Record<PublicIP, IPMetadata, &PublicIP::Metadata>("metadata")));
QUORVEL_FIELDS(Service, Text<Service, &Service::Name>("name"), Text<Service, &Service::Type>("type"),
               Text<Service, &Service::IPv4Address>("ipv4_address"),
               Text<Service, &Service::IPv6Address>("ipv6_address"),
               TextList<Service, &Service::SubnetRoutes>("subnet_routes"),
               Text<Service, &Service::DnsName>("dns_name"), Text<Service, &Service::UpstreamType>("upstream_type"),
               Uint32<Service, &Service::UpstreamPort>("upstream_port"),
               Bool<Service, &Service::HasUpstreamUsername>("has_upstream_username"),
               Text<Service, &Service::UpstreamSSHType>("upstream_ssh_type"),
               TextMap<Service, &Service::Tags>("tags"),
               (RecordList<Service, PublicIP, &Service::PublicIPs>("public_ips")));
QUORVEL_FIELDS(Peer, Text<Peer, &Peer::Name>("name"), Text<Peer, &Peer::PublicKey>("public_key"),
               Text<Peer, &Peer::EndpointUDP4>("endpoint_udp4"),
               Int64<Peer, &Peer::PersistentKeepaliveInterval>("persistent_keepalive_interval"),
               Text<Peer, &Peer::IPv4Address>("ipv4_address"), Text<Peer, &Peer::IPv6Address>("ipv6_address"),
               (RecordList<Peer, Service, &Peer::Services>("services")));
QUORVEL_FIELDS(Key, Text<Key, &Key::PublicKey>("public_key"), OptionalTime<Key, &Key::ExpiresAt>("expires_at"));
QUORVEL_FIELDS(Profile, Text<Profile, &Profile::ImageURL>("image_url"), Text<Profile, &Profile::Name>("name"),
               Text<Profile, &Profile::Email>("email"), Text<Profile, &Profile::OrgSubdomain>("org_subdomain"));
QUORVEL_FIELDS(StateResponse, Text<StateResponse, &StateResponse::DeviceID>("device_id"),
               Text<StateResponse, &StateResponse::SelfIPv4>("self_ip_v4"),
               Text<StateResponse, &StateResponse::SelfIPv6>("self_ip_v6"),
               Text<StateResponse, &StateResponse::NetworkCIDRv4>("network_cidr_v4"),
               Text<StateResponse, &StateResponse::NetworkCIDRv6>("network_cidr_v6"),
               Text<StateResponse, &StateResponse::ResourcesCIDRv4>("resources_cidr_v4"),
               Text<StateResponse, &StateResponse::ResourcesCIDRv6>("resources_cidr_v6"),
               (Record<StateResponse, Key, &StateResponse::Key>("key")),
               (RecordList<StateResponse, Peer, &StateResponse::Peers>("peers")),
               TextList<StateResponse, &StateResponse::ManagedNetworkInterfaces>("managed_network_interfaces"),
               TextList<StateResponse, &StateResponse::ManagedRoutes>("managed_routes"),
               TimeField<StateResponse, &StateResponse::LastUpdatedAt>("last_updated_at"),
               (OptionalRecord<StateResponse, Profile, &StateResponse::Profile>("profile")));

#undef QUORVEL_FIELDS

template <class T>
class RecordFrame final : public Frame {
 public:
  explicit RecordFrame(T& out) : out_(out) {}

  bool Key(const std::string& key) override {
    // The names array is built once per record type, on first use, in table order. The index
    // MatchKey returns therefore selects the matching Field directly.
    static const auto names = [] {
      std::array<std::string_view, std::size(Fields<T>::list)> all{};
      for (std::size_t i = 0; i < all.size(); ++i) all[i] = Fields<T>::list[i].name;
      return all;
    }();
    const auto index = lenientjson::MatchKey(names, key);
    // On a miss, field_ is cleared and Decoder skips the value, so Value and Nested only ever run
    // with a matched field. A key repeated later points field_ at the same entry again, and the
    // later value is read over the earlier one.
    field_ = index ? &Fields<T>::list[*index] : nullptr;
    return field_ != nullptr;
  }
  void Value(const Scalar& v) override { field_->value(out_, v); }
  std::unique_ptr<Frame> Nested(bool object) override { return field_->nested(out_, object); }
  // The position is empty before the first key, so a record adds nothing to a path until one of
  // its fields is chosen.
  std::string Position() const override { return field_ ? "." + std::string(field_->name) : ""; }

 private:
  T& out_;
  const Field<T>* field_ = nullptr;
};

// Receives the reader's events and hands them to the frame being filled.
template <class T>
class Decoder final : public nlohmann::json_sax<json> {
 public:
  Decoder(T& out, std::size_t budget) : out_(out), budget_(budget) {}

  // A default Scalar is a null.
  bool null() override { return Scalar_({}); }
  bool boolean(bool b) override {
    Scalar v;
    v.kind = Scalar::Kind::Bool;
    v.boolean = b;
    return Scalar_(v);
  }
  bool number_integer(number_integer_t i) override {
    Scalar v;
    v.kind = Scalar::Kind::Int;
    v.integer = i;
    return Scalar_(v);
  }
  bool number_unsigned(number_unsigned_t u) override {
    Scalar v;
    v.kind = Scalar::Kind::Uint;
    v.unsigned_integer = u;
    return Scalar_(v);
  }
  // The text is the number as written, kept only so that Describe can quote it.
  bool number_float(number_float_t d, const string_t& text) override {
    Scalar v;
    v.kind = Scalar::Kind::Float;
    v.floating = d;
    v.text = &text;
    return Scalar_(v);
  }
  bool string(string_t& s) override {
    Scalar v;
    v.kind = Scalar::Kind::String;
    v.text = &s;
    return Scalar_(v);
  }
  // Scalar has no kind for binary values, so any that reach the decoder fail at the top of the
  // path.
  bool binary(binary_t&) override { return Fail_("", "unexpected binary value"); }
  bool start_object(std::size_t) override { return Start(true); }
  bool start_array(std::size_t) override { return Start(false); }
  bool end_object() override { return End(); }
  bool end_array() override { return End(); }
  bool key(string_t& k) override {
    // Inside a skipped value, keys are not matched against any frame.
    if (skip_depth_ > 0) return true;
    if (!frames_.back()->Key(k)) {
      // An unknown key marks its value to be read past, whether that value is a scalar, an object
      // or a list.
      skip_next_ = true;
      return true;
    }
    // Only a map keeps its keys.
    return frames_.back()->ElementBytes() == 0 || Charge(HeapBytes(k));
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    // The library's message is kept and returning false stops the parse; DecodeJson reports that
    // message.
    error_ = e.what();
    return false;
  }

  const std::string& Error_() const { return error_; }
  // True once the top-level value has ended, whether that value was an object or a bare null.
  bool Done() const { return done_; }

 private:
  // A value whose key matched no field, or anything inside one, is read past.
  bool Skipping() {
    if (skip_depth_ > 0) return true;
    if (skip_next_) {
      skip_next_ = false;
      return true;
    }
    return false;
  }

  bool Scalar_(const Scalar& v) {
    if (Skipping()) return true;
    // A scalar with no frame open is the whole text. A null is accepted and leaves the record at
    // its zero value; anything else fails.
    if (frames_.empty()) {
      done_ = true;
      if (v.kind != Scalar::Kind::Null) return Fail_("", "cannot read " + v.Describe() + " as an object");
      return true;
    }
    // Text is charged by the heap block it will take, plus one element for a list or map. For
    // example, a string in subnet_routes costs sizeof(std::string) plus its HeapBytes. A text
    // field of a record costs only its HeapBytes.
    const std::size_t text = v.kind == Scalar::Kind::String ? HeapBytes(*v.text) : 0;
    // The charge comes before Value, so the budget is checked before the allocation happens.
    if (!Charge(frames_.back()->ElementBytes() + text)) return false;
    try {
      frames_.back()->Value(v);
    } catch (const WrongValue& wrong) {
      return Fail_(Path(), wrong.why);
    }
    return true;
  }

  bool Start(bool object) {
    // A skipped object or list only raises the depth, and its closing event lowers it again, so
    // nothing inside it is matched.
    if (skip_depth_ > 0 || skip_next_) {
      skip_next_ = false;
      ++skip_depth_;
      return true;
    }
    if (frames_.empty()) {
      // The top-level value must be an object, or the bare null that Scalar_ handles.
      if (!object) return Fail_("", "cannot read a list as an object");
      frames_.push_back(std::make_unique<RecordFrame<T>>(out_));
      return true;
    }
    // The parent charges one element for the new container. An object in a list of Service costs
    // sizeof(Service), while a record nested in a record costs nothing.
    if (!Charge(frames_.back()->ElementBytes())) return false;
    try {
      // Nested may throw WrongValue, for example for a list given where a record is wanted; no
      // frame is pushed then.
      frames_.push_back(frames_.back()->Nested(object));
    } catch (const WrongValue& wrong) {
      return Fail_(Path(), wrong.why);
    }
    return true;
  }

  bool End() {
    if (skip_depth_ > 0) {
      --skip_depth_;
      return true;
    }
    frames_.pop_back();
    // Closing the outermost container marks the decode done.
    if (frames_.empty()) done_ = true;
    return true;
  }

  // For example, a failure at the port of the second service of the first peer concatenates
  // ".peers", "[0]", ".services", "[1]" and ".upstream_port". With the leading dot dropped, that
  // gives peers[0].services[1].upstream_port.
  std::string Path() const {
    std::string path;
    for (const auto& frame : frames_) path += frame->Position();
    return path.starts_with('.') ? path.substr(1) : path;
  }

  // Text longer than the in-place buffer of a string takes a heap block of its own.
  static std::size_t HeapBytes(const std::string& text) { return text.size() < sizeof(std::string) ? 0 : text.size() + 1; }

  // Counts what the records will take before it is allocated, so that a reply of many tiny
  // values ("[{},{},...]") cannot make the decode take many times the reply's size.
  bool Charge(std::size_t bytes) {
    // used_ only grows over the whole decode, so the budget bounds the sum of every charge made.
    used_ += bytes;
    if (used_ <= budget_) return true;
    return Fail_(Path(), "the decoded records would take more than " + std::to_string(budget_) + " bytes");
  }

  bool Fail_(const std::string& path, const std::string& why) {
    // Every caller returns this false at once, so the first failure ends the parse. An empty path
    // is shown as "value".
    error_ = (path.empty() ? std::string("value") : path) + ": " + why;
    return false;
  }

  T& out_;
  const std::size_t budget_;
  std::size_t used_ = 0;
  // Holds one frame per open object or list being read, with the root first; only the last frame
  // receives events.
  std::vector<std::unique_ptr<Frame>> frames_;
  // skip_depth_ counts the open containers inside a skipped value; skip_next_ marks that the next
  // value, of any kind, is to be read past.
  int skip_depth_ = 0;
  bool skip_next_ = false;
  bool done_ = false;
  std::string error_;
};

}  // namespace

std::size_t DecodeBudget(std::size_t body_bytes) {
  // This guards the multiply and the add: a body larger than (max - floor) / 8 bytes gets the
  // largest budget. Otherwise, a 1000-byte body for example gets 1,048,576 + 8 × 1000 = 1,056,576
  // bytes.
  if (body_bytes > (std::numeric_limits<std::size_t>::max() - kDecodeBudgetFloor) / kDecodeBudgetPerByte) {
    return std::numeric_limits<std::size_t>::max();
  }
  return kDecodeBudgetFloor + kDecodeBudgetPerByte * body_bytes;
}

template <class T>
Result<T> DecodeJson(std::string_view text) {
  try {
    // The frames fill out in place; on failure it is discarded, so a caller never receives a
    // partly read record.
    T out{};
    Decoder<T> decoder(out, DecodeBudget(text.size()));
    // Not strict: reading stops after the first value, so trailing text is ignored.
    const bool ok = json::sax_parse(text.begin(), text.end(), &decoder, json::input_format_t::json, false);
    // The generic message covers a parse that stops without a message recorded by either
    // parse_error or Fail_.
    if (!ok || !decoder.Done()) return Fail(decoder.Error_().empty() ? "incomplete JSON value" : decoder.Error_());
    return out;
  } catch (const std::exception& e) {
    // Any standard exception thrown while decoding, such as a failed allocation, becomes a failed
    // result instead of leaving this function.
    return Fail(e.what());
  }
}

// DecodeJson is defined only in this file, so these explicit instantiations are the record types
// callers can link against. Any other T fails at link time.
template Result<PayloadClientToken> DecodeJson<PayloadClientToken>(std::string_view);
template Result<PayloadExitNode> DecodeJson<PayloadExitNode>(std::string_view);
template Result<PayloadOrg> DecodeJson<PayloadOrg>(std::string_view);
template Result<PayloadRegisterDevice> DecodeJson<PayloadRegisterDevice>(std::string_view);
template Result<PayloadServiceStatus> DecodeJson<PayloadServiceStatus>(std::string_view);
template Result<VersionResponse> DecodeJson<VersionResponse>(std::string_view);
template Result<StatusResponse> DecodeJson<StatusResponse>(std::string_view);
template Result<VpnStateResponse> DecodeJson<VpnStateResponse>(std::string_view);
template Result<OrgsResponse> DecodeJson<OrgsResponse>(std::string_view);
template Result<OrgDetails> DecodeJson<OrgDetails>(std::string_view);
template Result<ProfileResponse> DecodeJson<ProfileResponse>(std::string_view);
template Result<ExitNodeResponse> DecodeJson<ExitNodeResponse>(std::string_view);
template Result<ExitNodesResponse> DecodeJson<ExitNodesResponse>(std::string_view);
template Result<KeyExpiryResponse> DecodeJson<KeyExpiryResponse>(std::string_view);
template Result<StateResponse> DecodeJson<StateResponse>(std::string_view);
template Result<Service> DecodeJson<Service>(std::string_view);

}  // namespace quorvel::api
