#pragma once

// The frames that fill lists, maps and records while their JSON is read.

#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "lib/lenientjson/frame.h"
#include "lib/lenientjson/lenient_json.h"
#include "lib/lenientjson/scalar.h"

namespace quorvel::lenientjson {

template <class T>
struct Field;

// The field table of record T: `FieldsOf(std::type_identity<T>)`, found beside T by argument
// dependent lookup, returns its fields in writing order.
template <class T>
concept Record = requires {
  FieldsOf(std::type_identity<T>{});
};

template <Record T>
std::span<const Field<T>> FieldsOfRecord() {
  return FieldsOf(std::type_identity<T>{});
}

// Room for one more element of `list`: when its storage is full, the doubled storage is counted
// (with the old one, which is still held while the elements move) and reserved.
template <class V>
Status MakeListRoom(V& list, DecodeLedger& ledger) {
  if (list.size() < list.capacity()) return {};
  const std::size_t old_capacity = list.capacity();
  const std::size_t new_capacity = old_capacity == 0 ? 1 : 2 * old_capacity;
  if (!ledger.Take(BlockBytes(new_capacity * sizeof(typename V::value_type)))) return OverBudget(ledger);
  list.reserve(new_capacity);
  if (old_capacity > 0) ledger.Give(BlockBytes(old_capacity * sizeof(typename V::value_type)));
  return {};
}

// A list of text.
class TextListFrame final : public Frame {
 public:
  explicit TextListFrame(std::vector<std::string>& out) : out_(out) {}
  bool Key(const std::string&) override { return false; }
  Status Value(const Scalar& v) override { return ReadText(v, out_.emplace_back()); }
  Result<std::unique_ptr<Frame>> Nested(bool object) override { return WrongNested(object, "text"); }
  std::string Position() const override { return "[" + std::to_string(out_.empty() ? 0 : out_.size() - 1) + "]"; }
  Status MakeRoom(DecodeLedger& ledger) override { return MakeListRoom(out_, ledger); }

 private:
  std::vector<std::string>& out_;
};

// A map from text to text.
class TextMapFrame final : public Frame {
 public:
  explicit TextMapFrame(std::map<std::string, std::string>& out) : out_(out) {}
  bool Key(const std::string& key) override {
    key_ = key;
    return true;
  }
  Status Value(const Scalar& v) override {
    std::string& slot = out_[key_];
    slot.clear();
    return ReadText(v, slot);
  }
  Result<std::unique_ptr<Frame>> Nested(bool object) override { return WrongNested(object, "text"); }
  std::string Position() const override { return "." + key_; }
  // A new key takes a tree node (the pair, three links and a colour) and its own text.
  Status MakeRoom(DecodeLedger& ledger) override {
    if (out_.contains(key_)) return {};
    constexpr std::size_t kNode = sizeof(std::pair<const std::string, std::string>) + 4 * sizeof(void*);
    if (!ledger.Take(BlockBytes(kNode) + TextBytes(key_.size()))) return OverBudget(ledger);
    return {};
  }

 private:
  std::map<std::string, std::string>& out_;
  std::string key_;
};

// The fields of one record.
template <Record T>
class RecordFrame final : public Frame {
 public:
  explicit RecordFrame(T& out) : out_(out) {}

  bool Key(const std::string& key) override {
    static const std::vector<std::string_view> names = [] {
      std::vector<std::string_view> all;
      for (const Field<T>& field : FieldsOfRecord<T>()) all.push_back(field.name);
      return all;
    }();
    const auto index = MatchKey(names, key);
    field_ = index ? &FieldsOfRecord<T>()[*index] : nullptr;
    return field_ != nullptr;
  }
  Status Value(const Scalar& v) override { return field_->read_value(out_, v); }
  Result<std::unique_ptr<Frame>> Nested(bool object) override { return field_->read_nested(out_, object); }
  std::string Position() const override { return field_ ? "." + std::string(field_->name) : ""; }

 private:
  T& out_;
  const Field<T>* field_ = nullptr;
};

// A list of records.
template <Record T>
class RecordListFrame final : public Frame {
 public:
  explicit RecordListFrame(std::vector<T>& out) : out_(out) {}
  bool Key(const std::string&) override { return false; }
  Status Value(const Scalar& v) override {
    if (v.kind != Scalar::Kind::kNull) return WrongValue(v, "an object");
    out_.emplace_back();
    return {};
  }
  Result<std::unique_ptr<Frame>> Nested(bool object) override {
    if (!object) return WrongNested(object, "an object");
    return std::make_unique<RecordFrame<T>>(out_.emplace_back());
  }
  std::string Position() const override { return "[" + std::to_string(out_.empty() ? 0 : out_.size() - 1) + "]"; }
  Status MakeRoom(DecodeLedger& ledger) override { return MakeListRoom(out_, ledger); }

 private:
  std::vector<T>& out_;
};

}  // namespace quorvel::lenientjson
