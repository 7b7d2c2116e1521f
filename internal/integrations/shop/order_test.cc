#include "internal/integrations/shop/order.h"

#include <gtest/gtest.h>

#include "internal/integrations/shop/fingerprint.h"
#include "internal/platform/clock/clock.h"

namespace kalvento::integrations::shop {
namespace {

TEST(CustomerTest, NameJoinsTheGivenPartsWithoutStrayBlanks) {
  struct Case {
    const char* name;
    Customer customer;
    std::string want;
  } cases[] = {
      {"both", {.first_name = " Erika ", .last_name = " Muster "}, "Erika Muster"},
      {"last only", {.last_name = "Muster"}, "Muster"},
      {"first only", {.first_name = "Erika"}, "Erika"},
      {"neither", {.first_name = "  ", .last_name = ""}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.customer.Name(), c.want);
  }
}

TEST(OrderBillingTest, IsZeroOnlyWhenEveryReferenceIsEmpty) {
  EXPECT_TRUE(OrderBilling{}.IsZero());
  EXPECT_FALSE(OrderBilling{.cancellation_number = "S-1"}.IsZero());
  EXPECT_FALSE(OrderBilling{.invoice_id = "9"}.IsZero());
}

Order FullOrder() {
  Order o;
  o.pharmacy_id = 42;
  o.shipments = {{"00340434", std::string(kCarrierDHL)}, {"JD01", std::string(kCarrierDHLExpress)}};
  o.shipments_known = true;
  o.number = "A-1";
  o.id = "shop-1";
  o.doc_id = " doc ";
  o.billing.invoice_id = "inv";
  o.customer_message = "Bitte <klingeln> & warten";
  o.created_at = *clock::ParseRFC3339("2025-03-03T10:11:12.125Z");
  o.status = "confirmed";
  o.status_pending = true;
  o.payment = "paid";
  o.prescription = "ok";
  o.delivery_type = "DELIVERY";
  o.carrier.shipping_method = "DHL";
  o.value = Num::Of(95);
  o.customer = {.first_name = "Erika", .last_name = "Muster", .city = "Berlin"};
  o.customer_name = "Erika Muster";
  o.customer_city = "Berlin";
  o.delivery = {.source = domain::shipping::AddressSource::kBilling, .name = "Erika Muster"};
  o.lines = {{.name = "Blüte",
              .thc = "22",
              .cbd = "<1",
              .slug = "b",
              .pzn = "1",
              .kind = domain::inventory::Kind::kExtract,
              .amount = Num::Of(2.5)},
             {.name = "Ohne Menge"}};
  o.lines_read_at = *clock::ParseRFC3339("2025-03-04T00:00:00Z");
  return o;
}

TEST(StoredOrderTest, ReadsBackEqualAndWritesTheSameBytes) {
  const Order o = FullOrder();
  auto text = EncodeOrder(o);
  ASSERT_TRUE(text) << text.error().Message();
  auto back = DecodeOrder(*text);
  ASSERT_TRUE(back) << back.error().Message();
  EXPECT_EQ(*back, o);
  EXPECT_FALSE(back->lines[1].amount.IsSet());
  EXPECT_FALSE(back->lines[1].price_per_gram.IsSet());
  EXPECT_EQ(*EncodeOrder(*back), *text);

  // The member names are load-bearing (the change feed strips LinesReadAt by
  // name); absent numbers are null, the kind and address source integers.
  EXPECT_NE(text->find(R"("LinesReadAt":"2025-03-04T00:00:00Z")"), std::string::npos) << *text;
  EXPECT_NE(text->find(R"("CreatedAt":"2025-03-03T10:11:12.125Z")"), std::string::npos);
  EXPECT_NE(text->find(R"("Kind":2,"Amount":2.5,"PricePerGram":null)"), std::string::npos);
  EXPECT_NE(text->find(R"("Kind":0,"Amount":null,"PricePerGram":null)"), std::string::npos);
  EXPECT_NE(text->find(R"("Delivery":{"Source":2,"Name":"Erika Muster")"), std::string::npos);
  EXPECT_NE(text->find(R"("Carrier":{"ShippingMethod":"DHL","ShipmentType":"")"),
            std::string::npos);
  EXPECT_EQ(
      text->rfind(R"({"PharmacyID":42,"Shipments":[{"Tracking":"00340434","Carrier":"dhl"})", 0),
      0u);
}

TEST(StoredOrderTest, NeverCarriesIntakeEvidence) {
  Order full = FullOrder();
  full.lines[1].amount = Num::Of(1);
  const Order listed = WithoutLines(full);
  ASSERT_TRUE(listed.intake_evidence.has_value());
  ASSERT_FALSE(IntakeFingerprint(listed).empty());
  auto text = EncodeOrder(listed);
  ASSERT_TRUE(text);
  auto back = DecodeOrder(*text);
  ASSERT_TRUE(back);
  EXPECT_FALSE(back->intake_evidence.has_value());
  EXPECT_EQ(IntakeFingerprint(*back), "");
  EXPECT_EQ(*back, listed);  // evidence is never compared
}

TEST(StoredOrderTest, NumbersReadFromNumericStringsNullAndEmptyObjects) {
  auto o = DecodeOrder(R"({"Value":" 12.5 ","Lines":[{"Amount":"{}","PricePerGram":null},
                          {"Amount":{}}]})");
  ASSERT_TRUE(o) << o.error().Message();
  EXPECT_EQ(o->value, Num::Of(12.5));
  ASSERT_EQ(o->lines.size(), 2u);
  EXPECT_FALSE(o->lines[0].amount.IsSet());
  EXPECT_FALSE(o->lines[1].amount.IsSet());
}

TEST(StoredOrderTest, RefusesBrokenTexts) {
  for (const char* text : {"", "{", R"({"Number":5})", R"({"Lines":{}})", R"({"Kind":"x"} x)"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(DecodeOrder(text));
  }
}

TEST(OrderTest, CopiesShareNoLinesOrShipments) {
  const Order original = FullOrder();
  Order copy = original;
  copy.lines[0].thc = "30";
  copy.shipments[0].tracking = "other";
  EXPECT_EQ(original.lines[0].thc, "22");
  EXPECT_EQ(original.shipments[0].tracking, "00340434");
}

}  // namespace
}  // namespace kalvento::integrations::shop
