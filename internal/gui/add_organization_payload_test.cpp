/*
 * Checks that decoding matches member names regardless of case, treats missing and null members as
 * empty, ignores other members and lets the later duplicate win. It also checks that each failure
 * message leaves out the payload's text.
 */
#include "internal/gui/add_organization_payload.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace quorvel::gui {
namespace {

TEST(DecodePayloadAddOrganization, MemberNamesIgnoreLetterCase) {
  struct Case {
    const char* text;
    std::string token;
    std::string subdomain;
  };
  for (const Case& c : {
           Case{R"({"Token":"t-1","OrgSubdomain":"acme"})", "t-1", "acme"},
           Case{R"({"token":"t-1","orgsubdomain":"acme"})", "t-1", "acme"},
           Case{R"({"TOKEN":"t-1","orgSubDomain":"acme"})", "t-1", "acme"},
           Case{R"({"OrgSubdomain":"acme"})", "", "acme"},                        // missing: empty
           Case{R"({"Token":null,"OrgSubdomain":"acme"})", "", "acme"},           // null: empty
           Case{R"({"Token":"t-1","Extra":5,"orgSubdomainX":"no"})", "t-1", ""},  // others ignored
           Case{R"({"token":"first","Token":"second"})", "second", ""},           // the later wins
           Case{R"({"Token":"second","token":"third"})", "third", ""},
           Case{R"( {} )", "", ""},
       }) {
    SCOPED_TRACE(c.text);
    auto decoded = DecodePayloadAddOrganization(c.text);
    ASSERT_TRUE(decoded.has_value()) << decoded.error().Message();
    EXPECT_EQ(decoded->Token, c.token);
    EXPECT_EQ(decoded->OrgSubdomain, c.subdomain);
  }
}

TEST(DecodePayloadAddOrganization, FailsWithoutQuotingThePayload) {
  struct Case {
    const char* text;
    const char* error;
  };
  for (const Case& c : {
           // Each bad payload carries a secret-like string, and comparing the whole message shows
           // it never appears.
           Case{R"({"Token":"secret-1","OrgSubdomain":7})",
                R"(invalid add_organization payload: member "OrgSubdomain" is not a string)"},
           Case{R"({"token":["secret-1"]})", R"(invalid add_organization payload: member "Token" is not a string)"},
           Case{R"(["secret-1"])", "invalid add_organization payload: not a JSON object"},
           Case{R"("secret-1")", "invalid add_organization payload: not a JSON object"},
           Case{"null", "invalid add_organization payload: not a JSON object"},
           Case{"{secret-1", "invalid add_organization payload: not JSON"},
           Case{R"({"Token":"secret-1"} trailing)", "invalid add_organization payload: not JSON"},
           Case{"", "invalid add_organization payload: not JSON"},
       }) {
    SCOPED_TRACE(c.text);
    auto decoded = DecodePayloadAddOrganization(c.text);
    ASSERT_FALSE(decoded.has_value());
    EXPECT_EQ(decoded.error().Message(), c.error);
  }
}

}  // namespace
}  // namespace quorvel::gui
