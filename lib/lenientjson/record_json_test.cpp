/*
 * Tests one pair of field tables that covers text, integers, a codec-read optional, lists of text
 * and of records, a text map and an optional record. The first test decodes a body that uses
 * folded keys, unknown members, a null list element and trailing text, then writes it back. The
 * second checks that each failure is reported as the value's path followed by a cause that names
 * the value's kind and never its text.
 */
#include "lib/lenientjson/record_json.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

namespace quorvel::lenientjson {
namespace {

// A member type of the caller's own, read and written by a codec: "21C" for 21 degrees.
struct Celsius {
  int degrees = 0;
  bool operator==(const Celsius&) const = default;
};
struct CelsiusCodec {
  // Null keeps the current degrees. Any other value must be a string ending in C, and std::stoi
  // reads its leading digits, so "21C" gives 21.
  static Status Read(const Scalar& value, Celsius& out) {
    if (value.kind == Scalar::Kind::kNull) return {};
    if (value.kind != Scalar::Kind::kString || !value.text->ends_with('C')) return WrongValue(value, "degrees");
    out.degrees = std::stoi(*value.text);
    return {};
  }
  static nlohmann::ordered_json Write(const Celsius& value) { return std::to_string(value.degrees) + "C"; }
};

struct Room {
  std::string name;
  std::optional<Celsius> target;
  std::vector<std::string> doors;
};
// Table order is the order EncodeRecord writes keys in. FieldsOf beside the type, found by
// argument-dependent lookup, is what makes Room a Record.
constexpr Field<Room> kRoomFields[] = {
    Member<&Room::name>("name"),
    Member<&Room::target, CelsiusCodec>("target", WhenEmpty::kLeftOut),
    Member<&Room::doors>("doors", WhenEmpty::kLeftOut),
};
constexpr std::span<const Field<Room>> FieldsOf(std::type_identity<Room>) { return kRoomFields; }

struct House {
  std::uint16_t floors = 0;
  std::vector<Room> rooms;
  std::map<std::string, std::string> labels;
  std::optional<Room> garden;
};
constexpr Field<House> kHouseFields[] = {
    Member<&House::floors>("floors"),
    Member<&House::rooms>("rooms"),
    Member<&House::labels>("labels"),
    Member<&House::garden>("garden", WhenEmpty::kLeftOut),
};
constexpr std::span<const Field<House>> FieldsOf(std::type_identity<House>) { return kHouseFields; }

TEST(RecordJsonTest, OneTableReadsAndWritesEveryKind) {
  // "FLOORS" and "Name" reach their fields by case folding, "x" and "unknown" are skipped along
  // with their nested values, the null element of rooms appends a default Room, and the text after
  // the object is never read.
  const auto house = DecodeRecord<House>(
      R"({"FLOORS":2,"rooms":[{"name":"hall","target":"21C","doors":["n","s"],"x":[{}]},null],
          "labels":{"k":"v"},"garden":{"Name":"g"},"unknown":{"rooms":1}} trailing)");
  ASSERT_TRUE(house.has_value()) << house.error().Message();
  EXPECT_EQ(house->floors, 2);
  ASSERT_EQ(house->rooms.size(), 2u);
  EXPECT_EQ(house->rooms[0].target, Celsius{21});
  EXPECT_EQ(house->rooms[1].name, "");
  EXPECT_EQ(house->garden->name, "g");
  // Written back in table order; the empty members marked so are left out.
  EXPECT_EQ(EncodeRecord(*house),
            R"({"floors":2,"rooms":[{"name":"hall","target":"21C","doors":["n","s"]},{"name":""}],)"
            R"("labels":{"k":"v"},"garden":{"name":"g"}})");
  // rooms and labels have no kLeftOut mark, so an empty House still writes [] and {}, while the
  // absent garden is dropped.
  EXPECT_EQ(EncodeRecord(House{}), R"({"floors":0,"rooms":[],"labels":{}})");
}

// Paths join the positions of the open frames, with list indexes in brackets and keys after dots;
// the top-level string has no path and is reported under "value".
TEST(RecordJsonTest, ErrorsNameThePathAndNeverTheText) {
  const struct {
    const char* json;
    const char* error;
  } cases[] = {
      {R"({"floors":65536})", "floors: cannot read 65536 as an unsigned 16-bit integer"},
      {R"({"rooms":[{},{"target":"warm"}]})", "rooms[1].target: cannot read a string as degrees"},
      {R"({"rooms":[{"doors":[1]}]})", "rooms[0].doors[0]: cannot read 1 as text"},
      {R"({"labels":{"k":{"secret":"s"}}})", "labels.k: cannot read an object as text"},
      {R"({"garden":[]})", "garden: cannot read a list as an object"},
      {R"({"floors":[1]})", "floors: cannot read a list as a single value"},
      {R"("a string")", "value: cannot read a string as an object"},
  };
  for (const auto& c : cases) {
    const auto house = DecodeRecord<House>(c.json);
    ASSERT_FALSE(house.has_value()) << c.json;
    EXPECT_EQ(house.error().Message(), c.error) << c.json;
  }
}

}  // namespace
}  // namespace quorvel::lenientjson
