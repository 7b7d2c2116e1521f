/*
 * Checks the shared registry of wire field names and the rules for adding to one. The first test
 * reads the system's registry, the second adds names to a copy of it, and the grammar test gives
 * each case an empty registry of its own. No test changes the shared registry, so they can run in
 * any order.
 */
#include "internal/kernel/apperr/field.h"

#include <gtest/gtest.h>

#include "internal/kernel/apperr/apperr_test_support.h"

namespace kalvento::apperr {
namespace {

using testing::PanicMessage;

TEST(WireFieldsTest, Registry) {
  const std::vector<Field>& fields = WireFields().fields();
  // The count and the positions below follow the name table in field.cc. A name inserted before
  // account.instanceSecret moves that entry from index 73 to 74, and a name appended at the end
  // replaces sourceBatch as the last one.
  ASSERT_EQ(fields.size(), 138u);
  EXPECT_EQ(fields.front().String(), "name");
  EXPECT_EQ(fields[73].String(), "account.instanceSecret");
  EXPECT_EQ(fields.back().String(), "sourceBatch");

  std::optional<Field> camel = FieldByName("docType");
  std::optional<Field> lower = FieldByName("doctype");
  ASSERT_TRUE(camel.has_value());
  ASSERT_TRUE(lower.has_value());
  // Lookups are case-sensitive, and these two spellings are separate fields; treating them as one
  // would make the second registration a duplicate.
  EXPECT_NE(*camel, *lower);
  EXPECT_EQ(camel->String(), "docType");
  EXPECT_EQ(FieldByName("partner.interim.email")->String(), "partner.interim.email");
  EXPECT_FALSE(FieldByName("paymentMethod").has_value());
  EXPECT_TRUE(Field().IsZero());
  EXPECT_FALSE(camel->IsZero());
}

TEST(DefineFieldTest, RefusesASecondMeaning) {
  // Copies the map and the list, so the new name below goes into this copy only.
  FieldRegistry registry = WireFields();
  EXPECT_EQ(PanicMessage([&] { DefineField(registry, "pricePerGram"); }),
            "apperr.defineField: \"pricePerGram\" is registered twice; one wire name cannot carry "
            "two meanings — split it, as paymentMethod was split from method");
  EXPECT_EQ(DefineField(registry, "paymentMethod").String(), "paymentMethod");
  EXPECT_EQ(registry.Find("paymentMethod")->String(), "paymentMethod");
  EXPECT_EQ(registry.fields().back().String(), "paymentMethod");
  // The system's registry is not touched by changes to a copy.
  EXPECT_FALSE(FieldByName("paymentMethod").has_value());
}

TEST(DefineFieldTest, Grammar) {
  const std::string camel_message = "must be dot-separated lowerCamelCase ASCII";
  // One name to register, with the exact panic text expected if it is refused.
  struct Case {
    const char* name;
    std::string field;
    std::string want_panic;  // empty: registered
  };
  const Case cases[] = {
      {"one segment", "orderNumber", ""},
      {"segments with digits", "a1.b2C.x", ""},
      {"64 bytes", std::string(64, 'a'), ""},
      {"empty", "", "apperr.defineField: apperr: invalid parameter value: empty field name"},
      {"65 bytes", std::string(65, 'a'),
       "apperr.defineField: apperr: invalid parameter value: field name \"" + std::string(65, 'a') +
           "\" is longer than 64 characters"},
      {"two dots", "a..b",
       "apperr.defineField: apperr: invalid parameter value: field name \"a..b\" " + camel_message},
      {"leading dot", ".a",
       "apperr.defineField: apperr: invalid parameter value: field name \".a\" " + camel_message},
      {"leading capital", "Name",
       "apperr.defineField: apperr: invalid parameter value: field name \"Name\" " + camel_message},
      {"leading digit", "1name",
       "apperr.defineField: apperr: invalid parameter value: field name \"1name\" " +
           camel_message},
      {"segment with capital", "a.Name",
       "apperr.defineField: apperr: invalid parameter value: field name \"a.Name\" " +
           camel_message},
      {"hyphen", "a-b",
       "apperr.defineField: apperr: invalid parameter value: field name \"a-b\" " + camel_message},
      {"trailing dot", "a.b.",
       "apperr.defineField: apperr: invalid parameter value: field name \"a.b.\" ends on a dot"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new registry for each case keeps one case's name from counting as a duplicate in another.
    FieldRegistry registry;
    if (c.want_panic.empty()) {
      EXPECT_EQ(DefineField(registry, c.field).String(), c.field);
    } else {
      EXPECT_EQ(PanicMessage([&] { DefineField(registry, c.field); }), c.want_panic);
      // The refusal must come before the registry is touched, so nothing may have been added.
      EXPECT_TRUE(registry.fields().empty());
    }
  }
}

}  // namespace
}  // namespace kalvento::apperr
