/*
 * Tests the cached preference layer against real files in a private home per test. Each test
 * starts with a reset cache and a temporary log, writes the file directly through settings::Write,
 * then drives FindPreference, SavePreference, WritePreference, GetRecentlyUsedSockets and
 * ReloadPreference, and checks both the file and the printed warnings. Call order matters
 * throughout: the cache loads lazily on first use, so a file written after that first load stays
 * unseen until ReloadPreference, while SavePreference and WritePreference read the file afresh.
 */
#include "internal/settings/socket_preference.h"

#include <cstdio>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "internal/settings/test_fixture.h"
#include "lib/plainlog/plainlog.h"
#include "lib/testsupport/status_matchers.h"

namespace quorvel::settings {
namespace {

using ::quorvel::test::IsOk;

using exec::test::ReadFile;
using exec::test::WriteFile;
using settings::At;
using settings::Socket;

class SocketPreferenceTest : public settings::PreferenceFolders {
 protected:
  void SetUp() override {
    PreferenceFolders::SetUp();
    // The cache is process-wide, so it is reset after the folders are set up; otherwise data
    // loaded from the previous test's home would answer here.
    ResetForTesting();
    plain_log_ = std::tmpfile();
    // Warnings go to a temporary file so PlainLog can search what was printed.
    plainlog::SetOutputForTesting(plain_log_);
  }
  void TearDown() override {
    plainlog::SetOutputForTesting(nullptr);
    std::fclose(plain_log_);
    // Resetting before the folders go keeps a later test from seeing this test's cached data.
    ResetForTesting();
    PreferenceFolders::TearDown();
  }

  // Writes straight to the file without touching the cache; the cache sees this only when it first
  // loads or is reloaded.
  void Store(std::vector<Socket> sockets) {
    settings::Data data;
    for (auto& socket : sockets) data.Sockets[socket.Name] = socket;
    ASSERT_THAT(settings::Write(data), IsOk());
  }

  std::string PlainLog() const {
    // The flush and rewind make buffered warnings visible and return the whole log from the start
    // on every call.
    std::fflush(plain_log_);
    std::rewind(plain_log_);
    std::string text;
    char buffer[512];
    while (size_t n = std::fread(buffer, 1, sizeof buffer, plain_log_)) text.append(buffer, n);
    return text;
  }

  std::FILE* plain_log_ = nullptr;
};

// Fills the fields of every type, so tests can see which ones FindPreference copies and which ones
// a save of another type leaves in place.
Socket DatabaseSocket(std::string name) {
  return Socket{.Name = std::move(name),
                .LastUsed = At(2024, 1, 1, 0, 0, 0),
                .SocketType = "database",
                .Username = "dbuser",
                .SshClient = "ssh-for-db",
                .DatabaseName = "sales",
                .DatabaseClient = "psql",
                .VncClient = "vnc-for-db"};
}

TEST_F(SocketPreferenceTest, OnlySshVncAndDatabaseHavePreferences) {
  Store({DatabaseSocket("web")});
  // Only the exact lower-case types have preferences: "SSH" and the empty type get none, like
  // "http".
  for (const char* type : {"http", "rdp", "", "SSH"}) EXPECT_FALSE(FindPreference("web", type)) << type;

  // A name with no stored entry still yields the name and the asked type, with empty clients.
  EXPECT_EQ(FindPreference("never", "ssh"), (Preference{.Name = "never", .SocketType = "ssh"}));
  // A resource stored under another type reports that type, with the fields asked for.
  EXPECT_EQ(FindPreference("web", "ssh"),
            (Preference{.Name = "web", .SocketType = "database", .Username = "dbuser", .SshClient = "ssh-for-db"}));
  EXPECT_EQ(FindPreference("web", "vnc"),
            (Preference{.Name = "web", .SocketType = "database", .VncClient = "vnc-for-db"}));
  EXPECT_EQ(FindPreference("web", "database"),
            (Preference{.Name = "web", .SocketType = "database", .DatabaseName = "sales", .DatabaseClient = "psql"}));
}

TEST_F(SocketPreferenceTest, SaveMergesIntoTheStoredSocketAndWritesTheFile) {
  Store({DatabaseSocket("db")});
  // An ssh choice saved over a database entry; the expectation below keeps the stored type and the
  // database and vnc fields, so only the ssh fields change.
  SavePreference({.Name = "db", .SocketType = "ssh", .Username = "root", .SshClient = "terminal"});
  // SavePreference copies no Snowflake fields, so only the name, type and time reach the file.
  SavePreference({.Name = "snow",
                  .SocketType = "snowflake",
                  .SnowflakeClient = "snowsql",
                  .SnowflakeWarehouse = "wh",
                  .SnowflakeSchema = "s",
                  .SnowflakeRole = "r"});

  auto read = settings::Read();
  ASSERT_FALSE(read.error);
  Socket db = read.data.Sockets.at("db");
  EXPECT_GT(db.LastUsed, At(2024, 1, 1, 0, 0, 0));
  // LastUsed was set to the save time, later than the stored one; it is cleared so the whole
  // struct can be compared.
  db.LastUsed = {};
  EXPECT_EQ(db, (Socket{.Name = "db",
                        .SocketType = "database",
                        .Username = "root",
                        .SshClient = "terminal",
                        .DatabaseName = "sales",
                        .DatabaseClient = "psql",
                        .VncClient = "vnc-for-db"}));
  Socket snow = read.data.Sockets.at("snow");
  EXPECT_FALSE(snow.LastUsed.IsZero());
  snow.LastUsed = {};
  EXPECT_EQ(snow, (Socket{.Name = "snow", .SocketType = "snowflake"}));
}

TEST_F(SocketPreferenceTest, RecentlyUsedNamesComeFromTheCacheLatestFirst) {
  // This first call loads the cache before Store runs, so it stays empty until the reload below.
  EXPECT_TRUE(GetRecentlyUsedSockets(5).Sockets.empty());

  std::vector<Socket> sockets;
  for (int i = 0; i < 7; ++i) {
    // Seven entries an hour apart; asking for five gives r6 down to r2, and index 5 lies out of
    // range, which yields empty text.
    sockets.push_back({.Name = "r" + std::to_string(i), .LastUsed = At(2024, 1, 1, i, 0, 0), .SocketType = "http"});
  }
  Store(sockets);
  // The cache was loaded (empty) above; the menu reloads before it renders.
  EXPECT_TRUE(GetRecentlyUsedSockets(5).Sockets.empty());
  ReloadPreference();
  RecentlyUsedSockets recent = GetRecentlyUsedSockets(5);
  EXPECT_EQ(recent.Sockets, (std::vector<std::string>{"r6", "r5", "r4", "r3", "r2"}));
  EXPECT_EQ(recent.Length(), 5u);
  EXPECT_EQ(recent.GetSocketAt(0), "r6");
  EXPECT_EQ(recent.GetSocketAt(5), "");
}

TEST_F(SocketPreferenceTest, WriteRecordsTheUseStraightIntoTheFile) {
  Store({DatabaseSocket("db")});
  // The vnc client is merged into the stored entry while its database client stays.
  ASSERT_TRUE(WritePreference(
      {.Name = "db", .LastUsed = settings::Timestamp::Now(), .SocketType = "vnc", .VncClient = "TightVNC"}));
  auto read = settings::Read();
  EXPECT_EQ(read.data.Sockets.at("db").VncClient, "TightVNC");
  EXPECT_EQ(read.data.Sockets.at("db").DatabaseClient, "psql");
}

TEST_F(SocketPreferenceTest, UndecodableFileIsNeitherTakenNorOverwrittenByWrite) {
  Store({DatabaseSocket("db")});
  ReloadPreference();

  // Valid JSON in the wrong shape, since "sockets" holds an array, so decoding fails and the write
  // returns that error without touching the file.
  const std::string broken = R"({"sockets": ["db"]})";
  WriteFile(FallbackFile(), broken);
  auto written = WritePreference({.Name = "web", .SocketType = "http"});
  ASSERT_FALSE(written);
  EXPECT_TRUE(written.error().Message().starts_with("failed to decode " + FallbackFile() + ": "));
  EXPECT_EQ(ReadFile(FallbackFile()), broken);

  // The cache read before the break still answers after the failed reload.
  ReloadPreference();  // warns and keeps the previous cache
  EXPECT_EQ(FindPreference("db", "database")->DatabaseClient, "psql");
  EXPECT_NE(PlainLog().find("WARNING: could not read preference file: failed to decode " + FallbackFile()),
            std::string::npos);
}

TEST_F(SocketPreferenceTest, WithoutAnyReadableFileTheCacheActsEmpty) {
  std::filesystem::create_directories(Home() + "/.quorvel");
  // The file can never be read, so the cache never counts as read from it: the save keeps the
  // choice in the cache only, leaves the file as it is, and warns.
  WriteFile(FallbackFile(), "{");
  EXPECT_EQ(FindPreference("db", "database"), (Preference{.Name = "db", .SocketType = "database"}));
  EXPECT_TRUE(GetRecentlyUsedSockets(5).Sockets.empty());
  SavePreference({.Name = "db", .SocketType = "database", .DatabaseClient = "psql"});
  EXPECT_EQ(FindPreference("db", "database")->DatabaseClient, "psql");
  // Nothing was ever read from the file, so it is not replaced by a store of one choice.
  EXPECT_EQ(ReadFile(FallbackFile()), "{");
  EXPECT_NE(PlainLog().find("WARNING: could not update preference file: failed to decode " + FallbackFile()),
            std::string::npos);
}

TEST_F(SocketPreferenceTest, ASaveRepairsAFileThatBrokeAfterItWasRead) {
  Store({DatabaseSocket("db")});
  // Here the cache was read from the file before it broke, so the save writes the cache plus the
  // new choice, and "db" comes back.
  ReloadPreference();
  WriteFile(FallbackFile(), "{");
  SavePreference({.Name = "web", .SocketType = "ssh", .Username = "u", .SshClient = "terminal"});
  auto read = settings::Read();
  ASSERT_FALSE(read.error);
  EXPECT_TRUE(read.data.Sockets.contains("db"));
  EXPECT_EQ(read.data.Sockets.at("web").SshClient, "terminal");
}

// The file swapped for a link after the cache was read (to a file that is no preferences file,
// so the save falls back to the cache): the save puts a file in the link's place.
TEST_F(SocketPreferenceTest, ALinkSwappedInAfterTheReadKeepsItsTargetUntouched) {
  Store({DatabaseSocket("db")});
  ReloadPreference();
  // The target holds text that is no preferences file, so the save cannot read it and falls back
  // to the cache; the test expects the link itself to be replaced by a regular file while the
  // target keeps its bytes.
  const std::string system_file = dir_ / "passwd";
  WriteFile(system_file, "root:x:0:0:root:/root:/bin/bash\n");
  std::filesystem::remove(FallbackFile());
  std::filesystem::create_symlink(system_file, FallbackFile());

  SavePreference({.Name = "web", .SocketType = "ssh", .Username = "u", .SshClient = "terminal"});

  EXPECT_EQ(ReadFile(system_file), "root:x:0:0:root:/root:/bin/bash\n");
  EXPECT_FALSE(std::filesystem::is_symlink(FallbackFile()));
  auto read = settings::Read();
  ASSERT_FALSE(read.error) << read.error->Message();
  EXPECT_TRUE(read.data.Sockets.contains("db"));
  EXPECT_EQ(read.data.Sockets.at("web").SshClient, "terminal");
}

// Another program's entry that the tray cannot read, and members it does not know, outlive the
// tray's saves and recorded uses; the unreadable entry is reported once.
TEST_F(SocketPreferenceTest, WhatAnotherProgramWroteSurvivesSavesAndWrites) {
  std::filesystem::create_directories(Home() + "/.quorvel");
  // "pinned" is a member the tray does not know, "theme" an unknown top-level member, and "other"
  // an entry it cannot read; all are expected back unchanged after the writes.
  WriteFile(FallbackFile(), R"({"sockets": {"db": {"name": "db", "socket_type": "database", "pinned": true},
    "other": {"name": "other", "last_used": 1714557600}}, "theme": "dark"})");
  ReloadPreference();
  // The second reload must not repeat the warning, since WarnOfUnreadable reports only keys
  // missing from the previous cache.
  ReloadPreference();
  SavePreference({.Name = "db", .SocketType = "database", .DatabaseClient = "psql"});
  ASSERT_THAT(WritePreference({.Name = "web", .SocketType = "http"}), IsOk());

  auto read = settings::Read();
  ASSERT_FALSE(read.error) << read.error->Message();
  EXPECT_EQ(read.data.Sockets.at("db").DatabaseClient, "psql");
  EXPECT_EQ(read.data.Sockets.at("db").Unknown, (settings::KeptMembers{{"pinned", "true"}}));
  EXPECT_EQ(read.data.UnreadableSockets.at("other"), R"({"name":"other","last_used":1714557600})");
  EXPECT_EQ(read.data.Unknown, (settings::KeptMembers{{"theme", R"("dark")"}}));
  // The cache holds only "db": "web" went straight to the file, and the unreadable entry is not a
  // socket; a count of 0 still lists it.
  EXPECT_EQ(GetRecentlyUsedSockets(0).Sockets, (std::vector<std::string>{"db"}));

  const std::string warning = "WARNING: could not read preference file entry sockets \"other\"; it is kept as it is";
  const std::string log = PlainLog();
  const auto first = log.find(warning);
  ASSERT_NE(first, std::string::npos) << log;
  EXPECT_EQ(log.find(warning, first + 1), std::string::npos) << "said once";
}

TEST_F(SocketPreferenceTest, FailedSaveWarnsAndKeepsTheChoiceInTheCache) {
  Store({});
  // Set after Store, so only the save's rename fails; its error is reported as a failure to
  // encode.
  settings::System().Rename = [](const std::string&, const std::string&) -> Status { return Fail("disk full"); };
  SavePreference({.Name = "db", .SocketType = "database", .DatabaseClient = "psql"});
  EXPECT_NE(
      PlainLog().find("WARNING: could not update preference file: failed to encode " + FallbackFile() + ": disk full"),
      std::string::npos);
  // The failed save still leaves the choice in the cache, while the file keeps its empty data.
  EXPECT_EQ(FindPreference("db", "database")->DatabaseClient, "psql");
  EXPECT_TRUE(settings::Read().data.Sockets.empty());
}

TEST_F(SocketPreferenceTest, ARecordedUseIsNotLostByALaterSave) {
  Store({});
  ReloadPreference();
  // This use goes only to the file; the save after it rereads the file, so the use survives and
  // the cache then holds both entries.
  ASSERT_THAT(WritePreference({.Name = "web", .SocketType = "http"}), IsOk());
  SavePreference({.Name = "db", .SocketType = "database", .DatabaseClient = "psql"});
  auto read = settings::Read();
  EXPECT_TRUE(read.data.Sockets.contains("web"));
  EXPECT_TRUE(read.data.Sockets.contains("db"));
  EXPECT_EQ(GetRecentlyUsedSockets(0).Sockets.size(), 2u);
}

TEST_F(SocketPreferenceTest, ConcurrentSavesAndWritesLoseNothing) {
  Store({});
  constexpr int kPerThread = 15;
  std::vector<std::thread> threads;
  // Four threads of fifteen names each, even threads saving and odd ones writing, with lookups and
  // periodic reloads in between; all sixty names must reach the file.
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kPerThread; ++i) {
        std::string name = "t" + std::to_string(t) + "-" + std::to_string(i);
        if (t % 2 == 0) {
          SavePreference({.Name = name, .SocketType = "ssh", .Username = "u", .SshClient = "terminal"});
        } else {
          (void)WritePreference({.Name = name, .SocketType = "http"});
        }
        (void)FindPreference(name, "ssh");
        (void)GetRecentlyUsedSockets(5);
        if (i % 5 == 0) ReloadPreference();
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(settings::Read().data.Sockets.size(), 4u * kPerThread);
}

}  // namespace
}  // namespace quorvel::settings
