/*
 * Checks the registry of fault codes from two sides: the raw sections of its table, and the
 * functions and types that read it. The table walk establishes that a number belongs to one entry,
 * matches its section's class and ascends within the section. The lookup tests then pin sample
 * codes to their number and status. The total of 284 is expected both of the sorted list and of
 * the set of numbers, so adding or removing a code means updating these counts together.
 */
#include "internal/kernel/apperr/codes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "internal/kernel/apperr/registry_table.h"

namespace kalvento::apperr {
namespace {

TEST(RegistryTest, CodesAreSortedAndComplete) {
  std::vector<Code> codes = Codes();
  ASSERT_EQ(codes.size(), 284u);
  EXPECT_EQ(codes.front().String(), "account.suspended");
  EXPECT_EQ(codes.back().String(), "weighing.weight_invalid");
  EXPECT_TRUE(std::is_sorted(codes.begin(), codes.end()));
  // The sort check accepts equal neighbours. In a sorted list equal codes stand side by side, so
  // comparing adjacent pairs is enough to find a duplicate.
  EXPECT_EQ(std::adjacent_find(codes.begin(), codes.end()), codes.end()) << "duplicate code";
  // A fresh list each time: callers may change theirs.
  codes.clear();
  EXPECT_EQ(Codes().size(), 284u);
}

TEST(RegistryTest, EntriesFitTheirClassAndGrammar) {
  std::set<int> numbers;
  for (const RegistrySection& section : RegistrySections()) {
    SCOPED_TRACE(section.fault_class);
    EXPECT_NE(section.fault_class, 8);
    // Ascending order is checked within one section, so the comparison starts again at 0 for the
    // next. A number repeated across sections is caught by the set instead.
    int previous = 0;
    for (const RegistryEntry& entry : section.entries) {
      SCOPED_TRACE(entry.code);
      EXPECT_TRUE(numbers.insert(entry.number).second) << "number used twice";
      EXPECT_EQ(Number(entry.number).Class(), section.fault_class);
      EXPECT_GT(entry.number, previous);
      previous = entry.number;
      EXPECT_GE(entry.number, 1000);
      EXPECT_LE(entry.number, 9999);
      // area "." reason: letters, then letters and underscores.
      std::size_t dot = entry.code.find('.');
      // ASSERT ends the whole test here because the checks below use dot as a position; with npos,
      // dot + 1 would wrap to 0.
      ASSERT_NE(dot, std::string_view::npos);
      ASSERT_GT(dot, 0u);
      for (std::size_t i = 0; i < entry.code.size(); ++i) {
        char c = entry.code[i];
        // A dot passes at the position of the first dot only, so "a.b.c" fails on byte 3. An
        // underscore passes only after that dot, as in order.not_found.
        bool ok = (c >= 'a' && c <= 'z') || (i > dot && c == '_') || i == dot;
        EXPECT_TRUE(ok) << "byte " << i;
      }
      EXPECT_LT(dot + 1, entry.code.size());
    }
  }
  EXPECT_EQ(numbers.size(), 284u);
}

TEST(RegistryTest, Lookups) {
  struct Case {
    const char* code;
    int number;
    int status;
  };
  const Case cases[] = {
      {"batch.allocations_invalid", 1001, 422},
      {"order.not_found", 1039, 404},
      {"request.invalid_parameter", 1054, 400},
      {"validation.failed", 1067, 422},
      {"weighing.confirmation_expired", 1082, 409},
      {"auth.invalid_credentials", 2001, 401},
      {"auth.locked_out", 2004, 429},
      {"weighing.qes_identity_mismatch", 2026, 403},
      {"scale.command_not_supported", 3015, 501},
      {"weighing.clock_mismatch", 3033, 409},
      {"shipping.not_a_claim", 4024, 409},
      {"setup.no_trusted_key", 5030, 500},
      {"database.reset_permissions", 5050, 422},
      {"resource.precondition_failed", 6030, 412},
      {"backup.busy", 6046, 409},
      {"tenant.unknown", 7020, 403},
      {"internal.error", 9005, 500},
      {"internal.timeout", 9007, 504},
      {"backup.failed", 9013, 500},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    // Reading an empty optional is undefined, so an unregistered code ends the test before the
    // next line dereferences the number.
    ASSERT_TRUE(NumberOf(c.code).has_value());
    EXPECT_EQ(NumberOf(c.code)->value(), c.number);
    EXPECT_EQ(RegisteredStatus(c.code), c.status);
  }
  EXPECT_FALSE(NumberOf("order.unknown_thing").has_value());
  EXPECT_FALSE(RegisteredStatus("order.unknown_thing").has_value());
  // Codes are compared byte for byte.
  EXPECT_FALSE(NumberOf("Order.not_found").has_value());
}

TEST(CodeTest, LiteralsAndParsedTextAgree) {
  constexpr Code kNotFound = "order.not_found";
  // Evaluated at compile time: a changed status or number for this code breaks the build, not just
  // the test run.
  static_assert(kNotFound.Status() == 404);
  static_assert(kNotFound.FaultNumber().value() == 1039);
  static_assert(Code().String() == "internal.error");
  EXPECT_EQ(ParseCode("order.not_found"), kNotFound);
  EXPECT_NE(ParseCode("order.ambiguous"), kNotFound);
  // Outside text that is not exactly a registered code gives nothing.
  for (std::string_view text : {"", "order.not_found ", "Order.not_found", "order.made_up"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(ParseCode(text).has_value());
  }
  // Ordering follows the wire text, not the table.
  EXPECT_LT(Code("account.suspended"), Code("weighing.weight_invalid"));
  // These two have the numbers 9013 and 1001, so numeric order would reverse them; by text, c
  // sorts before t at the third letter.
  EXPECT_LT(Code("backup.failed"), Code("batch.allocations_invalid"));
}

TEST(NumberTest, TextAndClass) {
  EXPECT_EQ(Number(1067).String(), "KV-1067");
  EXPECT_EQ(Number(1067).Class(), 1);
  EXPECT_EQ(Number(9005).String(), "KV-9005");
  EXPECT_EQ(Number(9005).Class(), 9);
}

}  // namespace
}  // namespace kalvento::apperr
