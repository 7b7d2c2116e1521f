/*
 * Tests the reading of expiry texts, the state derived from them, the first-expiry-first-out order
 * of lots and the choice of the product to fill from. Table-driven cases run against the Berlin
 * zone, and expected instants are built by At from wall-clock fields, so they do not rely on the
 * parser under test. Lot and CatalogItem supply the input of the sorting and lookup tests.
 */
#include "internal/domain/inventory/expiry.h"

#include <gtest/gtest.h>

#include "internal/domain/inventory/inventory_test_support.h"
#include "internal/platform/clock/clock.h"

namespace kalvento::domain::inventory {
namespace {

// The zone changes its offset in spring and autumn, which the daylight-saving cases below depend
// on.
const date::time_zone* Berlin() { return clock::LoadZone("Europe/Berlin").value(); }

// Reads the fields as Berlin wall-clock time, so the offset of that day applies: midnight of 31
// May 2027 is 22:00 UTC on 30 May.
clock::Instant At(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
  return clock::FromCivil(clock::Civil{y, mo, d, h, mi, s, 0}, Berlin()).value();
}

// Brings an expected time to the whole seconds ParseExpiry returns. The cast drops nothing here,
// since the times passed in come from At without a fraction.
ExpiryInstant Seconds(clock::Instant t) {
  return std::chrono::time_point_cast<std::chrono::seconds>(t);
}

// The near misses show where each format ends. "2027-05-3" is too short for a two-digit day and so
// falls back to day 28, while "2027/5/31" has no such fallback, because the slashed form must be
// exactly ten characters. "2027-02-30" matches the first format and is refused for not existing.
TEST(Expiry, ParseExpiryFormats) {
  struct Case {
    const char* text;
    int y, m, d;  // y == 0: unreadable
  } cases[] = {
      {"2027-05", 2027, 5, 28},
      {"2027-05-31T23:30:00+02:00", 2027, 5, 31},
      {"05.2027", 2027, 5, 28},
      {"5/2027", 2027, 5, 28},
      {"2027/05/31", 2027, 5, 31},
      {"2027-05-3", 2027, 5, 28},
      {"2027-02-28", 2027, 2, 28},
      {"2028-02-29", 2028, 2, 29},
      {"2027/5/31", 0, 0, 0},
      {"31.05.2027", 0, 0, 0},
      {" 2027-05", 0, 0, 0},
      {"2027-13", 0, 0, 0},
      {"2027-02-30", 0, 0, 0},
      {"2027-02-29", 0, 0, 0},
      {"13/2027", 0, 0, 0},
      {"0/2027", 0, 0, 0},
      {"05.2027 ", 0, 0, 0},
      {"2027/02/30", 0, 0, 0},
      {"", 0, 0, 0},
      {"unbekannt", 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::optional<ExpiryInstant> got = ParseExpiry(c.text, Berlin());
    // Year 0 marks refusal here, although the parser accepts it as a year; that is why "0000-01"
    // is tested separately.
    if (c.y == 0) {
      EXPECT_FALSE(got.has_value());
      continue;
    }
    // ASSERT ends the test on failure, because the next line dereferences the optional.
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, Seconds(At(c.y, c.m, c.d)));
  }
}

TEST(Expiry, MissingZoneIsAProgrammingError) {
  // The zone is checked before the text is looked at, so a null zone throws even for an empty
  // text.
  EXPECT_THROW(ParseExpiry("2027-05", nullptr), errs::Panic);
}

TEST(Expiry, FarYearsAreRepresentable) {
  EXPECT_TRUE(ParseExpiry("9999-12-31", Berlin()).has_value());
  EXPECT_TRUE(ParseExpiry("0000-01", Berlin()).has_value());
  // An unreadable text takes the start of 31 December 9999, so a lot expiring the day before still
  // sorts ahead of it.
  EXPECT_LT(*ParseExpiry("9999-12-30", Berlin()), FillingExpiryAt("??", Berlin()));
}

// Days are floored periods of 24 hours. From 30 May 10:00 to midnight are 14 hours, hence 0 days
// and still soon; one second past midnight gives -1 second, which floors to -1 and means expired.
// From 28 to 29 March 2027, midnight to midnight, only 23 hours pass, hence 0 instead of 1.
TEST(Expiry, ExpiryOfAroundTheDay) {
  struct Case {
    const char* name;
    const char* text;
    clock::Instant now;
    int window;
    ExpiryState state;
    std::int64_t days;
  } cases[] = {
      {"day before, morning", "2027-05-31", At(2027, 5, 30, 10), 0, ExpiryState::kSoon, 0},
      {"day before, last second", "2027-05-31", At(2027, 5, 30, 23, 59, 59), 30, ExpiryState::kSoon,
       0},
      {"expiry day begun", "2027-05-31", At(2027, 5, 31, 0, 0, 1), 30, ExpiryState::kExpired, -1},
      {"expiry midnight exactly", "2027-05-31", At(2027, 5, 31), 30, ExpiryState::kSoon, 0},
      {"negative window is zero", "2027-05-31", At(2027, 5, 29, 12), -5, ExpiryState::kOk, 1},
      {"window includes its last day", "2027-05-31", At(2027, 5, 1), 30, ExpiryState::kSoon, 30},
      {"beyond the window", "2027-05-31", At(2027, 4, 30), 30, ExpiryState::kOk, 31},
      // The expiry day follows the spring change (28 March 2027): the night
      // before is an hour short, so fewer whole 24-hour periods remain than
      // calendar days.
      {"after spring change, two days before", "2027-03-29", At(2027, 3, 27, 0, 30), 1,
       ExpiryState::kSoon, 1},
      {"after spring change, day before midnight", "2027-03-29", At(2027, 3, 28), 0,
       ExpiryState::kSoon, 0},
      {"after spring change, begun", "2027-03-29", At(2027, 3, 29, 0, 0, 1), 0,
       ExpiryState::kExpired, -1},
      // After the autumn change the night is an hour long.
      {"after autumn change", "2027-11-01", At(2027, 10, 30, 23, 30), 0, ExpiryState::kOk, 1},
      {"unreadable", "bald", At(2027, 1, 1), 30, ExpiryState::kUnknown, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Expiry got = ExpiryOf(c.text, c.now, c.window, Berlin());
    EXPECT_EQ(got.state, c.state);
    EXPECT_EQ(got.days_left, c.days);
    EXPECT_EQ(got.Known(), c.state != ExpiryState::kUnknown);
    if (!got.Known()) {
      // An unreadable text yields a default Expiry, so the instant stays at the epoch and must not
      // be taken for a date.
      EXPECT_EQ(got.at, ExpiryInstant{});
    }
  }
  // Sub-second presents round down the remaining time, never up.
  const clock::Instant just_before = At(2027, 5, 31) - std::chrono::nanoseconds(1);
  // The present is rounded up to the second: one nanosecond before midnight becomes midnight
  // itself and leaves 0 days, one nanosecond after becomes 00:00:01 and leaves -1.
  EXPECT_EQ(ExpiryOf("2027-05-31", just_before, 0, Berlin()).days_left, 0);
  EXPECT_EQ(
      ExpiryOf("2027-05-31", At(2027, 5, 31) + std::chrono::nanoseconds(1), 0, Berlin()).days_left,
      -1);
}

// Sets just what sorting and filling read: the expiry text, the two amounts behind Left(), and the
// charge to recognise the lot by.
Batch Lot(std::string charge, std::string expiry, std::int64_t initial, std::int64_t sold) {
  Batch b;
  b.charge = std::move(charge);
  b.expiry = std::move(expiry);
  b.initial_grams = Grams(initial);
  b.sold_grams = Grams(sold);
  return b;
}

TEST(Expiry, FEFOOrderAndFillingLot) {
  std::vector<Batch> lots = {Lot("a", "2027-06", 1, 0), Lot("b", "unbekannt", 1, 0),
                             Lot("c", "2027-05-31", 1, 0), Lot("d", "2027-05", 1, 0),
                             Lot("e", "", 1, 0)};
  SortBatchesFEFO(lots, Berlin());
  std::vector<std::string> order;
  for (const Batch& b : lots) order.push_back(b.charge);
  // "2027-05" counts as 28 May and so precedes 31 May. Lots b and e are both unreadable, share the
  // same key and keep their input order, which needs the stable sort.
  EXPECT_EQ(order, (std::vector<std::string>{"d", "c", "a", "b", "e"}));

  const std::vector<Batch> used = {Lot("late", "2027-07", 5000, 0),
                                   Lot("used", "2027-05", 3000, 3000),
                                   Lot("oversold", "2027-04", 1000, 1200)};
  // The oversold lot comes first by date with 1000 - 1200 = -200 left, then the used one with 0;
  // both are passed over because a lot must have more than zero.
  EXPECT_EQ(FillingLot(used, Berlin())->charge, "late");
  const std::vector<Batch> empty = {Lot("used", "2027-05", 3000, 3000)};
  EXPECT_FALSE(FillingLot(empty, Berlin()).has_value());
}

// PZN "111" belongs to two products and "333" to an extract. Both end the search at the PZN, even
// though the name given would match uniquely; just a blank or unknown PZN moves on to the name.
TEST(Expiry, ResolveFillingProduct) {
  const Catalog c = NewCatalog({fixtures::CatalogItem("1", "Amnesia Haze", "111", Kind::kFlower),
                                fixtures::CatalogItem("2", "Kush", "111", Kind::kFlower),
                                fixtures::CatalogItem("3", "CBD Öl", "333", Kind::kExtract),
                                fixtures::CatalogItem("4", "Gorilla Glue", "", Kind::kFlower)})
                        .value();
  struct Case {
    const char* name;
    const char* pzn;
    const char* product;
    const char* id;
    MatchOutcome outcome;
  } cases[] = {
      {"shared pzn is ambiguous despite a unique name", "111", "Gorilla Glue", "",
       MatchOutcome::kAmbiguous},
      {"extract by pzn", "333", "Gorilla Glue", "", MatchOutcome::kNone},
      {"extract by name", " ", "cbd öl", "", MatchOutcome::kNone},
      {"unknown pzn falls back to the name", "999", "gorilla glue", "4", MatchOutcome::kUnique},
      {"blank pzn", "  ", "Amnesia Haze", "1", MatchOutcome::kUnique},
  };
  for (const Case& cs : cases) {
    SCOPED_TRACE(cs.name);
    const CatalogLookup got = ResolveFillingProduct(c, cs.pzn, cs.product);
    EXPECT_EQ(got.outcome, cs.outcome);
    // Without a unique match the product must stay empty, so the expected id is "" for both none
    // and ambiguous.
    EXPECT_EQ(got.product.id, cs.id);
  }
}

}  // namespace
}  // namespace kalvento::domain::inventory
