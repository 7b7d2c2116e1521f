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

// Each line keeps the kind of the order line it weighed, so a filling of a
// flower and an extract reads back as such; a line of unknown kind, and one
// filed before lines carried a kind, has none.
TEST(RecordCodecTest, LinesKeepTheirKind) {
  namespace wg = domain::weighing;
  wg::Record r = fixtures::Weighing("AB-1");
  wg::RecordItem extract = r.items.front();
  extract.name = "Extrakt B";
  extract.kind = wg::Kind::kExtract;
  r.items.front().kind = wg::Kind::kFlower;
  wg::RecordItem unknown = r.items.front();
  unknown.kind = wg::Kind::kUnknown;
  r.items = {r.items.front(), extract, unknown};
  auto bytes = EncodeRecord(r);
  ASSERT_TRUE(bytes) << bytes.error().Message();
  EXPECT_NE(bytes->find(R"("batchNumber":"CH-1","productKind":"Extrakt"})"), std::string::npos)
      << *bytes;
  EXPECT_NE(bytes->find(R"("batchNumber":"CH-1"}])"), std::string::npos) << *bytes;
  auto decoded = DecodeRecord(*bytes);
  ASSERT_TRUE(decoded && decoded->has_value());
  ASSERT_EQ((*decoded)->items.size(), 3u);
  EXPECT_EQ((*decoded)->items[0].kind, wg::Kind::kFlower);
  EXPECT_EQ((*decoded)->items[1].kind, wg::Kind::kExtract);
  EXPECT_EQ((*decoded)->items[2].kind, wg::Kind::kUnknown);
}

}  // namespace
}  // namespace kalvento::repository::weighing
