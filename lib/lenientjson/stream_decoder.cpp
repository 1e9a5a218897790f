#include "lib/lenientjson/stream_decoder.h"

#include <exception>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace quorvel::lenientjson {
namespace {

using nlohmann::json;

// Receives the reader's events and hands them to the frame being filled.
class Handler final : public nlohmann::json_sax<json> {
 public:
  Handler(std::unique_ptr<Frame> root, std::size_t budget) : root_(std::move(root)), budget_(budget) {}

  bool null() override { return OnScalar({}); }
  bool boolean(bool b) override { return OnScalar({.kind = Scalar::Kind::kBool, .boolean = b}); }
  bool number_integer(number_integer_t i) override { return OnScalar({.kind = Scalar::Kind::kInt, .integer = i}); }
  bool number_unsigned(number_unsigned_t u) override {
    return OnScalar({.kind = Scalar::Kind::kUint, .unsigned_integer = u});
  }
  bool number_float(number_float_t d, const string_t& text) override {
    return OnScalar({.kind = Scalar::Kind::kFloat, .floating = d, .text = &text});
  }
  bool string(string_t& s) override { return OnScalar({.kind = Scalar::Kind::kString, .text = &s}); }
  bool binary(binary_t&) override { return Refuse("", "unexpected binary value"); }
  bool start_object(std::size_t) override { return Start(true); }
  bool start_array(std::size_t) override { return Start(false); }
  bool end_object() override { return End(); }
  bool end_array() override { return End(); }
  bool key(string_t& k) override {
    if (skip_depth_ > 0) return true;
    if (!frames_.back()->Key(k)) {
      skip_next_ = true;
      return true;
    }
    // Only a map keeps its keys.
    return frames_.back()->ElementBytes() == 0 || Charge(HeapBytes(k));
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    error_ = e.what();
    return false;
  }

  const std::string& Error() const { return error_; }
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

  bool OnScalar(const Scalar& v) {
    if (Skipping()) return true;
    if (frames_.empty()) {
      done_ = true;
      if (v.kind != Scalar::Kind::kNull) return Refuse("", "cannot read " + v.Describe() + " as an object");
      return true;
    }
    const std::size_t text = v.kind == Scalar::Kind::kString ? HeapBytes(*v.text) : 0;
    if (!Charge(frames_.back()->ElementBytes() + text)) return false;
    if (Status read = frames_.back()->Value(v); !read) return Refuse(Path(), read.error().Message());
    return true;
  }

  bool Start(bool object) {
    if (skip_depth_ > 0 || skip_next_) {
      skip_next_ = false;
      ++skip_depth_;
      return true;
    }
    if (frames_.empty()) {
      if (!object) return Refuse("", "cannot read a list as an object");
      frames_.push_back(std::move(root_));
      return true;
    }
    if (!Charge(frames_.back()->ElementBytes())) return false;
    auto nested = frames_.back()->Nested(object);
    if (!nested) return Refuse(Path(), nested.error().Message());
    frames_.push_back(std::move(*nested));
    return true;
  }

  bool End() {
    if (skip_depth_ > 0) {
      --skip_depth_;
      return true;
    }
    frames_.pop_back();
    if (frames_.empty()) done_ = true;
    return true;
  }

  std::string Path() const {
    std::string path;
    for (const auto& frame : frames_) path += frame->Position();
    return path.starts_with('.') ? path.substr(1) : path;
  }

  // Text longer than the in-place buffer of a string takes a heap block of its own.
  static std::size_t HeapBytes(const std::string& text) {
    return text.size() < sizeof(std::string) ? 0 : text.size() + 1;
  }

  // Counts what the records will take before it is allocated, so that a reply of many tiny
  // values ("[{},{},...]") cannot make the decode take many times the reply's size.
  bool Charge(std::size_t bytes) {
    used_ += bytes;
    if (used_ <= budget_) return true;
    return Refuse(Path(), "the decoded records would take more than " + std::to_string(budget_) + " bytes");
  }

  bool Refuse(const std::string& path, const std::string& why) {
    error_ = (path.empty() ? std::string("value") : path) + ": " + why;
    return false;
  }

  std::unique_ptr<Frame> root_;
  const std::size_t budget_;
  std::size_t used_ = 0;
  std::vector<std::unique_ptr<Frame>> frames_;
  int skip_depth_ = 0;
  bool skip_next_ = false;
  bool done_ = false;
  std::string error_;
};

}  // namespace

std::size_t DecodeBudget(std::size_t body_bytes) {
  if (body_bytes > (std::numeric_limits<std::size_t>::max() - kDecodeBudgetFloor) / kDecodeBudgetPerByte) {
    return std::numeric_limits<std::size_t>::max();
  }
  return kDecodeBudgetFloor + kDecodeBudgetPerByte * body_bytes;
}

Status DecodeObject(std::string_view text, std::unique_ptr<Frame> root) {
  try {
    Handler handler(std::move(root), DecodeBudget(text.size()));
    // Not strict: reading stops after the first value, so trailing text is ignored.
    const bool ok = json::sax_parse(text.begin(), text.end(), &handler, json::input_format_t::json, false);
    if (!ok || !handler.Done()) return Fail(handler.Error().empty() ? "incomplete JSON value" : handler.Error());
    return {};
  } catch (const std::exception& e) {
    // The reader's own failures (an allocation, a number it cannot hold) end the decode, not the caller.
    return Fail(e.what());
  }
}

}  // namespace quorvel::lenientjson
