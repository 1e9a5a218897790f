/*
 * Checks the error chain, the separation of code domains, the uniqueness of NewCode and sentinel
 * codes, the Fail helpers, QUORVEL_RETURN_IF_ERROR, printing and the peer-away mark, each through
 * the public calls only.
 */
#include "lib/errors/error.h"

#include <gtest/gtest.h>

#include <sstream>

namespace quorvel {
namespace {

TEST(ErrorTest, WrapKeepsCauseAndComposesMessage) {
  Error cause("connection refused", GrpcCode(14));
  Error wrapped = Error::Wrap("failed to get state", cause);
  // Two wraps give a chain of three; GetCode finds the gRPC code on the innermost error because
  // neither wrapper has one.
  Error outer = Error::Wrap("fetch", wrapped);
  EXPECT_EQ(outer.Message(), "fetch: failed to get state: connection refused");
  ASSERT_NE(outer.Cause(), nullptr);
  EXPECT_EQ(outer.Cause()->Message(), "failed to get state: connection refused");
  EXPECT_EQ(outer.Root().Message(), "connection refused");
  EXPECT_EQ(outer.GetCode(), GrpcCode(14));
  EXPECT_FALSE(Error("plain").GetCode());
}

TEST(ErrorTest, CodesOfDifferentDomainsNeverMatch) {
  const Code step = NewCode(Domain::kFile);
  const Error file_step("cannot create", step);
  EXPECT_TRUE(file_step.Is(step));
  // Same number, other domain: Code compares domain and value together, so this is false.
  EXPECT_FALSE(file_step.Is(GrpcCode(step.value)));
  EXPECT_FALSE(Error("not found", HttpCode(404)).Is(GrpcCode(404)));
  // A module's own code is none of the others either.
  const Code own = NewCode(Domain::kApp);
  EXPECT_FALSE(Error("not installed", own).Is(GrpcCode(own.value)));
  EXPECT_TRUE(Error("not installed", own).Is(own));
  // No code is ever "carried", not even by an error without one.
  EXPECT_FALSE(Error("plain").Is(Code{}));
}

TEST(ErrorTest, NewCodesNeverRepeat) {
  // Two modules that each name a code of the same domain get different ones.
  const Code first = NewCode(Domain::kApp);
  const Code second = NewCode(Domain::kApp);
  EXPECT_TRUE(first);
  EXPECT_NE(first, second);
  EXPECT_FALSE(Error("no clipboard tool", first).Is(second));
  // The counter is shared by all domains, so a kFile code cannot reuse the kApp value.
  EXPECT_NE(NewCode(Domain::kFile).value, first.value);
}

TEST(ErrorTest, SentinelsMatchByIdentityNotText) {
  static const Error waiting = Error::Sentinel("still waiting");
  static const Error twin = Error::Sentinel("still waiting");
  EXPECT_TRUE(Error::Wrap("poll", waiting).Is(waiting));
  EXPECT_FALSE(Error("still waiting").Is(waiting));
  // Equal text, different code: each Sentinel call draws its own number.
  EXPECT_FALSE(twin.Is(waiting));
  EXPECT_TRUE(waiting.Is(waiting));
}

TEST(ErrorTest, FailBuildsUnexpectedWithItsCode) {
  Result<int> wrapped = Fail("failed to read", Error("eof"));
  ASSERT_FALSE(wrapped);
  EXPECT_EQ(wrapped.error().Message(), "failed to read: eof");
  Status coded = Fail("failed to set exit node: 404 Not Found", HttpCode(404));
  ASSERT_FALSE(coded);
  EXPECT_EQ(coded.error().GetCode(), HttpCode(404));
}

Status Step(bool ok) { return ok ? Status{} : Fail("step failed"); }

Result<int> TwoSteps(bool first, bool second) {
  QUORVEL_RETURN_IF_ERROR(Step(first));
  // Reached only when the first step succeeded; with first false the function has already
  // returned.
  QUORVEL_RETURN_IF_ERROR(Result<int>(second ? Result<int>(1) : Fail("no value", HttpCode(500))));
  return 2;
}

TEST(ErrorTest, ReturnIfErrorPassesTheFirstFailureUp) {
  EXPECT_EQ(TwoSteps(true, true).value(), 2);
  // The first failure wins: "step failed", not the HTTP 500 of the second step.
  EXPECT_EQ(TwoSteps(false, false).error().Message(), "step failed");
  EXPECT_EQ(TwoSteps(true, false).error().GetCode(), HttpCode(500));
}

TEST(ErrorTest, PrintsMessageAndCode) {
  std::ostringstream coded;
  coded << Error("not found", HttpCode(404));
  EXPECT_EQ(coded.str(), "\"not found\" [http 404]");
  std::ostringstream plain;
  // An error without a code prints its quoted message alone.
  plain << Error("eof");
  EXPECT_EQ(plain.str(), "\"eof\"");
}

TEST(ErrorTest, PeerAwayIsSeenThroughWraps) {
  Error away = Error("connect /run/x.sock: No such file or directory").MarkPeerAway();
  // MarkPeerAway returns the error itself, so it chains onto the constructor, and the mark is
  // found inside the wrapped cause.
  EXPECT_TRUE(Error::Wrap("failed to get state", away).PeerAway());
  EXPECT_FALSE(Error::Wrap("failed to get state", Error("timed out")).PeerAway());
}

}  // namespace
}  // namespace quorvel
