/*
 * Builds fixed weighing records, releases and capture requests, and a gtest fixture that opens a
 * journal repository on a layered store. Tests write through repo_, look at the stored rows
 * through Entries() and alter them through Tamper(). The builders are deterministic: the same
 * arguments give the same values, so a test can build a record again and compare it.
 */
#pragma once

// The weighing journal over the store layered as the application layers it,
// on a PostgreSQL schema of the test's own, and records to put into it.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "internal/domain/weighing/error.h"
#include "internal/domain/weighing/record.h"
#include "internal/repository/weighing/codec.h"
#include "internal/repository/weighing/repository.h"
#include "internal/store/storetest/integration/stack_test_support.h"

namespace kalvento::repository::weighing::fixtures {

inline clock::Instant At(std::string_view text) { return clock::ParseRFC3339(text).value(); }

inline const tenant::ID& Nord() {
  static const tenant::ID t = tenant::MustParse("nord");
  return t;
}

// A scale weighing of one 10 g line, 10.050 g measured under 1 %.
inline domain::weighing::Record Weighing(std::string_view order,
                                         clock::Instant at = At("2025-03-07T09:00:00.123456Z"),
                                         std::int64_t measured = 10'050) {
  domain::weighing::Record r;
  r.order = domain::weighing::ParseOrderNumber(order).value();
  r.recorded_at = at;
  r.op = domain::weighing::ParseOperator("Anna Apo").value();
  r.source = domain::weighing::Source::kScale;
  r.customer = {"erika", "Mustermann"};
  r.kind = domain::weighing::Kind::kFlower;
  r.measured = domain::weighing::Mass(measured);
  // The comparison is computed from the same measured value that goes into the record and its
  // item, so the three agree for whatever the caller passes. The default 10'050 against 10'000 is
  // 50 over, a deviation of 0.5 %.
  r.comparison = domain::weighing::CompareMass(
      domain::weighing::Target(domain::weighing::Mass(10'000), true, 1), r.measured,
      domain::weighing::DefaultPercentTolerance());
  r.packmittel = "Dose";
  r.package_count = 1;
  r.product_name = "Blüte A";
  r.items = {domain::weighing::RecordItem{.name = "Blüte A",
                                          .thc = "22%",
                                          .target = domain::weighing::Mass(10'000),
                                          .target_stated = true,
                                          .measured = domain::weighing::Mass(measured),
                                          .measured_set = true,
                                          .batch_number = "CH-1"}};
  return r;
}

// The default signing time falls just under an hour after the default recorded_at of Weighing(),
// so a release follows its weighing when both use their defaults.
inline domain::weighing::Release InternalRelease(clock::Instant at = At("2025-03-07T10:00:00Z")) {
  return domain::weighing::Release{.kind = domain::weighing::ReleaseKind::kInternalRelease,
                                   .algorithm = "HMAC-SHA256",
                                   .value = std::string(64, 'a'),
                                   .signed_by = "Anna Apo",
                                   .signed_at = at};
}

// Each character is repeated to full length, so Capture('a', 'c') keeps the id of Capture() and
// differs only in the digest.
inline domain::weighing::CaptureRequest Capture(char id = 'a', char digest = 'b') {
  return domain::weighing::CaptureRequest{{std::string(32, id), "station-1", "user-1"},
                                          std::string(64, digest)};
}

class WeighingStoreTest : public store::storetest::integration::testing::LayeredStoreTest {
 protected:
  void SetUp() override {
    LayeredStoreTest::SetUp();
    // A skip or fatal failure in the base SetUp() leaves only that function, so it has to be
    // checked here before *st_ is used.
    if (IsSkipped() || HasFatalFailure()) return;
    repo_ = std::make_shared<Repository>(*st_);
  }

  // A failed read marks the test as failed but does not stop it, and yields an empty list. Check
  // the size before indexing into the result.
  std::vector<store::JournalEntry> Entries() {
    auto entries = st_->Journal().Read(ctx_, Nord(), 1, 1000);
    EXPECT_TRUE(entries) << entries.error().Message();
    return entries ? *entries : std::vector<store::JournalEntry>{};
  }

  // Changes stored journal rows as the database owner would, past the
  // append-only trigger.
  void Tamper(const std::string& sql) {
    // The trigger is off only around the given statement, so later writes of the test meet the
    // append-only rule again. The statement is passed on as given, without the schema name being
    // added.
    Admin("ALTER TABLE " + name_ + ".journal DISABLE TRIGGER journal_append_only");
    Admin(sql);
    Admin("ALTER TABLE " + name_ + ".journal ENABLE TRIGGER journal_append_only");
  }

  std::shared_ptr<Repository> repo_;
};

}  // namespace kalvento::repository::weighing::fixtures
