/*
 * Runs the retention sweep against the layered test store and judges it mainly by the captured log
 * messages and their order. The cases cover a pharmacy that fails, label periods that cannot be
 * read, and a pharmacy list that cannot be read.
 */
#include "internal/services/sweeps/retention.h"

#include <gtest/gtest.h>

#include "app/apptest/test_support.h"
#include "internal/services/sweeps/sweeps_test_support.h"

namespace kalvento::sweeps {
namespace {

const tenant::ID kNordPharmacy = tenant::MustParse("nord");

using testing::MessagesOf;

class RetentionSweepTest : public testing::RetentionStoreTest {
 protected:
  RetentionSweepDeps Deps(std::vector<tenant::ID> pharmacies) {
    return SweepDeps(std::move(pharmacies));
  }
};

TEST_F(RetentionSweepTest, AFailingPharmacyIsLoggedAndTheNextIsSwept) {
  // The zero scope is refused by the store: the first sweep fails.
  SweepFunc pass = SweepEveryPharmacy(Deps({tenant::ID(), kNordPharmacy}));
  ASSERT_TRUE(pass(ctx_));
  // Deps leaves label_retention unset, so neither a compaction message nor a fallback warning may
  // appear between these two.
  EXPECT_EQ(MessagesOf(*capture_),
            (std::vector<std::string>{"retention: a pharmacy could not be swept whole",
                                      "retention: swept"}));
  EXPECT_NE(capture_->Lines()[1].find("pharmacy=nord"), std::string::npos) << capture_->Lines()[1];
}

TEST_F(RetentionSweepTest, UnreadableLabelPeriodsFallBackAndLabelsAreStillCompacted) {
  RetentionSweepDeps deps = Deps({kNordPharmacy});
  // Setting a source turns compaction on even though each read of it fails.
  deps.label_retention = [](const ctx::Context&,
                            const tenant::ID&) -> errs::Result<domain::shipping::RetentionPolicy> {
    return errs::Fail(errs::New("settings unreadable"));
  };
  ASSERT_TRUE(SweepEveryPharmacy(deps)(ctx_));
  // One fallback warning is expected, not two, since the compaction and the store sweep share a
  // single read of the periods.
  EXPECT_EQ(MessagesOf(*capture_),
            (std::vector<std::string>{
                "retention: the label periods could not be read; taking the shipped policy",
                "retention: carrier labels swept", "retention: swept"}));
}

TEST_F(RetentionSweepTest, PharmacyListFailureFailsThePass) {
  RetentionSweepDeps deps = Deps({});
  deps.pharmacies = app::apptest::UnreadablePharmacies("who are we");
  EXPECT_EQ(SweepEveryPharmacy(deps)(ctx_).error().Message(), "who are we");
}

}  // namespace
}  // namespace kalvento::sweeps
