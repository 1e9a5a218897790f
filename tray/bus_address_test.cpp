/*
 * Checks that WithoutGuid removes only guid keys, across single, multiple and unparsable
 * addresses, and keeps escapes such as %2c as written. Also checks that NormalizedBusAddress maps
 * one bus spelled with a guid, with its keys reordered, with a %2f escape or with a trailing ';'
 * to a single string. Other paths, other transports and lists with an extra address must still
 * differ.
 */
#include "tray/bus_address.h"

#include <gtest/gtest.h>

namespace quorvel {
namespace {

TEST(BusAddress, TheGuidIsDroppedAndNothingElse) {
  struct Case {
    const char* given;
    const char* expected;
  };
  for (const Case& c : {
           Case{"", ""},
           Case{"unix:path=/run/user/1000/bus", "unix:path=/run/user/1000/bus"},
           Case{"unix:path=/run/user/1000/bus,guid=0123abcd", "unix:path=/run/user/1000/bus"},
           Case{"unix:guid=0123abcd,path=/tmp/a%2cb", "unix:path=/tmp/a%2cb"},
           Case{"unix:abstract=/tmp/dbus-X,guid=1;tcp:host=localhost,port=4,guid=1",
                "unix:abstract=/tmp/dbus-X;tcp:host=localhost,port=4"},
           Case{"not an address", "not an address"},
       }) {
    EXPECT_EQ(WithoutGuid(c.given), c.expected) << c.given;
  }
}

TEST(BusAddress, SpellingsOfOneBusNormalizeAlikeAndOtherBusesDoNot) {
  const std::string plain = NormalizedBusAddress("unix:path=/run/user/1000/bus");
  // The trailing ';' case passes only because empty entries are skipped when the list is rebuilt.
  for (const char* same : {"unix:path=/run/user/1000/bus,guid=0123abcd", "unix:guid=0123abcd,path=/run/user/1000/bus",
                           "unix:path=/run/user/1000%2fbus", "unix:path=/run/user/1000/bus;"}) {
    EXPECT_EQ(NormalizedBusAddress(same), plain) << same;
  }
  for (const char* other : {"unix:path=/run/user/1001/bus", "unix:abstract=/run/user/1000/bus",
                            "unix:path=/run/user/1000/bus,guid=1;unix:path=/other"}) {
    EXPECT_NE(NormalizedBusAddress(other), plain) << other;
  }
}

}  // namespace
}  // namespace quorvel
