#include "lib/errorreport/dsn.h"

#include <gtest/gtest.h>

namespace quorvel::errorreport {
namespace {

TEST(DsnTest, ParsesTheEnvelopeAddressAndKey) {
  struct Case {
    std::string dsn, want_key, want_url;
  };
  const Case cases[] = {
      {"https://0123abcd@errors.example.com/42", "0123abcd", "https://errors.example.com/api/42/envelope/"},
      {"http://key@127.0.0.1:9000/7", "key", "http://127.0.0.1:9000/api/7/envelope/"},
      {"https://key:legacysecret@errors.example.com/prefix/sub/42", "key",
       "https://errors.example.com/prefix/sub/api/42/envelope/"},
      {"https://key@errors.example.com/42/", "key", "https://errors.example.com/api/42/envelope/"},
      {"http://key@[::1]:8080/3", "key", "http://[::1]:8080/api/3/envelope/"},
  };
  for (const Case& c : cases) {
    auto dsn = ParseDsn(c.dsn);
    ASSERT_TRUE(dsn.has_value()) << c.dsn << ": " << dsn.error().Message();
    EXPECT_EQ(dsn->public_key, c.want_key) << c.dsn;
    EXPECT_EQ(dsn->EnvelopeUrl(), c.want_url) << c.dsn;
  }
}

TEST(DsnTest, MalformedDsnFailsWithoutRevealingIt) {
  const std::string key = "5ecre7k3y";
  const std::string cases[] = {
      "5ecre7k3y",                                             // no scheme
      "ftp://5ecre7k3y@errors.example.com/42",                 // scheme
      "https://errors.example.com/42",                         // no key
      "https://@errors.example.com/42",                        // empty key
      "https://5ecre7k3y@errors.example.com",                  // no project
      "https://5ecre7k3y@errors.example.com/",                 // empty project
      "https://5ecre7k3y@/42",                                 // no host
      "https://5ecre7k3y@errors.example.com:99999/42",         // port
      "https://5ecre7k3y@errors.example.com:/42",              // empty port
      "https://5ecre7k3y@errors.example.com/42?x=1",           // query
      "https://5ecre7k3y\r\nX-Evil: 1@errors.example.com/42",  // header injection through the key
      "https://5ecre7k3y@errors.example.com/4 2",              // project id
      "https://5ecre7k3y@err ors.example.com/42",              // host
  };
  for (const std::string& text : cases) {
    auto dsn = ParseDsn(text);
    ASSERT_FALSE(dsn.has_value()) << text;
    const std::string& message = dsn.error().Message();
    EXPECT_TRUE(message.starts_with("invalid error-reporting DSN: ")) << message;
    EXPECT_EQ(message.find(key), std::string::npos) << message;
    EXPECT_EQ(message.find(text), std::string::npos) << message;
    EXPECT_EQ(message.find("errors.example.com"), std::string::npos) << message;
  }
}

}  // namespace
}  // namespace quorvel::errorreport
