/*
 * Drives the ring through Record and Entries alone and checks capacity, order, clamping, tenant
 * validation, redaction and concurrent use. The clock is injected, so times are exact and readings
 * can be counted. Paths carry the running number of the fault, which lets a test tell from a path
 * which records were kept.
 */
#include "internal/domain/monitoring/error_ring.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace kalvento::domain::monitoring {
namespace {

using std::chrono::seconds;

// A clock that moves one second per reading.
clock::NowFunc Ticking() {
  // The state lives inside the closure, so each ring gets its own clock; the first reading is one
  // second after the default instant.
  return [t = clock::Instant{}]() mutable { return t += seconds(1); };
}

Fault PathFault(int i) {
  return Fault{.method = "get", .path = "/p/" + std::to_string(i), .code = "", .message = ""};
}

TEST(ErrorRingTest, KeepsTheNewestHundredPerPharmacy) {
  ErrorRing ring(Ticking());
  const tenant::ID north = tenant::MustParse("apotheke-nord");
  const tenant::ID south = tenant::MustParse("apotheke-sued");
  ring.Record(south, PathFault(-1));
  // 101 records for 100 places: /p/0 drops out, leaving /p/100 at the front and /p/1 at the back.
  for (int i = 0; i < 101; ++i) ring.Record(north, PathFault(i));

  const std::vector<Entry> entries = ring.Entries(north, 100);
  ASSERT_EQ(entries.size(), 100u);
  EXPECT_EQ(entries.front().path, "/p/100");
  EXPECT_EQ(entries.back().path, "/p/1");
  // The south record took reading 1 and north's i = 0 took reading 2, so i = 100 took reading 102.
  EXPECT_EQ(entries.front().at, clock::Instant{} + seconds(102));
  EXPECT_GT(entries.front().at, entries.back().at);

  const std::vector<Entry> other = ring.Entries(south, 100);
  ASSERT_EQ(other.size(), 1u);
  EXPECT_EQ(other[0].path, "/p/-1");
}

TEST(ErrorRingTest, ClampsTheCount) {
  ErrorRing ring(Ticking());
  const tenant::ID pharmacy = tenant::MustParse("apotheke");
  // A valid tenant with nothing recorded yet gives an empty list, although the count is clamped to
  // at least 1.
  EXPECT_TRUE(ring.Entries(pharmacy, 10).empty());
  // Of 150 records /p/50 to /p/149 remain, so the front is /p/149 whatever the count.
  for (int i = 0; i < 150; ++i) ring.Record(pharmacy, PathFault(i));

  struct Case {
    const char* name;
    int count;
    std::size_t want;
  } cases[] = {{"zero gives the newest", 0, 1},
               {"negative gives the newest", -3, 1},
               {"within range", 7, 7},
               {"above capacity", 500, 100}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<Entry> entries = ring.Entries(pharmacy, c.count);
    ASSERT_EQ(entries.size(), c.want);
    EXPECT_EQ(entries.front().path, "/p/149");
  }

  ErrorRing few(Ticking());
  few.Record(pharmacy, PathFault(0));
  few.Record(pharmacy, PathFault(1));
  EXPECT_EQ(few.Entries(pharmacy, 50).size(), 2u);
}

TEST(ErrorRingTest, InvalidTenantRecordsAndListsNothing) {
  int readings = 0;
  ErrorRing ring([&readings] {
    ++readings;
    return clock::Instant{};
  });
  ring.Record(tenant::ID{}, PathFault(1));
  // No reading shows that the tenant is checked before the clock is asked.
  EXPECT_EQ(readings, 0);
  EXPECT_TRUE(ring.Entries(tenant::ID{}, 10).empty());
}

TEST(ErrorRingTest, StoresRedactedFieldsAndNeverTheMessage) {
  ErrorRing ring(Ticking());
  const tenant::ID pharmacy = tenant::MustParse("apotheke");
  ring.Record(pharmacy, Fault{.method = " post ",
                              .path = "https://host/api/v1/orders?patient=Erika#x",
                              .code = "order.source_mismatch",
                              .message = "Erika Mustermann has no prescription"});
  ring.Record(pharmacy, Fault{.method = "GET",
                              .path = "/api/v1/x",
                              .code = "Not.A.Code",
                              .message = "Erika Mustermann"});
  ring.Record(pharmacy, Fault{.method = "GET", .path = "/api/v1/y", .code = "", .message = ""});

  // Newest first: index 2 is the first fault recorded above, index 0 the last.
  const std::vector<Entry> entries = ring.Entries(pharmacy, 3);
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[2].method, "POST");
  EXPECT_EQ(entries[2].path, "/api/v1/orders");
  EXPECT_EQ(entries[2].error, "Error (order.source_mismatch)");
  // Capitals fail IsCode, so the whole code is dropped and not just the offending letters.
  EXPECT_EQ(entries[1].error, "Error");
  EXPECT_EQ(entries[0].error, "Error");
  for (const Entry& e : entries) {
    for (const std::string& field : {e.method, e.path, e.error}) {
      EXPECT_EQ(field.find("Erika"), std::string::npos) << field;
    }
  }
}

TEST(ErrorRingTest, RecordsFromManyThreads) {
  // The clock keeps no state because Record calls it outside the ring's lock; Ticking's counter
  // would be a data race here.
  ErrorRing ring([] { return clock::Instant{}; });
  const tenant::ID a = tenant::MustParse("a");
  const tenant::ID b = tenant::MustParse("b");
  {
    // The jthreads join when this block ends, so the counts below are read after the last write.
    std::vector<std::jthread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&ring, &a, &b, t] {
        for (int i = 0; i < 200; ++i) {
          // Threads 0 and 2 write a while 1 and 3 write b, 400 records for each, and each thread
          // reads the tenant it does not write.
          ring.Record(t % 2 == 0 ? a : b, PathFault(i));
          ring.Entries(t % 2 == 0 ? b : a, 100);
        }
      });
    }
  }
  EXPECT_EQ(ring.Entries(a, 100).size(), 100u);
  EXPECT_EQ(ring.Entries(b, 100).size(), 100u);
}

}  // namespace
}  // namespace kalvento::domain::monitoring
