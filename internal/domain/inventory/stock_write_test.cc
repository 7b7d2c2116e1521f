#include "internal/domain/inventory/stock_write.h"

#include <gtest/gtest.h>

#include "internal/kernel/apperr/apperr.h"

namespace kalvento::domain::inventory {
namespace {

StockAdjustment Adjustment(std::int64_t mg, AdjustmentReason reason, std::string note = "") {
  return StockAdjustment{"p1", Kind::kFlower, "CH-1", Grams(mg), reason, std::move(note)};
}

TEST(StockWrite, ValidateAdjustment) {
  struct Case {
    const char* name;
    StockAdjustment in;
    const char* code;  // nullptr: valid
  } cases[] = {
      {"emptied lot", Adjustment(0, 1), nullptr},
      {"reason 5", Adjustment(10, 5), "validation.required"},
      {"reason 12", Adjustment(10, 12), "validation.required"},
      {"other with blank note", Adjustment(10, 6, "  "), "validation.required"},
      {"other with note", Adjustment(10, 6, "spilt"), nullptr},
      {"negative before reason", Adjustment(-1, 5), "validation.out_of_range"},
      {"blank charge", StockAdjustment{"p1", Kind::kFlower, " ", Grams(1), 1, ""},
       "validation.required"},
      {"blank product", StockAdjustment{" ", Kind::kFlower, "c", Grams(-1), 1, ""},
       "validation.required"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = Validate(c.in);
    if (c.code == nullptr) {
      EXPECT_TRUE(got);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(apperr::From(got.error())->code().String(), c.code);
    }
  }
  EXPECT_EQ(ReasonKey(11), "fillDeviation");
  EXPECT_EQ(ReasonKey(5), "");
}

TEST(StockWrite, ValidateAvailability) {
  EXPECT_TRUE(Validate(
      AvailabilityChange{"p1", Kind::kUndeclared, Availability::kNotAvailable, PricePerGram(1)}));
  EXPECT_FALSE(
      Validate(AvailabilityChange{"p1", Kind::kFlower, Availability::kAvailable, PricePerGram(0)}));
  EXPECT_FALSE(
      Validate(AvailabilityChange{"p1", Kind::kFlower, Availability::kNotGiven, PricePerGram(9)}));
  EXPECT_FALSE(
      Validate(AvailabilityChange{" ", Kind::kFlower, Availability::kAvailable, PricePerGram(9)}));
  EXPECT_EQ(WireValue(Availability::kNotAvailable), 4);
  EXPECT_EQ(WireValue(Availability::kAvailable), 1);
  EXPECT_EQ(WireValue(static_cast<Availability>(3)), 0);
}

class RecordingWriter : public StockWriter {
 public:
  errs::Result<void> AdjustStock(const ctx::Context&, const tenant::ID& t,
                                 const StockAdjustment& a) override {
    tenants.push_back(t.String());
    adjusted.push_back(a.charge);
    return answer;
  }
  errs::Result<void> SetAvailability(const ctx::Context&, const tenant::ID& t,
                                     const AvailabilityChange& c) override {
    tenants.push_back(t.String());
    wire.push_back(WireValue(c.availability));
    return answer;
  }
  std::vector<std::string> tenants;
  std::vector<std::string> adjusted;
  std::vector<int> wire;
  errs::Result<void> answer;
};

TEST(StockWrite, GateWithoutWriterRefusesBeforeValidating) {
  const ctx::Context bg;
  const tenant::ID t = tenant::MustParse("apo-1");
  const StockAdjustment invalid = Adjustment(-1, 5);
  const StockWriteService off(nullptr, std::nullopt);
  EXPECT_FALSE(off.Enabled());
  EXPECT_TRUE(apperr::HasCode(off.AdjustStock(bg, t, invalid).error(), "inventory.write_disabled"));
  const StockWriteService unsupported(nullptr, apperr::Code("inventory.write_unsupported"));
  EXPECT_TRUE(apperr::HasCode(unsupported.Refusal().error(), "inventory.write_unsupported"));
  EXPECT_TRUE(apperr::HasCode(unsupported.SetAvailability(bg, t, AvailabilityChange{}).error(),
                              "inventory.write_unsupported"));
}

TEST(StockWrite, GatePassesValidRequestsAndWriterErrors) {
  const ctx::Context bg;
  const tenant::ID t = tenant::MustParse("apo-1");
  auto writer = std::make_shared<RecordingWriter>();
  const StockWriteService gate(writer, apperr::Code("inventory.write_disabled"));
  EXPECT_TRUE(gate.Enabled());
  EXPECT_TRUE(gate.Refusal());
  EXPECT_TRUE(gate.AdjustStock(bg, t, Adjustment(0, 9)));
  EXPECT_TRUE(apperr::HasCode(gate.AdjustStock(bg, t, Adjustment(-1, 9)).error(),
                              "validation.out_of_range"));
  EXPECT_TRUE(gate.SetAvailability(
      bg, t,
      AvailabilityChange{"p1", Kind::kFlower, Availability::kNotAvailable, PricePerGram(5)}));
  const errs::Error refused = errs::New("platform refused");
  writer->answer = errs::Fail(refused);
  EXPECT_TRUE(errs::Is(gate.AdjustStock(bg, t, Adjustment(1, 1)).error(), refused));
  EXPECT_EQ(writer->adjusted, (std::vector<std::string>{"CH-1", "CH-1"}));
  EXPECT_EQ(writer->wire, std::vector<int>{4});
  EXPECT_EQ(writer->tenants.front(), "apo-1");
}

}  // namespace
}  // namespace kalvento::domain::inventory
