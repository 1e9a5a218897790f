// The file: its exact layout, lenient reading, where it lives, and replacing it safely.

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>

#include <gtest/gtest.h>

#include "internal/settings/preference.h"
#include "internal/settings/test_fixture.h"

namespace quorvel::settings {
namespace {

using exec::test::ReadFile;
using exec::test::WriteFile;

// The expected file is kept as test data, in a folder given by a compile-time definition.
std::string Golden() { return ReadFile(std::string(QUORVEL_PREFERENCE_TESTDATA) + "/preference.golden.json"); }

// Covers the encoder's harder cases: varied zones and fractions of a second, a zero time,
// characters that need escaping, and a value holding an invalid byte.
Data GoldenData() {
  Data data;
  // The last two arguments of At are nanoseconds and the zone offset in minutes. Here 120 means
  // +02:00, which the read-back check sees as 7200 seconds.
  data.Orgs["org-1"] = {.ID = "org-1", .Subdomain = "acme", .LastUsed = At(2024, 3, 5, 14, 7, 9, 123456789, 120)};
  data.Orgs["org-2"] = {.ID = "org-2", .Subdomain = "a<b>&c", .LastUsed = Timestamp()};
  data.Sockets["B"] = {.Name = "B",
                       .LastUsed = At(2024, 3, 5, 12, 0, 0, 500000000),
                       .SocketType = "ssh",
                       .Username = "root",
                       .SshClient = "terminal"};
  data.Sockets["a"] = {.Name = "a",
                       .LastUsed = At(2023, 12, 31, 23, 59, 59, 1000, -330),
                       .SocketType = "database",
                       .DatabaseName = "sales\"\\\n\t\x01",
                       .DatabaseClient = "DBeaver"};
  data.Sockets["\xc3\xa9\xe2\x80\xa8x"] = {.Name = "\xc3\xa9\xe2\x80\xa8x",
                                           .LastUsed = At(2024, 1, 1, 0, 0, 0, 0, 30),
                                           .SocketType = "vnc",
                                           .VncClient =
                                               "bad\xff"
                                               "byte"};
  return data;
}

using PreferenceFileTest = PreferenceFolders;

TEST_F(PreferenceFileTest, WritesTheGoldenLayoutByteForByte) {
  // The first write must match the golden file exactly, member order and indentation included.
  ASSERT_TRUE(Write(GoldenData()));
  EXPECT_EQ(ReadFile(FallbackFile()), Golden());

  // Read back, the times keep their zones.
  auto read = Read();
  ASSERT_FALSE(read.error) << read.error->Message();
  // The 120-minute offset comes back as 7200 seconds.
  EXPECT_EQ(read.data.Orgs.at("org-1").LastUsed.OffsetSeconds(), 7200);
  EXPECT_EQ(read.data.Sockets.at("a").DatabaseName, "sales\"\\\n\t\x01");
  // The invalid byte was turned into the replacement character when the file was read.
  EXPECT_EQ(read.data.Sockets.at("\xc3\xa9\xe2\x80\xa8x").VncClient,
            "bad\xef\xbf\xbd"
            "byte");
  // Written again unchanged, except that the replacement character is now a real one.
  std::string golden = Golden();
  // The golden file spells the replacement as a six-character escape. After one round trip the
  // encoder writes the character itself, so the expected text is patched to match.
  golden.replace(golden.find("\\ufffd"), 6, "\xef\xbf\xbd");
  EXPECT_EQ(Encode(read.data), golden);
}

TEST_F(PreferenceFileTest, NoFileReadsEmptyAndTheFirstWriteCreatesIt) {
  auto read = Read();
  EXPECT_FALSE(read.error);
  EXPECT_TRUE(read.data.Orgs.empty());
  EXPECT_TRUE(read.data.Sockets.empty());
  // Reading a missing file neither fails nor creates the file.
  EXPECT_FALSE(std::filesystem::exists(FallbackFile()));

  ASSERT_TRUE(Write(read.data));
  // Empty maps are still written as members, in this exact layout.
  EXPECT_EQ(ReadFile(FallbackFile()), "{\n  \"orgs\": {},\n  \"sockets\": {}\n}\n");
}

TEST_F(PreferenceFileTest, ReadsMembersInAnyLetterCase) {
  std::filesystem::create_directories(Home() + "/.quorvel");
  // Member names differ in case from the written layout, and unknown members appear at both
  // levels. A second JSON value trails the first; none of this makes the read fail.
  WriteFile(FallbackFile(), R"({"Sockets": {"db": {"NAME": "db", "Socket_Type": "database", "database_client": "psql",
      "LAST_USED": "2024-05-01T10:00:00.25+02:00", "color": "blue", "tags": {"a": [1, 2]}}},
    "ORGS": {"o": {"Id": "o", "subdomain": "acme"}}, "future": [true, null]}
    {"trailing": "values are not read"})");
  auto read = Read();
  ASSERT_FALSE(read.error) << read.error->Message();
  const Socket& db = read.data.Sockets.at("db");
  EXPECT_EQ(db.Name, "db");
  EXPECT_EQ(db.SocketType, "database");
  EXPECT_EQ(db.DatabaseClient, "psql");
  // The fraction and zone are kept as written, not normalised.
  EXPECT_EQ(db.LastUsed.Format(), "2024-05-01T10:00:00.25+02:00");
  EXPECT_EQ(read.data.Orgs.at("o").ID, "o");
  // An org without last_used reads as the zero time.
  EXPECT_TRUE(read.data.Orgs.at("o").LastUsed.IsZero());
}

TEST_F(PreferenceFileTest, NullMeansEmptyAndStaysUsable) {
  std::filesystem::create_directories(Home() + "/.quorvel");
  // A null document, null maps and a null entry each read as empty data without error. SetSocket
  // and Write still work afterwards.
  for (const char* text : {"null", R"({"orgs": null, "sockets": null})", R"({"sockets": {"x": null}})"}) {
    WriteFile(FallbackFile(), text);
    auto read = Read();
    ASSERT_FALSE(read.error) << text;
    EXPECT_TRUE(read.data.Orgs.empty()) << text;
    read.data.SetSocket({.Name = "new", .SocketType = "http"});
    ASSERT_TRUE(Write(read.data));
    EXPECT_TRUE(Read().data.Sockets.contains("new")) << text;
  }
}

TEST_F(PreferenceFileTest, DecodeFailureKeepsWhatWasReadAndLeavesTheFileAlone) {
  std::filesystem::create_directories(Home() + "/.quorvel");
  const struct {
    std::string text;
    bool keeps_a;
  } cases[] = {{R"({"sockets": {"a": {"name": "a"}}, "orgs": 5})", true},
               {R"({"sockets": []})", false},
               {"{\"orgs\": {", false},
               {"[]", false}};
  // Each case fails to decode, and the file is never rewritten by a read. Whatever decoded before
  // the fault stays in the result: in the first case the sockets member comes before the bad orgs
  // value, so "a" survives.
  for (const auto& c : cases) {
    WriteFile(FallbackFile(), c.text);
    auto read = Read();
    ASSERT_TRUE(read.error) << c.text;
    EXPECT_TRUE(read.error->Message().starts_with("failed to decode " + FallbackFile() + ": "))
        << read.error->Message();
    EXPECT_EQ(read.data.Sockets.contains("a"), c.keeps_a) << c.text;
    EXPECT_EQ(ReadFile(FallbackFile()), c.text);
  }
}

// What another program (or a newer tray) wrote is not ours to drop: unknown members at every
// level and entries the tray cannot read come back from a write as they were.
TEST_F(PreferenceFileTest, MembersAndEntriesTheTrayDoesNotUnderstandSurviveAWrite) {
  std::filesystem::create_directories(Home() + "/.quorvel");
  // Mixes a readable socket carrying an unknown member with entries of the wrong shape or with an
  // unparsable time, plus an org whose subdomain is an array.
  WriteFile(FallbackFile(), R"({"future": {"b": [1, 2.5, "x<y"], "a": null}, "sockets": {
      "ok": {"name": "ok", "socket_type": "ssh", "color": "blue", "last_used": "2024-05-01T10:00:00Z"},
      "bad-time": {"name": "bad-time", "last_used": "yesterday", "extra": true},
      "bad-type": {"name": 5},
      "not-an-object": "text"},
    "orgs": {"o": {"id": "o", "subdomain": "acme", "plan": {"seats": 12}}, "p": {"subdomain": []}}})");
  auto read = Read();
  ASSERT_FALSE(read.error) << read.error->Message();
  EXPECT_EQ(read.data.Sockets.size(), 1u) << "unreadable entries stay out of every look-up";
  EXPECT_EQ(read.data.RecentlyUsedSockets(0).size(), 1u);
  // bad-time is kept only as raw text, so looking it up by name finds nothing.
  EXPECT_FALSE(read.data.Socket("bad-time"));

  read.data.SetSocket({.Name = "ok", .SocketType = "ssh", .Username = "me", .SshClient = "terminal"});
  // A socket set under an unreadable entry's key drops that raw entry from UnreadableSockets.
  read.data.SetSocket({.Name = "bad-type", .SocketType = "http"});  // the tray's own entry takes this key
  ASSERT_TRUE(Write(read.data));

  auto again = Read();
  ASSERT_FALSE(again.error) << again.error->Message();
  // The round trip reproduces the whole record, including kept members and raw entries.
  EXPECT_EQ(again.data, read.data);
  const Data& d = again.data;
  // Kept values are held as compact text, in their original member order.
  EXPECT_EQ(d.Unknown, (KeptMembers{{"future", R"({"b":[1,2.5,"x<y"],"a":null})"}}));
  EXPECT_EQ(d.Sockets.at("ok").Unknown, (KeptMembers{{"color", R"("blue")"}}));
  EXPECT_EQ(d.Sockets.at("ok").Username, "me");
  EXPECT_EQ(d.Sockets.at("bad-type").SocketType, "http");
  // bad-type is no longer among the raw entries because the tray's own socket replaced it.
  EXPECT_EQ(d.UnreadableSockets, (std::map<std::string, std::string>{
                                     {"bad-time", R"({"name":"bad-time","last_used":"yesterday","extra":true})"},
                                     {"not-an-object", R"("text")"}}));
  EXPECT_EQ(d.Orgs.at("o").Unknown, (KeptMembers{{"plan", R"({"seats":12})"}}));
  EXPECT_EQ(d.UnreadableOrgs, (std::map<std::string, std::string>{{"p", R"({"subdomain":[]})"}}));

  // Kept values are written in the file's own layout, after the members the tray knows.
  const std::string written = ReadFile(FallbackFile());
  EXPECT_TRUE(
      written.ends_with("  },\n  \"future\": {\n    \"b\": [\n      1,\n      2.5,\n"
                        "      \"x\\u003cy\"\n    ],\n    \"a\": null\n  }\n}\n"))
      << written;
}

// A link put in the file's place after it was read is replaced, never written through: a tray
// running as another user (root, say) must not overwrite whatever the link points to.
TEST_F(PreferenceFileTest, ALinkThatWasNotThereAtTheReadIsReplacedNotWrittenThrough) {
  std::filesystem::create_directories(Home() + "/.quorvel");
  Data first;
  first.SetSocket({.Name = "mine", .SocketType = "http"});
  ASSERT_TRUE(Write(first));
  // Reading once while the file is a regular file makes the process's first look at this path find
  // no link.
  Data cached = Read().data;

  const std::string elsewhere = dir_ / "system-file";
  // Two targets, one that is not preference data and one that is; neither may be written through.
  for (const std::string& target_text : {std::string("not preferences\n"), Encode(Data{})}) {
    WriteFile(elsewhere, target_text);
    std::filesystem::remove(FallbackFile());
    // The link appears only after the first look, so it is new to this process.
    std::filesystem::create_symlink(elsewhere, FallbackFile());

    // The write puts a regular file in place of the link itself.
    ASSERT_TRUE(Write(cached));
    EXPECT_EQ(ReadFile(elsewhere), target_text) << "the link's target is untouched";
    EXPECT_FALSE(std::filesystem::is_symlink(FallbackFile()));
    EXPECT_TRUE(Read().data.Sockets.contains("mine"));
  }
}

// A link that was there when the file was read (preferences kept with the user's other dotfiles)
// is still written through, and stays a link.
TEST_F(PreferenceFileTest, ALinkThatWasThereAtTheReadIsWrittenThrough) {
  std::filesystem::create_directories(Home() + "/.quorvel");
  const std::string dotfile = dir_ / "dotfiles-preference.json";
  // The link is made before this process first looks at the path, so it counts as the first link.
  WriteFile(dotfile, Encode(Data{}));
  std::filesystem::create_symlink(dotfile, FallbackFile());
  // A second name of the dotfile's first version: a write in place would change it too.
  const std::string witness = dir_ / "witness";
  // A hard link shares the inode, so a write in place into the target would change the witness
  // too.
  std::filesystem::create_hard_link(dotfile, witness);

  for (const char* name : {"mine", "again"}) {
    // Update reads under the folder lock through the remembered link, and the data it returns
    // carries that link, so the write replaces the link's target.
    ASSERT_TRUE(Update([&](ReadResult read) -> std::optional<Data> {
      EXPECT_FALSE(read.error);
      read.data.SetSocket({.Name = name, .SocketType = "http"});
      return read.data;
    }));
  }
  // The link itself survives both writes and still points to the dotfile.
  EXPECT_TRUE(std::filesystem::is_symlink(FallbackFile()));
  EXPECT_EQ(std::filesystem::read_symlink(FallbackFile()), dotfile);
  EXPECT_NE(ReadFile(dotfile).find("\"mine\""), std::string::npos);
  EXPECT_NE(ReadFile(dotfile).find("\"again\""), std::string::npos);
  // The target was replaced (a new file in its folder), not written in place.
  EXPECT_EQ(ReadFile(witness), Encode(Data{}));
}

// Each save reads the file again before writing it: a link put there after the first read must not
// be read through on that second read either, or the next save would write through it after all.
TEST_F(PreferenceFileTest, ALinkPutThereAfterTheFirstReadIsNeitherReadNorWrittenThrough) {
  std::filesystem::create_directories(Home() + "/.quorvel");
  Data first;
  first.SetSocket({.Name = "mine", .SocketType = "http"});
  ASSERT_TRUE(Write(first));
  // This read sees a regular file, which records that no link was there at the first look.
  ASSERT_FALSE(Read().error);

  const std::string elsewhere = dir_ / "other-program.json";
  const std::string target_text = R"({"theme":"dark"})";
  WriteFile(elsewhere, target_text);
  std::filesystem::remove(FallbackFile());
  std::filesystem::create_symlink(elsewhere, FallbackFile());

  // Reading through the new link is refused outright.
  const ReadResult read = Read();
  ASSERT_TRUE(read.error);
  EXPECT_EQ(read.error->Message(), "failed to open " + FallbackFile() +
                                       ": a symbolic link that was not there at the first read is not followed");
  for (int save = 0; save < 2; ++save) {
    ASSERT_TRUE(Update([&](ReadResult current) -> std::optional<Data> {
      // The first save's read is refused and its write replaces the link; the second save then
      // finds a regular file and reads it without error.
      EXPECT_EQ(current.error.has_value(), save == 0) << "the first save replaced the link";
      Data kept = first;  // what a holder whose file became unreadable still has
      kept.SetSocket({.Name = "second", .SocketType = "http"});
      return kept;
    }));
  }
  EXPECT_EQ(ReadFile(elsewhere), target_text) << "the link's target is untouched";
  EXPECT_FALSE(std::filesystem::is_symlink(FallbackFile()));
  EXPECT_TRUE(Read().data.Sockets.contains("second"));
}

// A link found at the first read is followed only to a regular file of this user's; anything else
// is refused at once (a FIFO must not stall the read) and never written to.
TEST_F(PreferenceFileTest, ALinkFoundAtTheFirstReadIsFollowedOnlyToARegularFileOfOurs) {
  struct Case {
    const char* what;
    std::function<std::string(const std::string& dir)> make_target;  // returns the link's target
    std::string error;
  };
  const Case cases[] = {
      {"fifo",
       [](const std::string& dir) {
         const std::string fifo = dir + "/fifo";
         EXPECT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
         return fifo;
       },
       "not a regular file"},
      {"device", [](const std::string&) { return std::string("/dev/null"); }, "not a regular file"},
      {"another user's file",
       [](const std::string& dir) {
         const std::string file = dir + "/theirs.json";
         WriteFile(file, "{}");
         EXPECT_EQ(::chown(file.c_str(), 65534, 65534), 0) << "the test runs as root";
         return file;
       },
       "the link's target belongs to another user"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A home of its own per case: the first read is remembered per file.
    const std::string home = dir_ / c.what;
    std::filesystem::create_directories(home + "/.quorvel");
    // HOME and XDG_CONFIG_HOME point into the case's own folder. No quorvel folder exists under
    // config, so the file lives under .quorvel.
    env_.Set("HOME", home);
    env_.Set("XDG_CONFIG_HOME", home + "/config");
    const std::string file = home + "/.quorvel/preference.json";
    const std::string target = c.make_target(home);
    struct stat before {};
    ASSERT_EQ(::stat(target.c_str(), &before), 0);
    // The link is the first thing this process sees at this path, so it is the one that would be
    // followed.
    std::filesystem::create_symlink(target, file);

    // Runs on another thread with a deadline, so a read that blocks on the FIFO fails the test
    // instead of hanging it.
    auto reading = std::async(std::launch::async, [] { return Read(); });
    ASSERT_EQ(reading.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "reading blocked";
    const ReadResult read = reading.get();
    ASSERT_TRUE(read.error);
    EXPECT_EQ(read.error->Message(), "failed to open " + file + ": " + c.error);

    Data data = read.data;
    data.SetSocket({.Name = "mine", .SocketType = "http"});
    // The failed read did not record the link, so the write goes to the path itself and replaces
    // the link.
    ASSERT_TRUE(Write(data));
    struct stat after {};
    ASSERT_EQ(::stat(target.c_str(), &after), 0);
    // The same inode and modification time show the target was neither replaced nor written.
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    EXPECT_FALSE(std::filesystem::is_symlink(file)) << "the link is replaced by the file";
    EXPECT_TRUE(Read().data.Sockets.contains("mine"));
  }
}

TEST_F(PreferenceFileTest, ConfigFolderIsPreferredOverTheHomeFolder) {
  std::filesystem::create_directories(Home() + "/.quorvel");
  WriteFile(FallbackFile(), R"({"sockets": {"old": {"name": "old"}}})");
  std::filesystem::create_directories(Config() + "/quorvel");

  // With both folders present, the configuration folder's file is chosen and the home folder's
  // file is not read.
  EXPECT_EQ(FilePath().value_or(""), PreferredFile());
  EXPECT_TRUE(Read().data.Sockets.empty());
  ASSERT_TRUE(Write(Data{}));
  EXPECT_TRUE(std::filesystem::exists(PreferredFile()));

  // Without XDG_CONFIG_HOME the configuration folder is ~/.config.
  env_.Set("XDG_CONFIG_HOME", "");
  // An empty XDG_CONFIG_HOME falls back to ~/.config. That folder has no quorvel folder yet, so
  // the home file is used until one is made.
  EXPECT_EQ(FilePath().value_or(""), FallbackFile());
  std::filesystem::create_directories(Home() + "/.config/quorvel");
  EXPECT_EQ(FilePath().value_or(""), Home() + "/.config/quorvel/preference.json");
}

TEST_F(PreferenceFileTest, LocationFailures) {
  env_.Set("XDG_CONFIG_HOME", std::nullopt);
  env_.Set("HOME", std::nullopt);
  EXPECT_EQ(FilePath().error().Message(),
            "failed to get user config dir: neither $XDG_CONFIG_HOME nor $HOME are defined");
  auto read = Read();
  ASSERT_TRUE(read.error);
  EXPECT_EQ(read.error->Message(),
            "failed to get preference file path: failed to get user config dir: neither $XDG_CONFIG_HOME nor $HOME are "
            "defined");
  EXPECT_TRUE(read.data.Sockets.empty());

  env_.Set("XDG_CONFIG_HOME", Config());
  // The configuration folder holds no quorvel folder, so the home fallback is needed, and it fails
  // without HOME.
  EXPECT_EQ(Write(Data{}).error().Message(),
            "failed to get preference file path: failed to get home dir: $HOME is not defined");

  env_.Set("HOME", Home() + "/missing");  // .quorvel is created one level only
  EXPECT_TRUE(FilePath().error().Message().starts_with("failed to create directory " + Home() + "/missing/.quorvel: "));
}

TEST_F(PreferenceFileTest, SystemOperationsCanBeRedirected) {
  std::vector<std::pair<std::string, unsigned>> made;
  // All three operations are redirected. The redirected configuration folder has no quorvel
  // folder, so the home path is used and its folder is made exactly once.
  System().UserConfigDir = [&]() -> Result<std::string> { return Config() + "/elsewhere"; };
  System().UserHomeDir = [&]() -> Result<std::string> { return Home() + "/other"; };
  System().MakeDir = [&](const std::string& path, unsigned mode) -> Status {
    made.emplace_back(path, mode);
    return {};
  };
  EXPECT_EQ(FilePath().value_or(""), Home() + "/other/.quorvel/preference.json");
  ASSERT_EQ(made.size(), 1u);
  EXPECT_EQ(made[0].first, Home() + "/other/.quorvel");
  // Owner-only mode for the created folder.
  EXPECT_EQ(made[0].second, 0700u);
}

TEST_F(PreferenceFileTest, AFolderMadeByAnotherProgramMeanwhileIsUsed) {
  System().MakeDir = [](const std::string& path, unsigned mode) -> Status {
    ::mkdir(path.c_str(), mode);  // the other program was first
    return Fail("mkdir " + path + ": File exists");
  };
  // MakeDir reports failure after the folder was made, yet FilePath still succeeds because the
  // folder now exists.
  EXPECT_EQ(FilePath().value_or(""), Home() + "/.quorvel/preference.json");
}

TEST_F(PreferenceFileTest, HomeFolderIsCreatedOwnerOnly) {
  ASSERT_TRUE(FilePath());
  struct stat status {};
  ASSERT_EQ(::stat((Home() + "/.quorvel").c_str(), &status), 0);
  // Only the owner may read, write or enter the folder.
  EXPECT_EQ(status.st_mode & 0777, 0700u);
}

TEST_F(PreferenceFileTest, InterruptedWriteLeavesThePreviousFileWhole) {
  Data before;
  before.SetSocket({.Name = "kept", .SocketType = "ssh", .Username = "me", .SshClient = "terminal"});
  ASSERT_TRUE(Write(before));
  const std::string old_contents = ReadFile(FallbackFile());

  // With Rename failing, the temporary file is written but never put in place.
  System().Rename = [](const std::string&, const std::string&) -> Status { return Fail("disk gone"); };
  Data after = before;
  after.SetSocket({.Name = "lost", .SocketType = "http"});
  auto written = Write(after);
  ASSERT_FALSE(written);
  // A failure after the temporary file was created is reported as "failed to encode", not "failed
  // to create".
  EXPECT_EQ(written.error().Message(), "failed to encode " + FallbackFile() + ": disk gone");

  EXPECT_EQ(ReadFile(FallbackFile()), old_contents);
  size_t entries = 0;
  for (const auto& entry : std::filesystem::directory_iterator(Home() + "/.quorvel")) {
    ++entries;
    EXPECT_EQ(entry.path().filename(), "preference.json");
  }
  EXPECT_EQ(entries, 1u);  // no temporary file left behind
}

TEST_F(PreferenceFileTest, UnreadableFilesFailAtOnceWithAClearError) {
  std::filesystem::create_directories(Home() + "/.quorvel");
  struct Case {
    const char* what;
    std::function<void()> make;
    std::string error;
  };
  const Case cases[] = {
      {"fifo", [&] { ASSERT_EQ(::mkfifo(FallbackFile().c_str(), 0600), 0); },
       "failed to open " + FallbackFile() + ": not a regular file"},
      {"folder", [&] { std::filesystem::create_directory(FallbackFile()); },
       "failed to open " + FallbackFile() + ": not a regular file"},
      {"oversized", [&] { WriteFile(FallbackFile(), std::string(kMaxFileBytes, ' ') + "{}"); },
       "failed to open " + FallbackFile() + ": larger than 8388608 bytes"},
      {"deep", [&] { WriteFile(FallbackFile(), R"({"x":)" + std::string(100, '[') + std::string(100, ']') + "}"); },
       "failed to decode " + FallbackFile() + ": nested deeper than 64 levels"},
  };
  // The oversized text is two bytes past kMaxFileBytes. The deep one nests 101 levels against the
  // stated limit of 64.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // remove_all clears whatever the previous case left at the path, the folder included.
    std::filesystem::remove_all(FallbackFile());
    c.make();
    // Runs with a deadline, so a read that blocks on the FIFO fails instead of hanging.
    auto reading = std::async(std::launch::async, [] { return Read(); });
    if (reading.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      // Blocked on the FIFO: a writer end releases it so the test can end.
      ::close(::open(FallbackFile().c_str(), O_WRONLY | O_NONBLOCK));
      FAIL() << "reading blocked";
    }
    auto read = reading.get();
    ASSERT_TRUE(read.error);
    EXPECT_EQ(read.error->Message(), c.error);
    EXPECT_TRUE(read.data.Sockets.empty());
  }
}

TEST_F(PreferenceFileTest, InvalidUtf8IsRepairedSoTheFileStillSaves) {
  std::filesystem::create_directories(Home() + "/.quorvel");
  WriteFile(FallbackFile(),
            "{\"sockets\": {\"caf\xe9\": {\"name\": \"caf\xe9\", \"socket_type\": \"ssh\", "
            "\"username\": \"J\xfcrgen\"}}}");
  auto read = Read();
  ASSERT_FALSE(read.error) << read.error->Message();
  // The invalid byte in both the key and the username becomes the replacement character.
  const std::string name = "caf\xef\xbf\xbd";
  ASSERT_TRUE(read.data.Sockets.contains(name));
  EXPECT_EQ(read.data.Sockets[name].Username, "J\xef\xbf\xbdrgen");
  read.data.SetSocket({.Name = "new", .SocketType = "http"});
  ASSERT_TRUE(Write(read.data));
  auto again = Read();
  ASSERT_FALSE(again.error);
  // Both the repaired socket and the new one survive the write.
  EXPECT_EQ(again.data.Sockets.size(), 2u);
}

TEST_F(PreferenceFileTest, TwoWriterProcessesLoseNothing) {
  // Each child adds 60 uniquely named sockets through Update, so a total of 120 shows that no
  // read-modify-write lost another process's change.
  constexpr int kEach = 60;
  pid_t children[2];
  for (int c = 0; c < 2; ++c) {
    children[c] = ::fork();
    if (children[c] == 0) {
      for (int i = 0; i < kEach; ++i) {
        auto updated = Update([&](ReadResult read) -> std::optional<Data> {
          // A failed read returns nothing, which leaves the file unwritten instead of saving
          // partial data.
          if (read.error) return std::nullopt;
          read.data.SetSocket({.Name = "p" + std::to_string(c) + "-" + std::to_string(i), .SocketType = "http"});
          return read.data;
        });
        // _exit ends the child without running exit handlers inherited from the parent process.
        if (!updated) ::_exit(1);
      }
      ::_exit(0);
    }
  }
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  auto read = Read();
  ASSERT_FALSE(read.error);
  EXPECT_EQ(read.data.Sockets.size(), 2u * kEach);
}

TEST_F(PreferenceFileTest, ACrashMidWriteLeavesNoStrayFileAfterTheNextWrite) {
  ASSERT_TRUE(Write(Data{}));
  const pid_t child = ::fork();
  if (child == 0) {
    // Dies with the temporary file written and not yet in place.
    System().Rename = [](const std::string&, const std::string&) -> Status { ::_exit(0); };
    (void)Write(Data{});
    ::_exit(1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  const auto entries = [&] {
    size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(Home() + "/.quorvel"))
      count += entry.path() != FallbackFile();
    return count;
  };
  ASSERT_EQ(entries(), 1u);  // the crash left its temporary file
  ASSERT_TRUE(Write(Data{}));
  // The next write, holding the folder lock, removes the stale temporary file.
  EXPECT_EQ(entries(), 0u);
}

TEST_F(PreferenceFileTest, NewFileIsWorldReadableBeforeTheMaskAndAnExistingModeIsKept) {
  // Under mask 022, the new file's 0666 becomes 0644.
  mode_t old_mask = ::umask(022);
  ASSERT_TRUE(Write(Data{}));
  struct stat status {};
  ASSERT_EQ(::stat(FallbackFile().c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0644u);

  ::chmod(FallbackFile().c_str(), 0600);
  ASSERT_TRUE(Write(Data{}));
  ASSERT_EQ(::stat(FallbackFile().c_str(), &status), 0);
  // The replacement keeps the existing file's 0600 instead of applying 0666 again.
  EXPECT_EQ(status.st_mode & 0777, 0600u);
  ::umask(old_mask);
}

TEST(TimestampTest, FormatsAndParsesRfc3339) {
  const struct {
    Timestamp time;
    std::string text;
  } cases[] = {
      {Timestamp(), "0001-01-01T00:00:00Z"},
      {At(2024, 2, 29, 23, 5, 1, 0, 0), "2024-02-29T23:05:01Z"},
      {At(2024, 2, 29, 23, 5, 1, 120000000, -90), "2024-02-29T23:05:01.12-01:30"},
      {At(1999, 12, 31, 0, 0, 0, 7, 345), "1999-12-31T00:00:00.000000007+05:45"},
  };
  // Each case formats to its text and parses back to an equal instant with the same offset.
  for (const auto& c : cases) {
    EXPECT_EQ(c.time.Format(), c.text);
    auto parsed = Timestamp::Parse(c.text);
    ASSERT_TRUE(parsed) << c.text;
    EXPECT_EQ(*parsed, c.time);
    EXPECT_EQ(parsed->OffsetSeconds(), c.time.OffsetSeconds());
  }
  EXPECT_TRUE(Timestamp().IsZero());
  EXPECT_FALSE(Timestamp::Now().IsZero());
  // Instants compare, whatever their zones.
  EXPECT_LT(At(2024, 1, 1, 10, 0, 0, 0, 120), At(2024, 1, 1, 9, 0, 0, 0, 0));

  // Rejected inputs: an impossible month or day, a missing zone, a space separator, hour 24, an
  // empty fraction, an offset without a colon, and free text.
  for (const char* bad : {"2024-13-01T00:00:00Z", "2024-02-30T00:00:00Z", "2024-01-01T00:00:00", "2024-01-01 00:00:00Z",
                          "2024-01-01T24:00:00Z", "2024-01-01T00:00:00.Z", "2024-01-01T00:00:00+0100", "yesterday"}) {
    EXPECT_FALSE(Timestamp::Parse(bad)) << bad;
  }
}

}  // namespace
}  // namespace quorvel::settings
