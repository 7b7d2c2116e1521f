#include <gtest/gtest.h>

#include <string>

#include "internal/domain/workflow/policy.h"
#include "internal/platform/jsonx/mapping.h"

namespace kalvento::domain::workflow {
namespace {

// The field a refused merge names; "" when the merge succeeded.
std::string FieldOf(const errs::Result<Policy>& merged) {
  if (merged) return "";
  auto fault = errs::As<ValidationError>(merged.error());
  return fault ? fault->field() : "<not a workflow fault: " + merged.error().Message() + ">";
}

std::string Overrides(int n) {
  std::string out = R"({"filling":{"paymentOverrides":[)";
  for (int i = 0; i < n; ++i) {
    if (i > 0) out += ",";
    out += R"({"delivery":"d)" + std::to_string(i) + R"(","payment":"any"})";
  }
  return out + "]}}";
}

TEST(MergeTest, RefusedInputsNameTheirPath) {
  struct Case {
    const char* name;
    std::string input;
    const char* field;
  };
  const Case cases[] = {
      {"null", "null", "workflow"},
      {"array", "[]", "workflow"},
      {"trailing data", R"({} {})", "workflow"},
      {"syntax inside a section", R"({"pickup":{"statuses":[}})", "workflow"},
      {"invalid utf-8", "{\"pickup\":{\"statuses\":[\"\xff\"]}}", "workflow"},
      {"unknown section", R"({"express":{}})", "workflow"},
      {"section twice", R"({"pickup":{},"pickup":{}})", "workflow"},
      {"section null", R"({"pickup":null})", "pickup"},
      {"member twice in a section", R"({"pickup":{"statuses":[],"statuses":[]}})", "pickup"},
      {"unknown member of a section", R"({"orderInbox":{"rooms":[]}})", "orderInbox"},
      {"unknown member of prescriptions", R"({"prescriptionInbox":{"deliveries":[]}})",
       "prescriptionInbox"},
      {"word twice", R"({"pickup":{"statuses":["manufactured","manufactured"]}})",
       "pickup.statuses"},
      {"list null", R"({"pickup":{"statuses":null}})", "pickup.statuses"},
      {"list of numbers", R"({"pickup":{"statuses":[4]}})", "pickup.statuses"},
      {"shipping lists pickup", R"({"shipping":{"deliveries":["pickup"]}})", "shipping.deliveries"},
      {"filling lists manufactured", R"({"filling":{"statuses":["manufactured"]}})",
       "filling.statuses"},
      {"order inbox lists complete", R"({"orderInbox":{"statuses":["complete"]}})",
       "orderInbox.statuses"},
      {"word in another case", R"({"orderInbox":{"deliveries":["Pickup"]}})",
       "orderInbox.deliveries"},
      {"prescription action", R"({"prescriptionInbox":{"actions":["delete"]}})",
       "prescriptionInbox.actions"},
      {"payments express", R"({"filling":{"payments":{"express":"any"}}})", "filling.payments"},
      {"payments machine open", R"({"filling":{"payments":{"machine":"open"}}})",
       "filling.payments.machine"},
      {"payments not a text", R"({"filling":{"payments":{"pickup":true}}})",
       "filling.payments.pickup"},
      {"same key twice",
       R"({"filling":{"paymentOverrides":[{"delivery":"DHL","payment":"any"},)"
       R"({"delivery":" dhl ","payment":"settled"}]}})",
       "filling.paymentOverrides"},
      {"65 overrides", Overrides(65), "filling.paymentOverrides"},
      {"empty delivery", R"({"filling":{"paymentOverrides":[{"delivery":"","payment":"any"}]}})",
       "filling.paymentOverrides"},
      {"blank delivery", R"({"filling":{"paymentOverrides":[{"delivery":"  ","payment":"any"}]}})",
       "filling.paymentOverrides"},
      {"delivery of 129 bytes",
       R"({"filling":{"paymentOverrides":[{"delivery":")" + std::string(129, 'x') +
           R"(","payment":"any"}]}})",
       "filling.paymentOverrides"},
      {"control character in delivery",
       R"({"filling":{"paymentOverrides":[{"delivery":"a\u0007","payment":"any"}]}})",
       "filling.paymentOverrides"},
      {"payment missing", R"({"filling":{"paymentOverrides":[{"delivery":"dhl"}]}})",
       "filling.paymentOverrides"},
      {"payment not a rule",
       R"({"filling":{"paymentOverrides":[{"delivery":"dhl","payment":"open"}]}})",
       "filling.paymentOverrides"},
      {"other member",
       R"({"filling":{"paymentOverrides":[{"delivery":"dhl","payment":"any","x":1}]}})",
       "filling.paymentOverrides"},
      {"overrides null", R"({"filling":{"paymentOverrides":null}})", "filling.paymentOverrides"},
      {"high surrogate then letter", R"({"filling":{"statuses":["\ud800x"]}})", "workflow"},
      {"lone low surrogate", R"({"pickup":{"statuses":["\udc00"]}})", "workflow"},
      {"short escape", R"({"pickup":{"statuses":["\u12"]}})", "workflow"},
      {"backslash at the end", "{\"pickup\":\"\\", "workflow"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto merged = Merge(c.input);
    EXPECT_EQ(FieldOf(merged), c.field);
    if (!merged) {
      EXPECT_EQ(merged.error().Message(), std::string("workflow: invalid ") + c.field);
    }
  }
}

TEST(MergeTest, BlankInputGivesDefaultsAndListsReplaceThem) {
  for (const char* blank : {"", "  \n\t"}) {
    auto merged = Merge(blank);
    ASSERT_TRUE(merged);
    EXPECT_EQ(*merged, Defaults());
  }

  auto merged = Merge(R"({"pickup":{"statuses":[]},"filling":{"payments":{"pickup":"settled"}}})");
  ASSERT_TRUE(merged) << merged.error().Message();
  Policy want = Defaults();
  want.pickup.statuses.clear();
  want.filling.payments.pickup = "settled";
  EXPECT_EQ(*merged, want);
  // An emptied pickup room shows no order.
  EXPECT_FALSE(merged->Visible("pickup", Facts{.status = "manufactured", .channel = "pickup"}));

  // A correctly paired escape passes; the text keeps the pair.
  merged = Merge(
      R"({"filling":{"paymentOverrides":[{"delivery":"Bote \ud83d\ude9a","payment":"any"}]}})");
  ASSERT_TRUE(merged) << merged.error().Message();
  ASSERT_EQ(merged->filling.payment_overrides.size(), 1u);
  EXPECT_EQ(merged->filling.payment_overrides[0].delivery, "Bote \xF0\x9F\x9A\x9A");

  // 64 overrides are the most a policy holds.
  merged = Merge(Overrides(64));
  ASSERT_TRUE(merged) << merged.error().Message();
  EXPECT_EQ(merged->filling.payment_overrides.size(), 64u);
}

TEST(MergeTest, DefaultsEncodeInMemberOrder) {
  auto text = jsonx::Encode(Defaults());
  ASSERT_TRUE(text);
  EXPECT_EQ(*text,
            R"({"orderInbox":{"statuses":["new","confirmed","inprocess","manufactured",)"
            R"("pickupready","delivered","onhold_feedback","onhold_doc_feedback",)"
            R"("onhold_missing_goods","onhold_other"],"deliveries":["pickup","machine",)"
            R"("shipping","unknown"]},"prescriptionInbox":{"statuses":["new","confirmed",)"
            R"("canceled","complete","unknown"],"actions":["accept","reject","assign"]},)"
            R"("filling":{"statuses":["confirmed","inprocess"],"deliveries":["pickup","machine",)"
            R"("shipping","unknown"],"payments":{"pickup":"any","machine":"any",)"
            R"("shipping":"settled","unknown":"settled"},"paymentOverrides":[]},)"
            R"("pickup":{"statuses":["manufactured","pickupready"],"deliveries":["pickup",)"
            R"("machine"]},"shipping":{"statuses":["manufactured"],"deliveries":["shipping",)"
            R"("unknown"]}})");
  // What the merge writes reads back as the same policy.
  auto again = Merge(*text);
  ASSERT_TRUE(again) << again.error().Message();
  EXPECT_EQ(*again, Defaults());
}

}  // namespace
}  // namespace kalvento::domain::workflow
