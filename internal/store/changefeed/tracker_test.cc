/*
 * Drives a change tracker through publish, watch and poll, with a clock the tests move by hand and
 * a fixed epoch. A poll hands in a cursor and gets back a new cursor, a reset flag and the topics
 * changed since the old one. The tests therefore take a cursor first, then cause a change, then
 * poll with the cursor they kept. Some cursors are forged from their parts to reach states that
 * ordinary polling would not produce.
 */
#include "internal/store/changefeed/tracker.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "internal/platform/encoding/base64.h"
#include "internal/store/errors.h"

namespace kalvento::store::changefeed {
namespace {

using std::chrono::minutes;
using std::chrono::nanoseconds;
using ChangedList = std::vector<std::string>;

// Fixed, so that the tests can forge cursors this tracker accepts as its own; its 26 letters match
// the length and alphabet that New() gives a random epoch.
constexpr const char* kEpoch = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";

class TrackerTest : public ::testing::Test {
 protected:
  // The snapshot of a read, failing the test on a fault.
  Snapshot Poll(const tenant::ID& tenant, const std::string& cursor, bool admin = false) {
    auto read = admin ? tracker_.ReadAdministrative(bg_, tenant, cursor)
                      : tracker_.Read(bg_, tenant, cursor);
    EXPECT_TRUE(read) << read.error().Message();
    // EXPECT_TRUE does not end the test, so a default snapshot stands in where a failed result has
    // no value to dereference.
    return read ? *read : Snapshot{};
  }
  // A cursor that has seen everything so far.
  std::string Current(const tenant::ID& tenant, bool admin = false) {
    // The empty cursor makes this a first poll; its reset is ignored. The read also counts as a
    // lookup of the tenant, which the eviction test depends on.
    return Poll(tenant, "", admin).cursor;
  }

  const ctx::Context bg_ = ctx::Background();
  const tenant::ID nord_ = tenant::MustParse("nord");
  const tenant::ID sued_ = tenant::MustParse("sued");
  // The tracker's clock function reads this member through this, so adding to now_ moves time for
  // the next call. It is declared before tracker_ and so is initialised first.
  clock::Instant now_ = clock::Instant(std::chrono::sys_days(std::chrono::year(2026) / 3 / 2));
  Tracker tracker_{[this] { return now_; }, kEpoch};
};

TEST_F(TrackerTest, TheFirstPollResetsAndTheNextListsWhatChanged) {
  const Snapshot first = Poll(nord_, "");
  EXPECT_TRUE(first.reset);
  EXPECT_TRUE(first.changed.empty());
  EXPECT_EQ(Poll(nord_, first.cursor), (Snapshot{first.cursor, false, {}}));

  // orders takes revision 1, staff 2 and the repeated orders 3, which is why the cursor ends in 3.
  // The list still names orders once, and in name order: by latest revision staff would come
  // first.
  tracker_.Publish(nord_, {"orders", "no-such-topic", "staff", "orders"});
  const Snapshot next = Poll(nord_, first.cursor);
  EXPECT_FALSE(next.reset);
  EXPECT_EQ(next.changed, (ChangedList{"orders", "staff"}));
  EXPECT_EQ(Poll(nord_, next.cursor).changed, ChangedList{});

  // The cursor is the epoch, the generation, the revision and the kind.
  auto text = encoding::kRawURLBase64.DecodeStrict(next.cursor);
  ASSERT_TRUE(text);
  EXPECT_TRUE(text->starts_with(std::string(kEpoch) + ":")) << *text;
  EXPECT_TRUE(text->ends_with(":3:false")) << *text;  // the unknown name took no revision

  // The wire form lists nothing as [], never null.
  EXPECT_EQ(jsonx::Encode(Snapshot{"c", true, {}}).value(),
            R"({"cursor":"c","reset":true,"changed":[]})");
}

TEST_F(TrackerTest, ACursorBetweenTwoChangesSeesOnlyTheLater) {
  tracker_.Publish(nord_, {"orders", "staff"});
  // Publishing gave orders revision 1 and staff revision 2, so a cursor at revision 1 lies between
  // them. nord is the first tenant this tracker meets and has generation 1.
  const std::string after_orders =
      EncodeCursor({.epoch = kEpoch, .generation = 1, .revision = 1, .administrative = false});
  EXPECT_EQ(Poll(nord_, after_orders), (Snapshot{Current(nord_), false, {"staff"}}));
}

TEST_F(TrackerTest, ForeignAndOutdatedCursorsReset) {
  const std::string valid = Current(nord_);
  const std::string admin = Current(nord_, true);
  // Shares the clock and differs only in its epoch, so its cursors can be told apart by nothing
  // else.
  Tracker other([this] { return now_; }, "ZYXWVUTSRQPONMLKJIHGFEDCBA");
  ASSERT_TRUE(other.Read(bg_, nord_, ""));
  struct Case {
    const char* name;
    std::string cursor;
    bool admin;
  };
  // nord stands at generation 1 and revision 0 here, so generation 7 and revision 9 are both
  // foreign. The last case pads the valid 48-character cursor with 209 letters to 257.
  const Case cases[] = {
      {"another process", other.Read(bg_, nord_, "")->cursor, false},
      {"ordinary cursor, administrative read", valid, true},
      {"administrative cursor, ordinary read", admin, false},
      {"another generation",
       EncodeCursor({.epoch = kEpoch, .generation = 7, .revision = 0, .administrative = false}),
       false},
      {"revision ahead",
       EncodeCursor({.epoch = kEpoch, .generation = 1, .revision = 9, .administrative = false}),
       false},
      {"generation with a leading zero",
       encoding::kRawURLBase64.Encode(std::string(kEpoch) + ":01:0:false"), false},
      {"five parts", encoding::kRawURLBase64.Encode(std::string(kEpoch) + ":1:0:false:x"), false},
      {"negative revision", encoding::kRawURLBase64.Encode(std::string(kEpoch) + ":1:-1:false"),
       false},
      {"not base64", "!!!", false},
      {"too long", valid + std::string(257 - valid.size(), 'A'), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Poll also fails the test on an error, so a malformed cursor has to be answered with a reset
    // rather than a fault.
    const Snapshot s = Poll(nord_, c.cursor, c.admin);
    EXPECT_TRUE(s.reset);
    EXPECT_TRUE(s.changed.empty());
  }
  // The refused cursors have changed nothing: the valid one is still accepted.
  EXPECT_FALSE(Poll(nord_, valid).reset);
}

TEST_F(TrackerTest, AdministrativeTopicsStayOutOfTheOrdinaryRead) {
  const std::string ordinary = Current(nord_);
  const std::string admin = Current(nord_, true);
  tracker_.Publish(nord_, {"clients", "backups"});
  // The ordinary cursor does not move: the same text comes back.
  EXPECT_EQ(Poll(nord_, ordinary), (Snapshot{ordinary, false, {}}));
  // The topics were published as clients, backups and come back sorted by name.
  EXPECT_EQ(Poll(nord_, admin, true).changed, (ChangedList{"backups", "clients"}));
}

TEST_F(TrackerTest, PlatformChangesReachEveryTenantAndTenantChangesStayHome) {
  const std::string nord = Current(nord_);
  const std::string sued = Current(sued_);
  const std::string platform = Current(tenant::Platform());
  // The three cursors were taken before these two changes, so each poll below reports exactly what
  // reached its reader.
  tracker_.Publish(tenant::Platform(), {"settings"});
  tracker_.Publish(sued_, {"orders"});
  EXPECT_EQ(Poll(nord_, nord).changed, ChangedList{"settings"});
  EXPECT_EQ(Poll(sued_, sued).changed, (ChangedList{"orders", "settings"}));
  EXPECT_EQ(Poll(tenant::Platform(), platform).changed, ChangedList{"settings"});
}

TEST_F(TrackerTest, TheTenantLookedUpLongestAgoGivesWayButNeverThePlatform) {
  const tenant::ID old = tenant::MustParse("old");
  const std::string platform = Current(tenant::Platform());
  const std::string old_cursor = Current(old);
  const std::string nord = Current(nord_);
  // platform, old and nord hold three places, so this loop fills the rest: with a capacity of 256
  // it adds t0 to t252.
  for (std::size_t i = 0; i < Tracker::kCapacity - 3; ++i) {
    tracker_.Publish(tenant::MustParse("t" + std::to_string(i)), {"orders"});
  }
  EXPECT_FALSE(Poll(nord_, nord).reset);  // nord is now the most recent
  // The 257th tenant: "old" gives way, though the platform was looked up
  // before it.
  tracker_.Publish(tenant::MustParse("newcomer"), {"orders"});
  EXPECT_FALSE(Poll(nord_, nord).reset);
  EXPECT_FALSE(Poll(tenant::Platform(), platform).reset);
  // old is read last, because looking it up takes a place again and could push out another tenant.
  EXPECT_TRUE(Poll(old, old_cursor).reset);
}

TEST_F(TrackerTest, WatchKeepsTheEarlierDeadlineAndReportsAtTheFirstReadAfterIt) {
  tracker_.Watch(nord_, "locks", now_);  // not later than now: nothing
  tracker_.Watch(nord_, "no-such-topic", now_ + minutes(1));
  // Taken after the two ignored watches. Had the unknown topic been accepted, its one-minute
  // deadline would show in the poll just before the two-minute mark.
  const std::string start = Current(nord_);
  tracker_.Watch(nord_, "locks", now_ + minutes(5));
  // Replaces the five-minute deadline because it is earlier; the seven-minute one that follows
  // leaves it in place.
  tracker_.Watch(nord_, "locks", now_ + minutes(2));
  tracker_.Watch(nord_, "locks", now_ + minutes(7));

  // One nanosecond short of the deadline nothing is reported; at the exact instant it counts as
  // passed.
  now_ += minutes(2) - nanoseconds(1);
  EXPECT_EQ(Poll(nord_, start), (Snapshot{start, false, {}}));
  now_ += nanoseconds(1);
  const Snapshot lapsed = Poll(nord_, start);
  EXPECT_EQ(lapsed.changed, ChangedList{"locks"});
  // Reported once: the later deadlines went with the earlier one.
  now_ += minutes(10);
  // The clock is now twelve minutes past the start, beyond both the five and the seven minute
  // marks.
  EXPECT_EQ(Poll(nord_, lapsed.cursor).changed, ChangedList{});

  // A platform deadline reaches the tenants' reads.
  const std::string before = Current(sued_);
  tracker_.Watch(tenant::Platform(), "settings", now_ + minutes(1));
  now_ += minutes(1);
  EXPECT_EQ(Poll(sued_, before).changed, ChangedList{"settings"});
}

TEST_F(TrackerTest, ReadsFailOnlyForAnEndedContextOrABadTenant) {
  auto [cancelled, cancel] = ctx::WithCancel(bg_);
  cancel();
  auto ended = tracker_.Read(cancelled, nord_, "");
  ASSERT_FALSE(ended);
  EXPECT_EQ(ended.error(), ctx::kCanceled);
  auto bad = tracker_.Read(bg_, tenant::ID(), "");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(errs::Is(bad.error(), store::kErrMissingTenant));
  // Publishing under no tenant is ignored and takes no revision.
  tracker_.Publish(tenant::ID(), {"orders"});
  tracker_.Watch(tenant::ID(), "orders", now_ + minutes(1));
  auto text = encoding::kRawURLBase64.DecodeStrict(Current(nord_));
  // nord's revision is still 0, so the publish without a tenant was not booked here either.
  EXPECT_TRUE(text->ends_with(":0:false")) << *text;
}

TEST(TrackerNewTest, EpochsAreRandomBase32) {
  auto a = New();
  auto b = New();
  // 26 base32 characters of 5 bits each have room for 128 random bits.
  EXPECT_EQ(a->epoch().size(), 26u);
  EXPECT_EQ(a->epoch().find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ234567"), std::string::npos);
  EXPECT_NE(a->epoch(), b->epoch());
  EXPECT_THROW(Tracker({}, "short"), errs::Panic);
}

}  // namespace
}  // namespace kalvento::store::changefeed
