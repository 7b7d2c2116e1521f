#include "internal/domain/workflow/policy.h"

#include <gtest/gtest.h>

#include <string>

namespace kalvento::domain::workflow {
namespace {

TEST(PolicyTest, DeliveryClassAndKey) {
  EXPECT_EQ(DeliveryClass(Facts{.delivery_type = "machine", .channel = "pickup"}), "machine");
  EXPECT_EQ(DeliveryClass(Facts{.delivery_type = "DHL", .channel = "shipping"}), "shipping");
  EXPECT_EQ(DeliveryClass(Facts{.delivery_type = "DHL", .channel = "unknown"}), "unknown");

  EXPECT_EQ(DeliveryKey("  DHL Express "), "dhl express");
  EXPECT_EQ(DeliveryKey(std::string(128, 'A')), std::string(128, 'a'));
  EXPECT_EQ(DeliveryKey(std::string(129, 'a')), "");
  EXPECT_EQ(DeliveryKey("a\xc2\x85"), "");  // U+0085
  EXPECT_EQ(DeliveryKey("\xff"), "");
  EXPECT_EQ(DeliveryKey("   "), "");
}

TEST(PolicyTest, FillingReasons) {
  auto with_override = Merge(
      R"({"filling":{"paymentOverrides":[{"delivery":" Kurier ","payment":"open-or-settled"}]}})");
  ASSERT_TRUE(with_override) << with_override.error().Message();
  const Policy defaults = Defaults();
  const Facts shipping{.status = "confirmed",
                       .payment = "open",
                       .prescription = "ok",
                       .delivery_type = "KURIER",
                       .channel = "shipping"};
  struct Case {
    const char* name;
    const Policy* policy;
    Facts facts;
    const char* reason;
  };
  Facts initiated = shipping;
  initiated.payment = "initiated";
  Facts paid = shipping;
  paid.payment = "paid";
  Facts pending = paid;
  pending.pending = true;
  Facts manufactured = paid;
  manufactured.status = "manufactured";
  Facts machine = shipping;
  machine.delivery_type = "Machine";
  machine.channel = "pickup";
  const Case cases[] = {
      {"shipping open under the defaults", &defaults, shipping, "payment_required"},
      {"shipping paid", &defaults, paid, ""},
      {"override allows open", &*with_override, shipping, ""},
      {"override refuses initiated", &*with_override, initiated, "payment_not_allowed"},
      {"pending first", &defaults, pending, "status_pending"},
      {"manufactured", &defaults, manufactured, "status_not_allowed"},
      {"machine pays any", &defaults, machine, ""},
      {"prescription open", &defaults,
       Facts{.status = "confirmed", .payment = "paid", .prescription = "open", .channel = "pickup"},
       "prescription_missing"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.policy->FillingBlocker(c.facts), c.reason);
    EXPECT_EQ(c.policy->FillingReady(c.facts), std::string(c.reason).empty());
  }

  // manufactured is never fillable, whatever the filling statuses say.
  Policy wide = Defaults();
  wide.filling.statuses.push_back("manufactured");
  EXPECT_EQ(wide.FillingBlocker(manufactured), "status_not_allowed");
  // A delivery class outside the filling deliveries.
  Policy no_shipping = Defaults();
  no_shipping.filling.deliveries = {"pickup"};
  EXPECT_EQ(no_shipping.FillingBlocker(paid), "delivery_not_allowed");
  // The evidence alone does not look at the status.
  EXPECT_EQ(defaults.FulfilmentBlocker(manufactured), "");
  // A rule that is none of the three refuses.
  Policy odd = Defaults();
  odd.filling.payments.shipping = "later";
  EXPECT_EQ(odd.FulfilmentBlocker(paid), "payment_not_allowed");
}

TEST(PolicyTest, InboxesAndPrescriptions) {
  const Policy p = Defaults();
  const Facts pickup_ready{.status = "pickupready", .channel = "pickup"};
  EXPECT_TRUE(p.Visible("pickup", pickup_ready));
  EXPECT_TRUE(p.Visible("orderInbox", pickup_ready));
  EXPECT_FALSE(p.Visible("shipping", pickup_ready));
  EXPECT_FALSE(p.Visible("office", pickup_ready));
  EXPECT_TRUE(p.Visible("shipping", Facts{.status = "manufactured", .channel = "unknown"}));

  EXPECT_TRUE(p.PrescriptionVisible("weird"));
  Policy narrow = Defaults();
  narrow.prescription_inbox.statuses = {"new"};
  EXPECT_FALSE(narrow.PrescriptionVisible("weird"));
  EXPECT_TRUE(narrow.PrescriptionVisible("new"));
  EXPECT_TRUE(p.PrescriptionAction("assign"));
  EXPECT_FALSE(p.PrescriptionAction("Assign"));
}

}  // namespace
}  // namespace kalvento::domain::workflow
