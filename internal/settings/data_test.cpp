// The record's operations: merging, recently used lists and suggestions.

#include <gtest/gtest.h>

#include "internal/settings/preference.h"
#include "internal/settings/test_fixture.h"

namespace quorvel::settings {
namespace {

// Fills every client field with a distinct "stored-" value, so a test can see exactly which fields
// a merge overwrote. The default time is early enough that any SetSocket stamp is later.
Socket Stored(std::string name, std::string type, Timestamp last_used = At(2020, 1, 1, 0, 0, 0)) {
  return Socket{.Name = std::move(name),
                .LastUsed = last_used,
                .SocketType = std::move(type),
                .Username = "stored-user",
                .SshClient = "stored-ssh",
                .DatabaseName = "stored-db",
                .DatabaseClient = "stored-dbclient",
                .VncClient = "stored-vnc"};
}

TEST(DataTest, SetSocketStoresANewSocketWithTheTimeOfUse) {
  Data data;
  // The given LastUsed is in the past and gets overwritten by the stamp. Other fields, even
  // Username on an http socket, are stored as given.
  Socket given{.Name = "web", .LastUsed = At(2000, 1, 1, 0, 0, 0), .SocketType = "http", .Username = "kept-as-given"};
  auto before = Timestamp::Now();
  data.SetSocket(given);
  const Socket& stored = data.Sockets.at("web");
  // The stamp is compared against a time taken just before the call, because it is the current
  // time.
  EXPECT_GE(stored.LastUsed, before);
  EXPECT_EQ(stored.Username, "kept-as-given");
  EXPECT_EQ(stored.SocketType, "http");
}

TEST(DataTest, SetSocketMergesOnlyTheFieldsOfTheGivenType) {
  const struct {
    std::string given_type;
    Socket expected;  // LastUsed not compared
  } cases[] = {
      {"ssh",
       {.Name = "r",
        .SocketType = "database",
        .Username = "",
        .SshClient = "new-ssh",
        .DatabaseName = "stored-db",
        .DatabaseClient = "stored-dbclient",
        .VncClient = "stored-vnc"}},
      {"vnc",
       {.Name = "r",
        .SocketType = "database",
        .Username = "stored-user",
        .SshClient = "stored-ssh",
        .DatabaseName = "stored-db",
        .DatabaseClient = "stored-dbclient",
        .VncClient = "new-vnc"}},
      {"database",
       {.Name = "r",
        .SocketType = "database",
        .Username = "stored-user",
        .SshClient = "stored-ssh",
        .DatabaseName = "new-db",
        .DatabaseClient = "",
        .VncClient = "stored-vnc"}},
      {"http",
       {.Name = "r",
        .SocketType = "database",
        .Username = "stored-user",
        .SshClient = "stored-ssh",
        .DatabaseName = "stored-db",
        .DatabaseClient = "stored-dbclient",
        .VncClient = "stored-vnc"}},
  };
  // Each case starts from the same stored database socket and merges in a socket of another type.
  // The expected type stays "database" because a merge never overwrites SocketType.
  for (const auto& c : cases) {
    Data data;
    data.Sockets["r"] = Stored("r", "database");
    // Empty values are copied too.
    data.SetSocket({.Name = "r",
                    .SocketType = c.given_type,
                    .Username = "",
                    .SshClient = "new-ssh",
                    .DatabaseName = "new-db",
                    .DatabaseClient = "",
                    .VncClient = "new-vnc"});
    Socket merged = data.Sockets.at("r");
    EXPECT_GT(merged.LastUsed, At(2020, 1, 1, 0, 0, 0)) << c.given_type;
    // Copying the expected LastUsed over the merged one lets the struct comparison ignore the
    // time, which was already checked just above.
    merged.LastUsed = c.expected.LastUsed;
    EXPECT_EQ(merged, c.expected) << c.given_type;
  }
}

TEST(DataTest, OrganizationsAreStoredOnceAndOnlyRefreshed) {
  Data data;
  // SetOrg stamps a time of use even though the given record had none.
  data.SetOrg({.ID = "o1", .Subdomain = "acme"});
  EXPECT_FALSE(data.Orgs.at("o1").LastUsed.IsZero());
  // Backdated so that the refresh by the next SetOrg shows up as a later time.
  data.Orgs.at("o1").LastUsed = At(2020, 1, 1, 0, 0, 0);
  // A second SetOrg for the same ID does not rename the org; only its time moves.
  data.SetOrg({.ID = "o1", .Subdomain = "renamed"});
  EXPECT_EQ(data.Orgs.at("o1").Subdomain, "acme");
  EXPECT_GT(data.Orgs.at("o1").LastUsed, At(2020, 1, 1, 0, 0, 0));

  data.SetOrg({.ID = "<nil>", .Subdomain = "x"});
  data.SetOrg({.ID = "o2", .Subdomain = "<nil>"});
  // Both records carrying the nil marker were refused, so only o1 remains.
  EXPECT_EQ(data.Orgs.size(), 1u);

  EXPECT_EQ(data.Org("o1").Subdomain, "acme");
  Org unknown = data.Org("o9");
  EXPECT_EQ(unknown.ID, "o9");
  EXPECT_EQ(unknown.Subdomain, "");
  EXPECT_FALSE(unknown.LastUsed.IsZero());
  // Looking up an unknown org builds a record but never stores it.
  EXPECT_FALSE(data.Orgs.contains("o9"));
}

TEST(DataTest, RecentlyUsedListsAreLatestFirstAndLimited) {
  Data data;
  // The zone does not matter: 10:30 at +02:00 is 08:30 UTC, the earliest.
  data.Sockets["early"] = Stored("early", "ssh", At(2024, 1, 1, 10, 30, 0, 0, 120));
  // At 09:00 UTC, "late" is the newest of the three usable sockets.
  data.Sockets["late"] = Stored("late", "ssh", At(2024, 1, 1, 9, 0, 0, 0, 0));
  data.Sockets["middle"] = Stored("middle", "ssh", At(2024, 1, 1, 8, 45, 0));
  // The nil-named and empty-named sockets are the newest of all, but they are filtered out and
  // never appear in the lists.
  data.Sockets["nil"] = Stored("<nil>", "ssh", At(2025, 1, 1, 0, 0, 0));
  data.Sockets["unnamed"] = Stored("", "ssh", At(2025, 1, 1, 0, 0, 0));

  auto names = [](const std::vector<Socket>& sockets) {
    std::vector<std::string> result;
    for (const auto& s : sockets) result.push_back(s.Name);
    return result;
  };
  const std::vector<std::string> all = {"late", "middle", "early"};
  EXPECT_EQ(names(data.RecentlyUsedSockets(5)), all);
  // Zero and negative limits both mean no limit.
  EXPECT_EQ(names(data.RecentlyUsedSockets(0)), all);
  EXPECT_EQ(names(data.RecentlyUsedSockets(-1)), all);
  EXPECT_EQ(names(data.RecentlyUsedSockets(2)), (std::vector<std::string>{"late", "middle"}));

  data.Orgs["a"] = {.ID = "a", .Subdomain = "alpha", .LastUsed = At(2024, 1, 1, 0, 0, 0)};
  data.Orgs["b"] = {.ID = "b", .Subdomain = "beta", .LastUsed = At(2024, 6, 1, 0, 0, 0)};
  data.Orgs["c"] = {.ID = "c", .Subdomain = "", .LastUsed = At(2025, 1, 1, 0, 0, 0)};
  data.Orgs["d"] = {.ID = "d", .Subdomain = "<nil>", .LastUsed = At(2025, 1, 1, 0, 0, 0)};
  // c and d are newest, but they are left out for their empty and nil subdomains.
  EXPECT_EQ(data.RecentlyUsedOrgs(0).Subdomains(), (std::vector<std::string>{"beta", "alpha"}));
  EXPECT_EQ(data.RecentlyUsedOrgs(1).Subdomains(), (std::vector<std::string>{"beta"}));
}

TEST(DataTest, SuggestionTakesTheMostFrequentValueOfEachField) {
  auto ssh = [](std::string name, std::string user, std::string client) {
    return Socket{.Name = name, .SocketType = "ssh", .Username = user, .SshClient = client};
  };
  Data data;
  data.Sockets["1"] = ssh("1", "a", "x");
  data.Sockets["2"] = ssh("2", "a", "y");
  data.Sockets["3"] = ssh("3", "b", "y");
  data.Sockets["db"] = {.Name = "db", .SocketType = "database", .DatabaseName = "sales", .DatabaseClient = "psql"};

  // Usernames a, a, b give "a", and clients x, y, y give "y". The database socket is not counted
  // because its type differs.
  auto suggestion = data.SuggestSocket("new", "ssh");
  ASSERT_TRUE(suggestion);
  EXPECT_EQ(*suggestion, (Socket{.Name = "new", .SocketType = "ssh", .Username = "a", .SshClient = "y"}));
  // A suggestion is never stamped, so its time stays zero.
  EXPECT_TRUE(suggestion->LastUsed.IsZero());

  auto database = data.SuggestSocket("other-db", "database");
  ASSERT_TRUE(database);
  EXPECT_EQ(database->DatabaseClient, "psql");

  // rdp has no per-type fields, so it gets no suggestion at all.
  EXPECT_FALSE(data.SuggestSocket("r", "rdp"));
  EXPECT_FALSE(data.SuggestSocket("v", "vnc"));  // no VNC socket stored

  // The empty value wins when it is at least as frequent as any other.
  Data sparse;
  sparse.Sockets["1"] = ssh("1", "", "x");
  sparse.Sockets["2"] = ssh("2", "", "x");
  sparse.Sockets["3"] = ssh("3", "a", "x");
  // Two empty usernames against one "a": the empty value wins, so there is no suggestion.
  EXPECT_FALSE(sparse.SuggestSocket("new", "ssh"));
  sparse.Sockets["4"] = ssh("4", "a", "x");
  // Two against two is a tie, and a tie goes to the empty value.
  EXPECT_FALSE(sparse.SuggestSocket("new", "ssh"));
  sparse.Sockets["5"] = ssh("5", "a", "x");
  EXPECT_EQ(sparse.SuggestSocket("new", "ssh").value_or(Socket{}).Username, "a");
}

TEST(DataTest, GetOrSuggestPrefersTheStoredSocketOfAnyType) {
  Data data;
  data.Sockets["r"] = Stored("r", "database");
  data.Sockets["s"] = {.Name = "s", .SocketType = "ssh", .Username = "u", .SshClient = "c"};
  // The stored socket is returned even though it is a database socket and ssh was asked for.
  EXPECT_EQ(data.GetOrSuggestSocket("r", "ssh")->SocketType, "database");
  EXPECT_EQ(data.GetOrSuggestSocket("new", "ssh")->Username, "u");
  // http has no per-type fields, so an unknown name gets nothing back.
  EXPECT_FALSE(data.GetOrSuggestSocket("new", "http"));
  // Suggesting a socket does not store it.
  EXPECT_FALSE(data.Socket("new"));
}

}  // namespace
}  // namespace quorvel::settings
