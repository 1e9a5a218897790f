/*
 * Decodes JSON by driving nlohmann's SAX reader into a stack of frames. The root frame is pushed
 * at the first object, each nested object or list pushes the frame that the current one returns
 * from Nested, and each close pops one. Values under a key that no field takes, along with
 * everything inside them, are counted past rather than delivered. Before each element is stored,
 * the top frame's MakeRoom and the text's size are charged to a ledger sized from the body. The
 * first refusal records a path-prefixed message and stops the reader.
 */
#include "lib/lenientjson/stream_decoder.h"

#include <exception>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/lenientjson/token_lengths.h"
#include "lib/text/excerpt.h"

namespace quorvel::lenientjson {
namespace {

using nlohmann::json;

// Receives the reader's events and hands them to the frame being filled.
class Handler final : public nlohmann::json_sax<json> {
 public:
  Handler(std::unique_ptr<Frame> root, std::size_t budget) : root_(std::move(root)), ledger_(budget) {}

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
  // Keys inside skipped values are not offered to frames. A key that no field takes marks only the
  // value right after it for skipping.
  bool key(string_t& k) override {
    if (skip_depth_ > 0) return true;
    if (!frames_.back()->Key(k)) skip_next_ = true;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    error_ = ExcerptParseError(e.what());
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
    // A scalar with no open frame is the whole body: null ends the decode and leaves the record as
    // it is, and anything else fails.
    if (frames_.empty()) {
      done_ = true;
      if (v.kind != Scalar::Kind::kNull) return Refuse("", "cannot read " + v.Describe() + " as an object");
      return true;
    }
    // Room is charged before the frame stores the value, so a list's growth is counted before it
    // allocates. A string's own bytes are charged on top.
    if (Status room = frames_.back()->MakeRoom(ledger_); !room) return Refuse(Path(), room.error().Message());
    if (v.kind == Scalar::Kind::kString && !ledger_.Take(TextBytes(v.text->size()))) {
      return Refuse(Path(), OverBudget(ledger_).error().Message());
    }
    if (Status read = frames_.back()->Value(v); !read) return Refuse(Path(), read.error().Message());
    return true;
  }

  bool Start(bool object) {
    // A skipped container raises the depth, and containers within it raise it further, so End can
    // match each close while skipping.
    if (skip_depth_ > 0 || skip_next_) {
      skip_next_ = false;
      ++skip_depth_;
      return true;
    }
    if (frames_.empty()) {
      if (!object) return Refuse("", "cannot read a list as an object");
      // root_ is moved in only once, since the reader stops after the first top-level value.
      frames_.push_back(std::move(root_));
      return true;
    }
    if (Status room = frames_.back()->MakeRoom(ledger_); !room) return Refuse(Path(), room.error().Message());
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

  // For rooms[1].target, the record frame gives .rooms, the list frame gives [1] and the room's
  // frame gives .target; the leading dot is then dropped.
  std::string Path() const {
    std::string path;
    for (const auto& frame : frames_) path += frame->Position();
    return path.starts_with('.') ? path.substr(1) : path;
  }

  bool Refuse(const std::string& path, const std::string& why) {
    error_ = (path.empty() ? std::string("value") : path) + ": " + why;
    return false;
  }

  std::unique_ptr<Frame> root_;
  // Counts what the records will hold before it is allocated, so that a reply of many tiny
  // values ("[{},{},...]") cannot make the decode take many times the reply's size.
  DecodeLedger ledger_;
  std::vector<std::unique_ptr<Frame>> frames_;
  // skip_depth_ counts the open containers being read past; skip_next_ marks that the next value
  // belongs to an unmatched key.
  int skip_depth_ = 0;
  bool skip_next_ = false;
  bool done_ = false;
  std::string error_;
};

}  // namespace

std::unexpected<Error> OverBudget(const DecodeLedger& ledger) {
  return Fail("the decoded records would take more than " + std::to_string(ledger.Limit()) + " bytes");
}

Status DecodeObject(std::string_view text, std::unique_ptr<Frame> root) {
  QUORVEL_RETURN_IF_ERROR(CheckTokenLengths(text));
  try {
    Handler handler(std::move(root), DecodeBudget(text.size()));
    // Not strict: reading stops after the first value, so trailing text is ignored.
    const bool ok = json::sax_parse(text.begin(), text.end(), &handler, json::input_format_t::json, false);
    // A false return and a value that never closed both fail. Without a handler message, the cause
    // is "incomplete JSON value".
    if (!ok || !handler.Done()) return Fail(handler.Error().empty() ? "incomplete JSON value" : handler.Error());
    return {};
  } catch (const std::exception& e) {
    // The reader's own failures (an allocation, a number it cannot hold) end the decode, not the caller.
    return Fail(text::Excerpt(e.what()));
  }
}

}  // namespace quorvel::lenientjson
