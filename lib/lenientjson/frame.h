#pragma once

// A container being filled while the JSON is read: a record, a list or a map.

#include <cstddef>
#include <memory>
#include <string>

#include "lib/errors/error.h"
#include "lib/lenientjson/decode_budget.h"
#include "lib/lenientjson/scalar.h"

namespace quorvel::lenientjson {

class Frame {
 public:
  virtual ~Frame() = default;
  // Objects only: the next value belongs to `key`. Returns false when no field takes it.
  virtual bool Key(const std::string& key) = 0;
  // A scalar for the current key or the next element.
  virtual Status Value(const Scalar& value) = 0;
  // The frame that fills a nested object or list for the current key or the next element.
  virtual Result<std::unique_ptr<Frame>> Nested(bool object) = 0;
  // Where the current value sits, for errors: ".name" or "[3]".
  virtual std::string Position() const = 0;
  // Makes room for one more element of a list or map (the list's storage, the map's node and key),
  // counted in `ledger` before it is allocated. A record's fields are in place already.
  virtual Status MakeRoom(DecodeLedger& ledger) {
    static_cast<void>(ledger);
    return {};
  }
};

}  // namespace quorvel::lenientjson
