// What a write of this process keeps of itself: its value stays through its
// own announcement and goes with another process's, whatever the order in
// which the announcements and the keeping come.

#include "internal/repository/readcache/cache.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace kalvento::repository::readcache {
namespace {

constexpr std::string_view kShelf = "office-cache";

// The steps between a write's start and what a read finds afterwards.
enum class Step { kOwnWriteCommits, kOwnWriteFails, kKeep, kAnnounced, kUntrust, kTrust };

TEST(CacheOwnWriteTest, AWrittenValueStaysThroughItsOwnAnnouncementOnly) {
  struct Case {
    const char* name;
    std::vector<Step> steps;
    bool held;  // whether a read finds the kept value afterwards
  };
  using enum Step;
  const Case cases[] = {
      {"its announcement after the keeping", {kOwnWriteCommits, kKeep, kAnnounced}, true},
      {"its announcement before the keeping", {kOwnWriteCommits, kAnnounced, kKeep}, true},
      {"another write announced after it",
       {kOwnWriteCommits, kKeep, kAnnounced, kAnnounced},
       false},
      {"another write announced before the keeping",
       {kOwnWriteCommits, kAnnounced, kAnnounced, kKeep},
       false},
      {"a failed write announces nothing of its own", {kOwnWriteFails, kKeep, kAnnounced}, false},
      {"announcements missed meanwhile", {kOwnWriteCommits, kUntrust, kTrust, kKeep}, false},
  };
  const tenant::ID nord = tenant::MustParse("nord");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Cache cache({std::string(kShelf)});
    cache.Trust(true);
    const Cache::OwnWrite write = cache.BeginOwnWrite(nord, kShelf);
    ASSERT_TRUE(write.held);
    for (const Step step : c.steps) {
      switch (step) {
        case kOwnWriteCommits:
        case kOwnWriteFails:
          // The store's own forgetting after the write, then its end.
          cache.Forget(nord, kShelf);
          cache.EndOwnWrite(write, step == kOwnWriteCommits);
          break;
        case kKeep:
          cache.KeepWritten(write, "decoded", std::make_shared<const int>(7));
          break;
        case kAnnounced:
          cache.Announced(nord, kShelf);
          break;
        case kUntrust:
          cache.Trust(false);
          break;
        case kTrust:
          cache.Trust(true);
          break;
      }
    }
    Cache::Ticket ticket;
    const std::shared_ptr<const int> found = cache.FindMade<int>(nord, kShelf, "decoded", ticket);
    EXPECT_EQ(found != nullptr, c.held);
    if (found != nullptr) {
      EXPECT_EQ(*found, 7);
    }
  }
}

TEST(CacheOwnWriteTest, AReadBegunBeforeTheWriteKeepsNothingAndOtherShelvesAreUntouched) {
  const tenant::ID nord = tenant::MustParse("nord");
  const tenant::ID sued = tenant::MustParse("sued");
  Cache cache({std::string(kShelf)});
  cache.Trust(true);
  Cache::Ticket before;
  ASSERT_EQ(cache.FindMade<int>(nord, kShelf, "decoded", before), nullptr);
  const Cache::OwnWrite write = cache.BeginOwnWrite(nord, kShelf);
  cache.Forget(nord, kShelf);
  cache.EndOwnWrite(write, true);
  cache.KeepWritten(write, "decoded", std::make_shared<const int>(2));
  // What the read begun before the write made is of older data.
  cache.KeepMade(nord, kShelf, "decoded", std::make_shared<const int>(1), before);
  Cache::Ticket ticket;
  ASSERT_NE(cache.FindMade<int>(nord, kShelf, "decoded", ticket), nullptr);
  EXPECT_EQ(*cache.FindMade<int>(nord, kShelf, "decoded", ticket), 2);
  // Another pharmacy's announcement is not this write's.
  Cache::Ticket other;
  ASSERT_EQ(cache.FindMade<int>(sued, kShelf, "decoded", other), nullptr);
  cache.KeepMade(sued, kShelf, "decoded", std::make_shared<const int>(3), other);
  ASSERT_NE(cache.FindMade<int>(sued, kShelf, "decoded", other), nullptr);
  cache.Announced(sued, kShelf);
  EXPECT_EQ(cache.FindMade<int>(sued, kShelf, "decoded", other), nullptr);
  cache.Announced(nord, kShelf);
  EXPECT_NE(cache.FindMade<int>(nord, kShelf, "decoded", ticket), nullptr);
  // A write that ends without committing forgets: an announcement of
  // another process taken for its own meanwhile must not leave a copy of
  // what that process replaced.
  const Cache::OwnWrite unwritten = cache.BeginOwnWrite(nord, kShelf);
  cache.Announced(nord, kShelf);
  EXPECT_NE(cache.FindMade<int>(nord, kShelf, "decoded", ticket), nullptr);
  cache.EndOwnWrite(unwritten, false);
  EXPECT_EQ(cache.FindMade<int>(nord, kShelf, "decoded", ticket), nullptr);
  // Untrusted, nothing is held for a write.
  cache.Trust(false);
  EXPECT_FALSE(cache.BeginOwnWrite(nord, kShelf).held);
}

}  // namespace
}  // namespace kalvento::repository::readcache
