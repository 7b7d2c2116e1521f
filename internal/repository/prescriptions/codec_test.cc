#include "internal/repository/prescriptions/codec.h"

#include <gtest/gtest.h>

#include <vector>

namespace kalvento::repository::prescriptions {
namespace {

namespace dp = domain::prescriptions;

clock::Instant Parse(std::string_view text) { return clock::ParseRFC3339(text).value(); }

TEST(AuditCodecTest, WritesTrimmedInstantsAndLeavesOutEmptyReasons) {
  const std::vector<dp::AuditEntry> entries = {
      {.at = Parse("2025-03-07T09:15:00.500Z"),
       .found = 2,
       .accepted = 1,
       .reasons = {{"accepted", 1}, {"stock_insufficient", 1}}},
      {.at = Parse("2025-03-07T10:00:00Z"), .found = 0, .accepted = 0, .reasons = {}},
      {.at = Parse("2025-03-07T10:00:00.000000001Z"), .found = 0, .accepted = 0, .reasons = {}},
  };
  auto text = EncodeAudit(entries);
  ASSERT_TRUE(text) << text.error().Message();
  EXPECT_EQ(*text, R"({"entries":[{"at":"2025-03-07T09:15:00.5Z","found":2,"accepted":1,)"
                   R"("reasons":{"accepted":1,"stock_insufficient":1}},)"
                   R"({"at":"2025-03-07T10:00:00Z","found":0,"accepted":0},)"
                   R"({"at":"2025-03-07T10:00:00.000000001Z","found":0,"accepted":0}]})");
  EXPECT_EQ(DecodeAudit(*text).value(), entries);
  EXPECT_EQ(EncodeAudit({}).value(), R"({"entries":[]})");
}

TEST(AuditCodecTest, ReadsLeniently) {
  auto got = DecodeAudit(
      R"({"entries":[)"
      R"({"at":"2025-03-07T12:00:00+01:00","found":"many","accepted":99999999999999999999,)"
      R"("reasons":{"accepted":3,"canceled":2,"unknown":1,"test_mode":"x","cancelled":1.5}},)"
      R"({"at":"yesterday","found":1},)"
      R"({"found":1},)"
      R"(7,)"
      R"({"at":"2025-03-07T10:00:00Z","found":-4,"accepted":1},)"
      R"({"at":"2025-03-07T10:00:00Z","found":2}]})");
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(*got,
            (std::vector<dp::AuditEntry>{
                {.at = Parse("2025-03-07T10:00:00Z"), .found = 0, .accepted = 1, .reasons = {}},
                {.at = Parse("2025-03-07T10:00:00Z"), .found = 2, .accepted = 0, .reasons = {}},
                {.at = Parse("2025-03-07T11:00:00Z"),
                 .found = 0,
                 .accepted = 10000,
                 .reasons = {{"accepted", 3}}},
            }));
  EXPECT_TRUE(DecodeAudit(R"({"entries":null})").value().empty());
  EXPECT_TRUE(DecodeAudit(R"({})").value().empty());
  for (const char* broken : {"", "[]", "{\"entries\":[", "\"runs\""}) {
    EXPECT_FALSE(DecodeAudit(broken)) << broken;
  }
}

}  // namespace
}  // namespace kalvento::repository::prescriptions
