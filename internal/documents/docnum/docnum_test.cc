/*
 * Pins the printed numbers character by character, first the stamp and the counter alone, then the
 * numbers built from them. The fixed "now" differs in year from the batch and recording dates, so
 * an expected value shows which of the two instants was stamped.
 */
#include "internal/documents/docnum/docnum.h"

#include <gtest/gtest.h>

#include <string>

#include "internal/platform/errs/errs.h"

namespace kalvento::documents::docnum {
namespace {

const date::time_zone* Berlin() { return *clock::LoadZone("Europe/Berlin"); }
clock::Instant At(const char* text) { return *clock::ParseRFC3339(text); }

TEST(DateStampTest, StampsTheDateOfTheZone) {
  // 23:30 UTC is already 00:30 on the 15th in Berlin, so the same instant has two stamps.
  const clock::Instant late = At("2025-03-14T23:30:00Z");
  EXPECT_EQ(DateStamp(late, Berlin()), (std::pair<std::string, bool>{"250315", true}));
  EXPECT_EQ(DateStamp(late, clock::UTC()).first, "250314");
  EXPECT_EQ(DateStamp(At("2005-06-07T12:00:00Z"), Berlin()).first, "050607");
  EXPECT_EQ(DateStamp(clock::kZeroInstant, Berlin()), (std::pair<std::string, bool>{"", false}));
  EXPECT_THROW(errs::Discard(errs::Result<bool>(DateStamp(late, nullptr).second)), errs::Panic);
}

TEST(RunCounterTest, TakesTheDigitsAfterD) {
  struct Case {
    const char* number;
    const char* counter;
  };
  // The digits have to close the number and follow a capital D directly: "D12X" and "d12" fall
  // back to "01", as does a "D" without digits. Of "D123" the last two remain.
  const Case cases[] = {{"L2401-D7", "07"}, {"L2401-D123", "23"}, {"L2401-D03", "03"},
                        {"L2401", "01"},    {"D12X", "01"},       {"", "01"},
                        {"d12", "01"},      {"D", "01"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.number);
    EXPECT_EQ(RunCounter(c.number), c.counter);
  }
}

TEST(NumbersTest, FormTheDocumentNumbers) {
  const clock::Instant now = At("2026-01-02T10:00:00Z");
  const Batch batch{"L2401-D03", At("2025-03-14T09:00:00Z"), false};
  const Batch undated{"L2401-D03", clock::kZeroInstant, false};
  // Carries a valid date on purpose: the dash and the zeros expected below show that the flag wins
  // over it.
  const Batch unusable{"L2401-D03", At("2025-03-14T09:00:00Z"), true};
  EXPECT_EQ(BatchDesignation(batch, Berlin()), "FD25031403");
  EXPECT_EQ(FlowerTestProtocolNumber(batch, Berlin()), "FP250314-03");
  EXPECT_EQ(ExtractTestProtocolNumber(batch, Berlin()), "FP25031403");
  EXPECT_EQ(ExtractInspectionInstructionNumber(batch, now, Berlin()), "FA250314-03");
  EXPECT_EQ(BatchDesignation(undated, Berlin()), "FD\u2013");
  EXPECT_EQ(FlowerTestProtocolNumber(unusable, Berlin()), "FP\u2013");
  EXPECT_EQ(ExtractInspectionInstructionNumber(unusable, now, Berlin()), "FA000000-03");
  EXPECT_EQ(ExtractInspectionInstructionNumber(undated, now, Berlin()), "FA260102-03");
  // This number keeps the whole counter, where RunCounter would cut 123 to 23.
  EXPECT_EQ(ExtractInspectionInstructionNumber({"X-D123", batch.date, false}, now, Berlin()),
            "FA250314-123");

  const clock::Instant recorded = At("2025-03-14T09:00:00Z");
  EXPECT_EQ(CompoundingNumber("RH-X", "A-123", recorded, false, Berlin(), now), "RH-X");
  EXPECT_EQ(CompoundingNumber("", "A-123", recorded, false, Berlin(), now), "RH-250314-00123");
  EXPECT_EQ(CompoundingNumber("", "A-123", recorded, true, Berlin(), now), "RH-000000-00123");
  // No recorded instant, so the stamp comes from now, and only the last five of seven digits are
  // kept.
  EXPECT_EQ(CompoundingNumber("", "1234567", clock::kZeroInstant, false, Berlin(), now),
            "RH-260102-34567");
  EXPECT_EQ(CompoundingNumber("", "", recorded, false, Berlin(), now), "RH-250314-00000");
  EXPECT_EQ(CompoundingNumber("", "A-1-2", recorded, false, Berlin(), now), "RH-250314-00012");
  // With the fallback zero too, no date is left and the stamp is zeros.
  EXPECT_EQ(CompoundingNumber("", "1", clock::kZeroInstant, false, Berlin(), clock::kZeroInstant),
            "RH-000000-00001");
}

}  // namespace
}  // namespace kalvento::documents::docnum
