/*
 * Checks the codec without a store: a table of ids pins which of them yield an item number, and a
 * second test fixes the exact JSON of items and reservations and reads it back. Because the text
 * is compared byte for byte, a reordered member or another escaping fails here even if decoding
 * still works.
 */
#include "internal/repository/consumables/codec.h"

#include <gtest/gtest.h>

#include <limits>

namespace kalvento::repository::consumables {
namespace {

TEST(ItemNumberTest, OnlyPositiveDecimalNumbersCount) {
  struct Case {
    const char* id;
    std::optional<std::int64_t> want;
  };
  // 9223372036854775807 is the largest 64-bit value and still counts; one more does not fit and
  // yields nothing instead of wrapping.
  const Case cases[] = {
      {"vm-1", 1},
      {"vm-007", 7},
      {"vm-9223372036854775807", std::numeric_limits<std::int64_t>::max()},
      {"vm-9223372036854775808", std::nullopt},
      {"vm-0", std::nullopt},
      {"vm-x", std::nullopt},
      {"vm-", std::nullopt},
      {"vm--3", std::nullopt},
      {"vm-+3", std::nullopt},
      {"vm-3a", std::nullopt},
      {"vm-3 ", std::nullopt},
      {"VM-3", std::nullopt},
      {"other", std::nullopt},
      {"sequence:vm", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(ItemNumber(c.id), c.want);
  }
}

TEST(CodecTest, StoredForms) {
  const domain::consumables::Consumable item{
      .id = "vm-3",
      .name = "Mylar <klein>",
      .supplier = {.name = "Pack AG", .phone = "030", .email = "a@b.de", .website = "w"},
      .price_per_unit = 0.35,
      .per_order = 2.5,
      .notes = "n"};
  const std::string body = EncodeItem(item).value();
  EXPECT_EQ(body,
            R"({"id":"vm-3","name":"Mylar \u003cklein\u003e","supplier":{"name":"Pack AG",)"
            R"("phone":"030","email":"a@b.de","website":"w"},"pricePerUnit":0.35,"perOrder":2.5,)"
            R"("notes":"n"})");
  EXPECT_EQ(DecodeItem(body).value(), item);

  // An unset price is written as null rather than left out, and the untouched per_order shows its
  // default of 1.
  domain::consumables::Consumable unpriced{.id = "vm-4", .name = "Box"};
  EXPECT_EQ(EncodeItem(unpriced).value(),
            R"({"id":"vm-4","name":"Box","supplier":{"name":"","phone":"","email":"",)"
            R"("website":""},"pricePerUnit":null,"perOrder":1,"notes":""})");

  // Unknown members are ignored, missing ones keep their defaults.
  EXPECT_EQ(DecodeItem(R"({"id":"vm-5","name":"A","extra":[1]})").value(),
            (domain::consumables::Consumable{.id = "vm-5", .name = "A"}));
  EXPECT_FALSE(DecodeItem(R"({"id":"vm-5","perOrder":"2"})"));
  EXPECT_FALSE(DecodeItem("[]"));

  // The same item encoded a moment ago, so only the infinite price can make this fail.
  unpriced.price_per_unit = std::numeric_limits<double>::infinity();
  EXPECT_FALSE(EncodeItem(unpriced));

  EXPECT_EQ(EncodeReservation(12).value(), R"({"record":"sequence","reserved":12})");
  EXPECT_EQ(DecodeReservation(R"({"record":"sequence","reserved":12})").value(), 12);
  EXPECT_EQ(DecodeReservation("{}").value(), 0);
  // The number has to be a JSON integer: neither a string nor 1.5 is converted or cut.
  EXPECT_FALSE(DecodeReservation(R"({"reserved":"12"})"));
  EXPECT_FALSE(DecodeReservation(R"({"reserved":1.5})"));
}

}  // namespace
}  // namespace kalvento::repository::consumables
