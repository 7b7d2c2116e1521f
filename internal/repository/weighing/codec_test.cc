#include "internal/repository/weighing/codec.h"

#include <gtest/gtest.h>

#include "internal/repository/weighing/weighing_test_support.h"

namespace kalvento::repository::weighing {
namespace {

TEST(RecordCodecTest, DecodeTellsRecordsFromOtherKindsAndFaults) {
  auto record = EncodeRecord(fixtures::Weighing("AB-1"));
  ASSERT_TRUE(record) << record.error().Message();
  // A receipt embeds a record under members of its own; it is another kind,
  // not a fault.
  auto receipt = EncodeReceipt(fixtures::Capture(), *record, false, "");
  ASSERT_TRUE(receipt) << receipt.error().Message();

  auto decoded = DecodeRecord(*record);
  ASSERT_TRUE(decoded) << decoded.error().Message();
  ASSERT_TRUE(decoded->has_value());
  EXPECT_EQ((*decoded)->order.String(), "AB-1");

  struct Case {
    const char* name;
    std::string payload;
    bool fault;
  };
  const Case others[] = {
      {"receipt", *receipt, false},
      {"another kind with clashing members", R"({"kind":"other","revision":"x","items":3})", false},
      {"a record of the wrong shape", R"({"kind":"weighing","revision":"x"})", true},
      {"not JSON", "{", true},
  };
  for (const Case& c : others) {
    SCOPED_TRACE(c.name);
    auto other = DecodeRecord(c.payload);
    ASSERT_EQ(!other, c.fault);
    if (other) {
      EXPECT_FALSE(other->has_value());
    }
  }
}

}  // namespace
}  // namespace kalvento::repository::weighing
