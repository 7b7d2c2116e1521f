/*
 * Checks the name rules without a store, then runs OperatorLog against the operator store of the
 * shipping fixture, so merging, ageing, capacity and version conflicts are tried together. The
 * Record and Rows helpers report a fault as a test failure, so a false from a passing Record means
 * a refused name or a full list. The concurrent test calls the log directly, because a conflict is
 * an allowed answer there.
 */
#include "internal/domain/shipping/operator_log.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "internal/domain/shipping/error.h"
#include "internal/domain/shipping/shipping_test_support.h"

namespace kalvento::domain::shipping {
namespace {

using std::chrono::hours;

TEST(OperatorNames, Normalize) {
  struct Case {
    const char* name;
    std::string text;
    bool ok;
  };
  std::string eighty;
  // Each "ä" takes two bytes, so this name is 160 bytes long and still passes: the limit counts
  // code points.
  for (int i = 0; i < 80; ++i) eighty += "ä";
  const Case cases[] = {
      {"trimmed", "  Anna Schmidt ", true},
      {"80 code points", eighty, true},
      {"81 code points", eighty + "a", false},
      {"tab", "Anna\tSchmidt", false},
      {"zero-width joiner", "Anna\u200dSchmidt", false},
      {"line separator", "Anna\u2028B", false},
      {"replacement character", "Anna\uFFFD", false},
      {"invalid byte", "Anna\xff", false},
      {"blank", " \t ", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(NormalizeOperatorName(c.text).has_value(), c.ok);
  }
  // Inner blanks are kept in the stored form; only the comparison of two names overlooks them, as
  // the next check shows.
  EXPECT_EQ(NormalizeOperatorName("  Anna  Schmidt ").value(), "Anna  Schmidt");
  EXPECT_TRUE(SameOperatorName("Jürgen Weiß", "jurgen  WEISS"));
  // "ü" folds to "u" and not to "ue", so these stay two people.
  EXPECT_FALSE(SameOperatorName("Jürgen", "Juergen"));
}

class OperatorLogTest : public fixtures::ShippingStoreTest {
 protected:
  void SetUp() override {
    ShippingStoreTest::SetUp();
    // A skip or fatal failure leaves only the base SetUp, so this one has to ask before it uses
    // the store.
    if (IsSkipped() || HasFatalFailure()) return;
    repo_ = repository::shipping::NewOperators(*st_);
    log_ = std::make_unique<OperatorLog>(repo_);
  }
  bool Record(std::string_view name, clock::Instant at,
              std::chrono::nanoseconds window = kDefaultOperatorWindow) {
    auto r = log_->Record(ctx_, pharmacy_, name, at, window);
    EXPECT_TRUE(r) << r.error().Message();
    return r && *r;
  }
  std::vector<OperatorRow> Rows() {
    auto rows = log_->All(ctx_, pharmacy_, true);
    EXPECT_TRUE(rows) << rows.error().Message();
    return rows ? *rows : std::vector<OperatorRow>{};
  }

  std::shared_ptr<repository::shipping::OperatorLogStore> repo_;
  std::unique_ptr<OperatorLog> log_;
};

TEST_F(OperatorLogTest, MergesSortsAndAges) {
  auto forbidden = log_->All(ctx_, pharmacy_, false);
  EXPECT_TRUE(!forbidden && HasCode(forbidden.error(), "authz.forbidden"));
  EXPECT_TRUE(Rows().empty());

  const clock::Instant t = fixtures::kT0;
  EXPECT_TRUE(Record("Jürgen Weiß", t));
  EXPECT_TRUE(Record("jurgen weiss", t + hours(2)));
  EXPECT_TRUE(Record("JÜRGEN WEISS", t + hours(1)));  // earlier: the later time stays
  EXPECT_TRUE(Record("Berta", t));
  EXPECT_TRUE(Record("anton", t));
  // The tab trims to nothing, so the name is refused and adds no fourth row.
  EXPECT_FALSE(Record("\t", t));
  const auto rows = Rows();
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0], (OperatorRow{.name = "Jürgen Weiß", .shipments = 3, .last_at = t + hours(2)}));
  // Both have one shipment, so the folded name decides. A plain byte comparison would put the
  // capital "B" first.
  EXPECT_EQ(rows[1].name, "anton");
  EXPECT_EQ(rows[2].name, "Berta");
}

TEST_F(OperatorLogTest, FiftyNames) {
  const clock::Instant t = fixtures::kT0;
  std::vector<OperatorRow> full;
  for (int i = 0; i < 50; ++i) {
    // Row 7 is 181 days old, one day past the default window of 180; the others are one day old.
    full.push_back({.name = "op " + std::to_string(i),
                    .shipments = 1,
                    .last_at = i == 7 ? t - std::chrono::days(181) : t - std::chrono::days(1)});
  }
  // Version 0 expects that the tenant has no list yet.
  ASSERT_TRUE(repo_->Save(ctx_, pharmacy_, full, 0));
  // The aged row drops out and makes room.
  EXPECT_TRUE(Record("Neu", t));
  auto rows = Rows();
  // 50 rows less the aged one plus "Neu" make 50 again.
  EXPECT_EQ(rows.size(), 50u);
  EXPECT_TRUE(std::none_of(rows.begin(), rows.end(),
                           [](const OperatorRow& r) { return r.name == "op 7"; }));
  // With 50 current rows a new name is refused and nothing changes; a known
  // name still counts.
  const auto before = repo_->Operators(ctx_, pharmacy_).value();
  EXPECT_FALSE(Record("Noch einer", t));
  // The same version shows that the refusal wrote nothing at all.
  EXPECT_EQ(repo_->Operators(ctx_, pharmacy_).value().version, before.version);
  EXPECT_TRUE(Record("op 3", t));
  // Two shipments against one for each other row put it first.
  EXPECT_EQ(Rows()[0].name, "op 3");
}

// Six threads with five calls each make 30 calls. A call may run out of attempts and report a
// conflict, so the test does not expect 30 shipments; it expects the stored sum to equal the calls
// that answered true.
TEST_F(OperatorLogTest, ConcurrentRecordsLoseNoCount) {
  constexpr int kThreads = 6;
  constexpr int kEach = 5;
  std::atomic<int> recorded = 0;
  std::atomic<int> conflicts = 0;
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      for (int n = 0; n < kEach; ++n) {
        // Threads with the same name compete for one row, and the two names compete for the one
        // list.
        auto r = log_->Record(ctx_, pharmacy_, i % 2 == 0 ? "Anna" : "Bert", fixtures::kT0,
                              kDefaultOperatorWindow);
        if (r && *r) {
          ++recorded;
        } else if (!r && HasCode(r.error(), "resource.conflict")) {
          ++conflicts;
        } else {
          ADD_FAILURE() << (r ? "not recorded" : r.error().Message());
        }
      }
    });
  }
  // Both counters and the list are read only after every thread has ended.
  for (auto& t : threads) t.join();
  std::int64_t counted = 0;
  for (const OperatorRow& row : Rows()) counted += row.shipments;
  EXPECT_EQ(counted, recorded.load());
  EXPECT_EQ(recorded + conflicts, kThreads * kEach);
  EXPECT_GT(recorded, 0);
}

}  // namespace
}  // namespace kalvento::domain::shipping
