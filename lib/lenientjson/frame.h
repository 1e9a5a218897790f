#pragma once

// A container being filled while the JSON is read: a record, a list or a map.

#include <cstddef>
#include <memory>
#include <string>

#include "lib/errors/error.h"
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
  // Bytes one more element takes in a list or map (its key and text aside); 0 for a record, whose
  // fields are in place already.
  virtual std::size_t ElementBytes() const { return 0; }
};

}  // namespace quorvel::lenientjson
