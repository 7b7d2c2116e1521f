#include "internal/domain/batchproduction/numbers.h"

#include <gtest/gtest.h>

#include <string>

#include "internal/domain/batchproduction/batchproduction_test_support.h"
#include "internal/domain/batchproduction/error.h"

namespace kalvento::domain::batchproduction {
namespace {

using fixtures::CodeOf;

TEST(NumbersTest, Charges) {
  struct Case {
    std::string in, want;  // want empty: batch.charge_required
  };
  const Case cases[] = {{"  ab 12/3 ", "AB123"}, {" ab-12 / x ", "AB-12X"},
                        {"äöü!?", ""},           {"", ""},
                        {"\u0131x", "IX"},       {"k1", "K1"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    auto got = ParseCharge(c.in);
    if (c.want.empty()) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().Message(), "defektur: batch.charge_required");
    } else {
      ASSERT_TRUE(got);
      EXPECT_EQ(got->String(), c.want);
    }
  }
}

TEST(NumbersTest, RunNumbers) {
  const Charge k1 = ParseCharge("K1").value();
  EXPECT_EQ(NewNr(k1, 7).value().String(), "K1-D07");
  EXPECT_EQ(NewNr(ParseCharge("AB123").value(), 100).value().String(), "AB123-D100");
  auto zero = NewNr(k1, 0);
  ASSERT_FALSE(zero);
  EXPECT_EQ(errs::As<Error>(zero.error())->fault().got, 0);
  EXPECT_EQ(CodeOf(zero.error()), "internal.error");
  EXPECT_TRUE(errs::Is(zero.error(), kErrChargeSequenceInvalid));
  EXPECT_EQ(CodeOf(NewNr(Charge(), 1).error()), "batch.charge_required");

  // A charge that leaves no room for "-D01" within 128 bytes makes no number:
  // every number made must read back.
  const Charge longest = ParseCharge(std::string(124, 'A')).value();
  auto fits = NewNr(longest, 1);
  ASSERT_TRUE(fits);
  EXPECT_TRUE(ParseNr(fits->String()));
  EXPECT_EQ(CodeOf(NewNr(ParseCharge(std::string(125, 'A')).value(), 1).error()),
            "batch.number_invalid");
  EXPECT_EQ(CodeOf(NewNr(longest, 100).error()), "batch.number_invalid");

  struct Case {
    std::string in;
    bool ok;
  };
  const Case cases[] = {{"K1-D07", true},
                        {" K1-D07 ", true},
                        {"k1-d07", false},
                        {"", false},
                        {std::string(128, 'A'), true},
                        {std::string(129, 'A'), false},
                        {"K1 D07", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    auto got = ParseNr(c.in);
    EXPECT_EQ(got.has_value(), c.ok);
    if (!got) {
      EXPECT_EQ(CodeOf(got.error()), "batch.number_invalid");
    }
  }
}

TEST(NumbersTest, CorrectionFactors) {
  for (const char* ok : {"", "0,1", " 10 ", "1.25", "0.1", "1e0"}) {
    SCOPED_TRACE(ok);
    EXPECT_TRUE(CheckCorrectionFactor(ok));
  }
  for (const char* bad : {"0.09", "10.01", "abc", "NaN", "inf", "0x1p1", "1,2,3", "-1", "."}) {
    SCOPED_TRACE(bad);
    auto got = CheckCorrectionFactor(bad);
    ASSERT_FALSE(got);
    EXPECT_EQ(CodeOf(got.error()), "batch.correction_factor_invalid");
  }
}

TEST(ErrorTest, MessagesAndIdentity) {
  const Nr nr = ParseNr("K1-D07").value();
  EXPECT_EQ(
      NewError(Fault{.code = "batch.weight_count_mismatch", .nr = nr, .expected = 10, .got = 9})
          .Message(),
      "defektur K1-D07: batch.weight_count_mismatch (expected 10, got 9)");
  EXPECT_EQ(CodeError("batch.charge_required").Message(), "defektur: batch.charge_required");
  EXPECT_EQ(NewError(Fault{.code = "batch.stock_insufficient", .nr = nr, .remaining = 2}).Message(),
            "defektur K1-D07: batch.stock_insufficient (2 remaining)");
  const errs::Error cause = errs::New("card gone");
  const errs::Error wrapped = NewError(Fault{.code = "batch.qes_failed", .nr = nr, .cause = cause});
  EXPECT_EQ(wrapped.Message(), "defektur K1-D07: batch.qes_failed: card gone");
  EXPECT_TRUE(errs::Is(wrapped, cause));
  EXPECT_TRUE(apperr::HasCode(wrapped, "batch.qes_failed"));
  EXPECT_EQ(apperr::StatusOf(wrapped), 502);
  // The sentinels are found through wrapping.
  EXPECT_TRUE(errs::Is(errs::Errorf("%w: %v", kErrAlreadyApplied, cause), kErrAlreadyApplied));
  EXPECT_FALSE(errs::Is(errs::Errorf("%w", kErrStockMoved), kErrAlreadyApplied));
}

}  // namespace
}  // namespace kalvento::domain::batchproduction
