#include "lib/plainlog/plainlog.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

namespace quorvel::plainlog {
namespace {

TEST(PlainLogTest, PrefixesDateAndTimeAndEndsLine) {
  char* buffer = nullptr;
  size_t size = 0;
  std::FILE* memory = open_memstream(&buffer, &size);
  SetOutputForTesting(memory);
  Printf("received action {}", "refresh");
  Print("already ended\n");
  SetOutputForTesting(nullptr);
  std::fclose(memory);
  std::string text(buffer, size);
  std::free(buffer);

  std::regex layout(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} received action refresh\n)"
                    R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} already ended\n)");
  EXPECT_TRUE(std::regex_match(text, layout)) << text;
}

}  // namespace
}  // namespace quorvel::plainlog
