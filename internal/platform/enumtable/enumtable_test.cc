/*
 * Checks enum tables from both sides: run-time tests look names up and parse them, and static
 * assertions test the probe that finds enumerators. Room is unsigned with gaps between its values,
 * Wide is signed and touches both ends of the probed range. The two tables are constexpr, so an
 * incomplete or contradictory one stops the build before a test runs.
 */
#include "internal/platform/enumtable/enumtable.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace kalvento::enumtable {
namespace {

enum class Room : std::uint8_t { kNone = 0, kOffice = 1, kPickup = 6, kLast = 127 };

// Order matters for kOffice: Name returns the first named entry, so "office" has to stand before
// "buero".
constexpr auto kRooms = Of<Room>({
    {Room::kNone, kUnnamed},
    {Room::kOffice, "office"},
    {Room::kPickup, "pickup"},
    {Room::kLast, "Last"},
    {Room::kOffice, "buero"},  // accepted when parsing, never printed
});

// Signed enums are probed from -16, so small negative values count as
// enumerators too.
enum class Wide : int { kLow = -16, kZero = 0, kHigh = 127 };

constexpr auto kWide = Of<Wide>({{Wide::kLow, "low"}, {Wide::kZero, ""}, {Wide::kHigh, "high"}});

TEST(EnumTableTest, NamesAndParsesBothWays) {
  struct Case {
    const char* name;
    std::string_view text;
    std::optional<Room> exact;
    std::optional<Room> folded;
  };
  const Case cases[] = {
      {"first name", "office", Room::kOffice, Room::kOffice},
      {"alias", "buero", Room::kOffice, Room::kOffice},
      {"case differs", "OFFICE", std::nullopt, Room::kOffice},
      {"mixed-case name", "last", std::nullopt, Room::kLast},
      {"empty text is no unnamed value", "", std::nullopt, std::nullopt},
      {"unknown", "offic", std::nullopt, std::nullopt},
      {"no trimming", " office", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(kRooms.Parse(c.text), c.exact);
    // Both the entry and the text are folded, which is why "last" finds "Last" here but not
    // through the exact Parse.
    EXPECT_EQ(kRooms.ParseFoldingCase(c.text), c.folded);
  }

  EXPECT_EQ(kRooms.Name(Room::kOffice), "office");  // the first name, not the alias
  EXPECT_EQ(kRooms.Name(Room::kLast), "Last");
  EXPECT_EQ(kRooms.Name(Room::kNone), "");
  EXPECT_EQ(kRooms.NameOr(Room::kNone, "?"), "?");
  // No entry holds 9, so the lookup runs off the table and returns the fallback, as it does for an
  // unnamed enumerator.
  EXPECT_EQ(kRooms.NameOr(static_cast<Room>(9), "?"), "?");
  EXPECT_TRUE(kRooms.Named(Room::kPickup));
  EXPECT_FALSE(kRooms.Named(Room::kNone));
  // Four enumerators plus one alias.
  EXPECT_EQ(kRooms.Entries().size(), 5u);
}

TEST(EnumTableTest, WideEnumsAndEmptyNames) {
  EXPECT_EQ(kWide.Name(Wide::kLow), "low");
  EXPECT_EQ(kWide.Parse("high"), Wide::kHigh);
  // An empty name is a name: it parses, unlike an unnamed enumerator.
  EXPECT_EQ(kWide.Parse(""), Wide::kZero);
  EXPECT_TRUE(kWide.Named(Wide::kZero));
}

// The probe itself: what counts as an enumerator.
static_assert(detail::kEnumerators<Room>[0] && detail::kEnumerators<Room>[6]);
// Room is unsigned, so its index equals the value; for Wide, index 0 stands for -16.
static_assert(!detail::kEnumerators<Room>[2] && detail::kEnumerators<Room>[127]);
static_assert(detail::InRangeEnumerator(Wide::kLow) && detail::InRangeEnumerator(Wide::kHigh));
// Inside the range, at index -1 + 16 = 15, but no enumerator has this value.
static_assert(!detail::InRangeEnumerator(static_cast<Wide>(-1)));
// One past the upper bound, refused before the array is indexed.
static_assert(!detail::InRangeEnumerator(static_cast<Wide>(128)));
static_assert(!detail::InRangeEnumerator(static_cast<Room>(200)));

}  // namespace
}  // namespace kalvento::enumtable
