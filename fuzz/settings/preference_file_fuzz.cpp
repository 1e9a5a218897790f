// Any bytes as the preferences file: decoding must not crash, and what decodes must write out and
// read back to the same data (a file we write is a file we can read).

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "internal/settings/preference.h"

using namespace quorvel::settings;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(bytes), size);
  Data data;
  if (!Decode(text, data)) return 0;
  const std::string written = Encode(data);
  Data again;
  if (!Decode(written, again) || !(again == data) || Encode(again) != written) std::abort();
  return 0;
}
