#include "internal/domain/shipping/retention.h"

#include <gtest/gtest.h>

#include "internal/domain/shipping/error.h"
#include "internal/domain/shipping/shipping_test_support.h"

namespace kalvento::domain::shipping {
namespace {

using std::chrono::hours;

constexpr std::string_view kDocument = "%PDF-1.4 label";

Label Full(const std::string& order, clock::Instant created) {
  return Label{.order = order,
               .tracking = "T-" + order,
               .carrier = Carrier::kDHL,
               .level = ServiceLevel::kStandard,
               .pdf = std::string(kDocument),
               .filename = "f.pdf",
               .content_type = "application/pdf",
               .created_at = created};
}

TEST(RetentionDecide, Boundaries) {
  const clock::Instant now = fixtures::kT0;
  const RetentionPolicy defaults = DefaultRetention();
  struct Case {
    const char* name;
    RetentionPolicy policy;
    Label label;
    RetentionAction want;
  };
  Label marker = Full("m", now - Days(30));
  marker = Marker(marker, now);
  Label bare_future{.order = "b", .tracking = "T", .created_at = now + hours(1)};
  const Case cases[] = {
      {"6 days 23 hours", defaults, Full("a", now - Days(7) + hours(1)), RetentionAction::kKeep},
      {"exactly 7 days", defaults, Full("a", now - Days(7)), RetentionAction::kCompact},
      {"exactly 180 days", defaults, Full("a", now - Days(180)), RetentionAction::kDelete},
      {"marker of 30 days", defaults, marker, RetentionAction::kKeep},
      {"no creation time", defaults, Full("a", clock::kZeroInstant), RetentionAction::kCompact},
      {"future with payload", defaults, Full("a", now + hours(1)), RetentionAction::kCompact},
      {"future without payload", defaults, bare_future, RetentionAction::kKeep},
      {"marker shorter than payload",
       {.payload = Days(10), .marker = Days(5)},
       Full("a", now - Days(10)),
       RetentionAction::kDelete},
      {"zero periods are the defaults", {}, Full("a", now - Days(179)), RetentionAction::kCompact},
      // Further back than a duration counts: the age saturates, not wraps.
      {"stored in the year 1700", defaults,
       Full("a", clock::ParseRFC3339("1700-01-01T00:00:00Z").value()), RetentionAction::kDelete},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(String(Decide(c.policy, c.label, now)), String(c.want));
  }
  EXPECT_EQ(defaults.payload, std::chrono::seconds(604800));
  EXPECT_EQ(defaults.marker, std::chrono::seconds(15552000));
}

class SweepTest : public fixtures::ShippingStoreTest {};

TEST_F(SweepTest, CompactsDeletesAndKeepsClaims) {
  const clock::Instant now = fixtures::kT0;
  auto labels = std::make_shared<fixtures::FlakyLabels>(labels_);
  for (const Label& l : {Full("keep", now - Days(1)), Full("compact", now - Days(8)),
                         Full("delete", now - Days(200)), Full("undated", clock::kZeroInstant),
                         Full("stuck", now - Days(9))}) {
    ASSERT_TRUE(labels_->Store(ctx_, pharmacy_, l));
  }
  labels->FailStoreOf("stuck");
  ASSERT_TRUE(recovery_->Claim(ctx_, pharmacy_, "claim", now - Days(400)).value());
  ASSERT_TRUE(recovery_->Retain(ctx_, pharmacy_, Full("receipt-old", now - Days(8))));
  ASSERT_TRUE(recovery_->Retain(ctx_, pharmacy_, Full("receipt-gone", now - Days(181))));
  // A receipt of a lost answer carries nothing but its mark.
  ASSERT_TRUE(recovery_->Retain(ctx_, pharmacy_,
                                Label{.order = "receipt-bare", .created_at = now - Days(400)}));

  auto sweeper = NewSweeper(labels.get(), recovery_.get(), Days(0), Days(0));
  ASSERT_TRUE(sweeper);
  auto report = sweeper->Sweep(ctx_, pharmacy_, now);
  ASSERT_TRUE(report) << report.error().Message();
  EXPECT_EQ(*report, (SweepReport{.kept = 1,
                                  .compacted = 2,
                                  .deleted = 1,
                                  .failed = 1,
                                  .recovery_kept = 1,
                                  .recovery_compacted = 1,
                                  .recovery_deleted = 2,
                                  .recovery_failed = 0}));
  EXPECT_FALSE(Stored("delete").found);
  const Label compacted = Stored("compact").label;
  EXPECT_TRUE(IsMarker(compacted));
  EXPECT_EQ(compacted.tracking, "T-compact");
  const Label undated = Stored("undated").label;
  EXPECT_TRUE(IsMarker(undated));
  EXPECT_EQ(undated.created_at, now);
  EXPECT_TRUE(HasPayload(Stored("stuck").label));

  // A week later the compacted undated label is still kept.
  auto next =
      NewSweeper(labels_.get(), nullptr, Days(7), Days(180))->Sweep(ctx_, pharmacy_, now + Days(7));
  ASSERT_TRUE(next);
  // The label kept a week ago and the one whose rewrite failed are compacted
  // now; the two markers stay.
  EXPECT_EQ(next->compacted, 2);
  EXPECT_EQ(next->kept, 2);
  EXPECT_EQ(next->recovery_kept + next->recovery_compacted + next->recovery_deleted +
                next->recovery_failed,
            0);

  const auto entries = Pending();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].order, "claim");
  EXPECT_EQ(entries[1].order, "receipt-old");
  EXPECT_TRUE(IsMarker(entries[1]) && IsReceipt(entries[1]));
}

TEST_F(SweepTest, Failures) {
  EXPECT_FALSE(NewSweeper(nullptr, recovery_.get(), Days(1), Days(2)));
  auto recovery = std::make_shared<fixtures::FlakyRecovery>(recovery_);
  recovery->FailPending(true);
  auto report = NewSweeper(labels_.get(), recovery.get(), Days(1), Days(2))
                    ->Sweep(ctx_, pharmacy_, fixtures::kT0);
  ASSERT_TRUE(report);
  EXPECT_EQ(report->recovery_failed, 1);
  auto invalid = NewSweeper(labels_.get(), recovery.get(), Days(1), Days(2))
                     ->Sweep(ctx_, tenant::ID(), fixtures::kT0);
  EXPECT_TRUE(!invalid && HasCode(invalid.error(), "internal.error"));
}

}  // namespace
}  // namespace kalvento::domain::shipping
