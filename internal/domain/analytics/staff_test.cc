#include "internal/domain/analytics/staff.h"

#include <gtest/gtest.h>

namespace kalvento::domain::analytics {
namespace {

TEST(StaffTest, FlowerCount) {
  struct Case {
    std::string batch;
    bool weighed;
    std::int64_t want;
  } cases[] = {
      {"A1, B2/C3", false, 3}, {"A1;B2+C3|D4\tE5\nF6\rG7", false, 7},
      {"", true, 1},           {"", false, 0},
      {" , / ", true, 1},      {"A1", true, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.batch);
    ProtocolRecord r{.batch_number = c.batch};
    if (c.weighed) r.measured_grams = Num::Of(1);
    EXPECT_EQ(FlowerCount(r), c.want);
  }
}

TEST(StaffTest, OperatorNames) {
  struct Case {
    std::string name;
    std::optional<std::string> want;
  } cases[] = {
      {"  Anna ", "Anna"},
      {std::string(80, 'x'), std::string(80, 'x')},
      {std::string(81, 'x'), std::nullopt},
      {std::string(40, 'x') + "ä" + std::string(39, 'x'),
       std::string(40, 'x') + "ä" + std::string(39, 'x')},
      {"An\u200Bna", std::nullopt},
      {"An\u200Ena", std::nullopt},
      {"An\x01na", std::nullopt},
      {"An\xffna", std::nullopt},
      {"   ", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(NormalizeOperatorName(c.name), c.want);
  }
}

TEST(StaffTest, NoRecords) {
  const StaffReport r = AggregateStaff({}, {}, true);
  EXPECT_EQ(r, (StaffReport{.operators_included = true}));
}

TEST(StaffTest, PharmaciansAndOperators) {
  std::vector<ProtocolRecord> records = {
      {.signed_by = "Dr. Weber ",
       .signed_at = "2024-05-01T10:00:00Z",
       .recorded_at = "2024-05-01T09:00:00Z",
       .batch_number = "A1, B2/C3",
       .measured_grams = Num::Of(1.0004),
       .operator_name = "anna"},
      {.signed_by = "Dr. Weber",
       .signed_at = "2024-05-02T10:00:00Z",
       .recorded_at = "2024-05-02T09:00:00Z",
       .measured_grams = Num::Of(2.0004),
       .operator_name = "Anna"},
      {.signed_by = "dr. weber",
       .signed_at = "2024-04-01T10:00:00Z",
       .recorded_at = "2024-04-01T09:00:00Z",
       .operator_name = std::string(81, 'x')},
      // Released under a name that is not a usable name: a signature of
      // nobody known.
      {.signed_by = "Dr.\u200BX",
       .signed_at = "2024-05-03T10:00:00Z",
       .recorded_at = "2024-05-03T09:00:00Z"},
      // Released by nobody: no signature, no pharmacist's row.
      {.recorded_at = "2024-05-03T09:00:00Z", .operator_name = "Ben\u200B"},
  };
  const StaffReport r = AggregateStaff(records,
                                       {{"Carl", "2024-05-01T08:00:00Z"},
                                        {"carl", "2024-05-04T08:00:00Z"},
                                        {"Dora", "2024-05-02T08:00:00Z"},
                                        {"\x01", "2024-05-02T08:00:00Z"}},
                                       true);
  EXPECT_EQ(r.fillings, 5);
  EXPECT_EQ(r.weighed, 2);
  EXPECT_EQ(r.flowers, 4);
  EXPECT_EQ(r.grams, 3.001);
  EXPECT_EQ(r.signatures, 4);
  const std::vector<PharmacistRow> pharmacists = {
      {"Dr. Weber", 2, "2024-05-02T10:00:00Z"},
      {"Unbekannt", 1, "2024-05-03T10:00:00Z"},
      {"dr. weber", 1, "2024-04-01T10:00:00Z"},
  };
  EXPECT_EQ(r.pharmacists, pharmacists);
  // Names differing in case are one operator under the first spelling; an
  // 81-character or zero-width name is left out.
  const std::vector<OperatorRow> operators = {{"anna", 2, 4, 3.001, 2, "2024-05-02T09:00:00Z"}};
  EXPECT_EQ(r.operators, operators);
  const std::vector<ShippingRow> shipping = {{"Carl", 2, "2024-05-04T08:00:00Z"},
                                             {"Dora", 1, "2024-05-02T08:00:00Z"}};
  EXPECT_EQ(r.shipping, shipping);
  EXPECT_EQ(r.shipping_total, 3);
  EXPECT_TRUE(r.operators_included);
}

TEST(StaffTest, OperatorsSwitchedOff) {
  const StaffReport r =
      AggregateStaff({{.operator_name = "Anna"}}, {{"Carl", "2024-05-01T08:00:00Z"}}, false);
  EXPECT_EQ(r.fillings, 1);
  EXPECT_FALSE(r.operators_included);
  EXPECT_TRUE(r.operators.empty());
  EXPECT_TRUE(r.shipping.empty());
  EXPECT_EQ(r.shipping_total, 0);
}

TEST(StaffTest, AtMostFiftyOperatorRows) {
  std::vector<ProtocolRecord> records;
  for (int i = 0; i < 60; ++i) {
    const int fillings = i < 5 ? 2 : 1;
    for (int f = 0; f < fillings; ++f) {
      records.push_back({.operator_name = "Op" + std::to_string(100 + i)});
    }
  }
  const StaffReport r = AggregateStaff(records, {}, true);
  ASSERT_EQ(r.operators.size(), 50u);
  EXPECT_EQ(r.operators_skipped, 10);
  EXPECT_EQ(r.operators[0].name, "Op100");
  EXPECT_EQ(r.operators[5].name, "Op105");
  EXPECT_EQ(r.operators[49].name, "Op149");
}

}  // namespace
}  // namespace kalvento::domain::analytics
