#include "internal/domain/staff/staff.h"

#include <gtest/gtest.h>

#include "internal/kernel/apperr/apperr.h"

namespace kalvento::domain::staff {
namespace {

TEST(StaffTest, ValidatePIN) {
  struct Case {
    std::string pin;
    std::string code;  // empty: accepted
    std::string limit;
    std::int64_t value;
  };
  const Case cases[] = {
      {"1234", "", "", 0},
      {std::string(32, 'x'), "", "", 0},
      {"\xc3\xa4\xc3\xb6\xc3\xbc\xc3\x9f", "", "", 0},  // four two-byte letters
      {"\xff\xfe\xfd\xfc", "", "", 0},                  // four invalid bytes
      {"123", "validation.too_short", "minLength", 4},
      {"", "validation.too_short", "minLength", 4},
      {std::string(33, 'x'), "validation.too_long", "maxLength", 32},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pin);
    auto result = ValidatePIN(c.pin);
    if (c.code.empty()) {
      EXPECT_TRUE(result);
      continue;
    }
    ASSERT_FALSE(result);
    auto fault = apperr::From(result.error());
    ASSERT_TRUE(fault);
    EXPECT_EQ(fault->code().String(), c.code);
    EXPECT_EQ(fault->Status(), 422);
    ASSERT_TRUE(fault->params());
    EXPECT_EQ(fault->params()->size(), 2u);
    EXPECT_EQ(*fault->params()->Find(c.limit), apperr::ParamValue(c.value));
    EXPECT_EQ(*fault->params()->Find("field"), apperr::ParamValue(std::string("pin")));
  }
}

TEST(StaffTest, Positions) {
  EXPECT_EQ(ParsePositions({"pharmacist", "filling", "Filling", "filling"}),
            (std::vector<Position>{Position::kFilling, Position::kPharmacist}));
  EXPECT_EQ(ParsePositions({" shipping", "nothing"}), std::vector<Position>{});
  EXPECT_EQ(
      ParsePositions({"shipping", "pharmacist", "filling"}),
      (std::vector<Position>{Position::kFilling, Position::kShipping, Position::kPharmacist}));
  EXPECT_EQ(String(Position::kShipping), "shipping");
  EXPECT_EQ(String(static_cast<Position>(3)), "");

  const Entry with_pin{"a", "$argon2id$...", {Position::kPharmacist}};
  const Entry bare{"b", "", {}};
  EXPECT_TRUE(with_pin.HasPIN());
  EXPECT_FALSE(with_pin.IsEmpty());
  EXPECT_TRUE(with_pin.Offers(Position::kPharmacist));
  EXPECT_FALSE(with_pin.Offers(Position::kFilling));
  EXPECT_TRUE(bare.IsEmpty());
  EXPECT_FALSE(Entry({"c", "", {Position::kFilling}}).IsEmpty());
}

TEST(StaffTest, Selectable) {
  const std::vector<Entry> entries = {
      {"anna", "h1", {Position::kPharmacist, Position::kFilling}},
      {"ben", "", {Position::kPharmacist}},
      {"cem", "h3", {Position::kShipping, static_cast<Position>(8)}},
      {"dora", "h4", {}},
  };
  EXPECT_EQ(Selectable(entries, Position::kPharmacist),
            (std::vector<Candidate>{{"anna", {"pharmacist", "filling"}, true}}));
  EXPECT_EQ(Selectable(entries), (std::vector<Candidate>{
                                     {"anna", {"pharmacist", "filling"}, true},
                                     {"cem", {"shipping", ""}, true},
                                     {"dora", {}, true},
                                 }));
  EXPECT_EQ(Selectable({}, Position::kFilling), std::vector<Candidate>{});
}

}  // namespace
}  // namespace kalvento::domain::staff
