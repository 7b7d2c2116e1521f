/*
 * Pins which documents retention gives up, without a store: the bound looked up for a collection,
 * the ids a bound selects from a list of records, and the defaults filled into a label policy.
 * Ages are measured back from one fixed instant, so a limit can be met exactly or passed by a
 * second. The tests are tables whose rows run under SCOPED_TRACE, so a failure names its row.
 */
#include "internal/store/retention/bounds.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/store/retention/retention_test_support.h"

namespace kalvento::store::retention {
namespace {

using std::chrono::hours;
using std::chrono::seconds;

using fixtures::kNow;

// A record last touched `ago` before kNow.
Record Aged(std::string id, std::chrono::nanoseconds ago) {
  // Both instants are equal, so a row built here does not depend on which of the two Prune
  // measures from.
  return {.id = std::move(id), .created_at = kNow - ago, .updated_at = kNow - ago};
}

// An empty Bound and no bound at all differ: settings gets a Bound without limits, while the zero
// collection gets no value. The first loop requires a bound for every registered collection, so
// registering one without deciding its retention fails here.
TEST(BoundsTest, Table) {
  const std::vector<Collection> all = Collections();
  for (const Collection& c : all) {
    SCOPED_TRACE(c.String());
    EXPECT_TRUE(For(c).has_value());
  }
  struct Case {
    const char* collection;
    Bound want;
  } cases[] = {
      {"settings", {}},
      {"protocol", {}},
      {"order-intake-approvals", {}},
      {"shipping-labels", {.max_age = Days(180)}},
      {"shipping-operator-log", {.max_age = Days(180)}},
      {"order-locks", {.max_age = hours(1)}},
      {"feature-leases", {.max_age = hours(2)}},
      {"day-rollups", {.max_age = Days(400), .owns = "analytics-day:"}},
      {"prescription-acceptance-audit", {.max_age = Days(30), .max_entries = 200}},
      {"print-log", {.max_entries = 500}},
      {"order-cache", {.max_age = Days(30)}},
      {"office-cache", {.max_age = Days(30)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.collection);
    EXPECT_EQ(For(ParseCollection(c.collection).value()), c.want);
  }
  EXPECT_FALSE(For(Collection()).has_value());
}

// want holds the ids to delete, not those kept, and their order is compared too. With two entries
// allowed, ages of 3, 1, 2 and 4 hours keep 1 and 2 and give up old and oldest. In the prefix row
// other-new is the youngest record; if it counted, it would take the single place and push out
// analytics-day:2.
TEST(BoundsTest, Prune) {
  const Record zero{.id = "zero"};
  const Record updated_later{
      .id = "updated", .created_at = kNow - Days(40), .updated_at = kNow - Days(1)};
  // The mirror image of updated_later. It is kept under a 30 day limit as well, so the later of
  // the two instants counts and not simply updated_at.
  const Record updated_before{
      .id = "backwards", .created_at = kNow - Days(1), .updated_at = kNow - Days(40)};
  struct Case {
    const char* name;
    Bound bound;
    std::vector<Record> records;
    std::vector<std::string> want;
  } cases[] = {
      {"unbounded keeps everything", {}, {Aged("a", Days(9999))}, {}},
      {"age limit is exclusive",
       {.max_age = Days(30)},
       {Aged("exact", Days(30)), Aged("over", Days(30) + seconds(1))},
       {"over"}},
      {"count keeps the newest",
       {.max_entries = 2},
       {Aged("old", hours(3)), Aged("new", hours(1)), Aged("mid", hours(2)),
        Aged("oldest", hours(4))},
       {"old", "oldest"}},
      {"equal ages keep the listing order",
       {.max_entries = 1},
       {Aged("first", hours(1)), Aged("second", hours(1)), Aged("third", hours(1))},
       {"second", "third"}},
      {"both limits, whichever comes first",
       {.max_age = Days(30), .max_entries = 2},
       {Aged("a", Days(1)), Aged("b", Days(2)), Aged("c", Days(3)), Aged("d", Days(31))},
       {"c", "d"}},
      {"outside the prefix: untouched and uncounted",
       {.max_age = Days(400), .max_entries = 1, .owns = "analytics-day:"},
       {Aged("other", Days(9000)), Aged("analytics-day:2", Days(2)),
        Aged("analytics-day:1", Days(500)), Aged("other-new", hours(1))},
       {"analytics-day:1"}},
      {"a zero age instant is kept whatever its age",
       {.max_age = Days(1), .max_entries = 5},
       {zero, Aged("fresh", hours(1))},
       {}},
      {"older than a duration counts: pruned, not wrapped into the future",
       {.max_age = Days(30)},
       {Record{.id = "first instant",
               .created_at = clock::Instant::min(),
               .updated_at = clock::Instant::min()}},
       {"first instant"}},
      {"update after creation counts from the update",
       {.max_age = Days(30)},
       {updated_later, updated_before},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.bound.Prune(c.records, kNow), c.want);
  }
}

// Defaults are filled in before the marker is compared with the payload: with a marker of 2 days
// and no payload, the payload first becomes 7 days and then lifts the marker to 7. Absent and
// negative durations both take the default.
TEST(BoundsTest, LabelPolicyNormalised) {
  struct Case {
    const char* name;
    LabelPolicy in;
    LabelPolicy want;
  } cases[] = {
      {"defaults", {}, {.payload = Days(7), .marker = Days(180)}},
      {"negative",
       {.payload = -hours(1), .marker = -hours(1)},
       {.payload = Days(7), .marker = Days(180)}},
      {"marker raised to payload",
       {.payload = Days(30), .marker = Days(10)},
       {.payload = Days(30), .marker = Days(30)}},
      {"marker raised to default payload",
       {.marker = Days(2)},
       {.payload = Days(7), .marker = Days(7)}},
      {"kept", {.payload = Days(3), .marker = Days(90)}, {.payload = Days(3), .marker = Days(90)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.in.Normalised(), c.want);
  }
}

}  // namespace
}  // namespace kalvento::store::retention
