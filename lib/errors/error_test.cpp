#include "lib/errors/error.h"

#include <gtest/gtest.h>

namespace quorvel {
namespace {

TEST(ErrorTest, WrapKeepsCauseAndComposesMessage) {
  Error cause("connection refused", 14);
  Error wrapped = Error::Wrap("failed to get state", cause);
  Error outer = Error::Wrap("fetch", wrapped);
  EXPECT_EQ(outer.Message(), "fetch: failed to get state: connection refused");
  ASSERT_NE(outer.Cause(), nullptr);
  EXPECT_EQ(outer.Cause()->Message(), "failed to get state: connection refused");
  EXPECT_EQ(outer.Root().Message(), "connection refused");
  EXPECT_EQ(outer.Status(), 14);
  EXPECT_EQ(Error("plain").Status(), 0);
}

TEST(ErrorTest, PeerAwayIsSeenThroughWraps) {
  Error away = Error("connect /run/x.sock: No such file or directory").MarkPeerAway();
  EXPECT_TRUE(Error::Wrap("failed to get state", away).PeerAway());
  EXPECT_FALSE(Error::Wrap("failed to get state", Error("timed out")).PeerAway());
}

TEST(ErrorTest, FailBuildsUnexpected) {
  Result<int> r = Fail("failed to read", Error("eof"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "failed to read: eof");
}

}  // namespace
}  // namespace quorvel
