/*
 * Feeds literal JSON records through the wire decoders and compares the results with hand-written
 * expectations. Order cases go through MustDecode, so each one covers both steps at once: reading
 * the members, then applying the rules that turn them into an Order. Flags have no place in an
 * Order and are checked on the decoded product instead, and the unit conversions are called
 * directly. Table rows splice a raw JSON fragment into a small record and put that fragment in the
 * trace, so a failure names its row. The tests share no state and can run in any order.
 */
#include "internal/integrations/shop/wire.h"

#include <gtest/gtest.h>

#include <string>

#include "internal/platform/clock/clock.h"

namespace kalvento::integrations::shop {
namespace {

using domain::inventory::Kind;
using domain::shipping::AddressSource;

// Reports a failed decode without stopping the test: gtest's ASSERT macros need a function
// returning void, so this uses EXPECT and hands back an empty Order. One broken record may
// therefore show up as several failed comparisons, the first of which carries the JSON and the
// error message. The message is streamed only on failure, so error() isn't reached for a good
// result.
Order MustDecode(const std::string& json) {
  auto o = DecodeOrderRecord(json);
  EXPECT_TRUE(o) << json << ": " << o.error().Message();
  return o ? *o : Order{};
}

// Dereferences the parse result unchecked, so the argument must be a valid RFC 3339 literal.
clock::Instant At(const char* rfc3339) { return *clock::ParseRFC3339(rfc3339); }

TEST(WireKindsTest, AmountIsALenientNumber) {
  struct Case {
    // Pasted after the colon as is, so quotes inside the literal decide the JSON type: 12.5
    // arrives as a number, "12.5" as a string. Both must give the same Num.
    const char* raw;
    // Num{} means absent, which differs from a zero. A text too large for a double, such as 1e999,
    // must come out absent and not as infinity.
    Num want;
  } cases[] = {
      {"12.5", Num::Of(12.5)},
      {R"("12.5")", Num::Of(12.5)},
      {R"(" 12.5 ")", Num::Of(12.5)},
      {"null", Num{}},
      {R"("")", Num{}},
      {R"("abc")", Num{}},
      {R"("1e999")", Num{}},
      {R"("NaN")", Num{}},
      {"true", Num{}},
      {R"({"x":1})", Num{}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.raw);
    // The record's amount member ends up in the order's value field.
    EXPECT_EQ(MustDecode(std::string(R"({"amount":)") + c.raw + "}").value, c.want);
  }
}

// Anything outside the accepted spellings reads as false and still decodes: "yes" and even the
// array [1] must not fail the product.
TEST(WireKindsTest, IrradiatedIsAFlag) {
  struct Case {
    const char* raw;
    bool want;
  } cases[] = {
      {"true", true},     {R"("TRUE")", true}, {"1", true},    {R"("1")", true},
      {R"(" 1 ")", true}, {R"("yes")", false}, {"0", false},   {"null", false},
      {"false", false},   {R"("")", false},    {"[1]", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.raw);
    auto p = DecodeWireProduct(std::string(R"({"irradiated":)") + c.raw + "}");
    ASSERT_TRUE(p) << p.error().Message();
    EXPECT_EQ(p->irradiated, c.want);
  }
  // A missing flag reads as false. The other two members cross the types: a quoted 3 becomes a
  // number, and the bare number 18.5 keeps its digits as text.
  auto absent = DecodeWireProduct(R"({"availibility":"3","thc":18.5})");
  ASSERT_TRUE(absent);
  EXPECT_FALSE(absent->irradiated);
  EXPECT_EQ(absent->availibility, Num::Of(3));
  EXPECT_EQ(absent->thc, "18.5");
}

TEST(WireKindsTest, TextsKeepStringsAndTakeOtherValuesRaw) {
  struct Case {
    const char* raw;
    std::string want;
  } cases[] = {
      {"22", "22"},
      {"null", ""},
      {R"(" 22 % ")", " 22 % "},
      {"true", "true"},
      {R"({"a": 1})", R"({"a": 1})"},
      {R"("\u003c1")", "<1"},
      // A byte that is not UTF-8 reads as U+FFFD, inside a string or in a
      // value kept as its text, so the stored form reads back unchanged.
      {"\"<\xAC\"", "<\xEF\xBF\xBD"},
      {"{\"a\":\"\xACu003c\"}", "{\"a\":\"\xEF\xBF\xBDu003c\"}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.raw);
    const Order o = MustDecode(std::string(R"({"items":[{"name":"x","thc":)") + c.raw + "}]}");
    ASSERT_EQ(o.lines.size(), 1u);
    EXPECT_EQ(o.lines[0].thc, c.want);
    // Encodes, decodes and encodes again, then compares the two encoded forms. Equal texts show
    // that storing an order repeatedly doesn't alter it further.
    auto stored = EncodeOrder(o);
    ASSERT_TRUE(stored.has_value());
    auto back = DecodeOrder(*stored);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(EncodeOrder(*back), stored);
  }
}

// An object or array counts as blank here, so {"line":"Hof"} gives way to the second spelling,
// whose value is trimmed. With both filled, addAddress wins. No delivery address is sent, so the
// customer's addition also appears in the delivery.
TEST(WireKindsTest, StreetAdditionTakesTheFirstNonBlankOfBothSpellings) {
  const Order o = MustDecode(
      R"({"customer":{"addAddress":{"line":"Hof"},"addAdress":" Hinterhaus ","street":"Weg 1"}})");
  EXPECT_EQ(o.customer.street_add, "Hinterhaus");
  EXPECT_EQ(o.delivery.street_add, "Hinterhaus");
  const Order first = MustDecode(R"({"customer":{"addAddress":"Hof","addAdress":"Haus"}})");
  EXPECT_EQ(first.customer.street_add, "Hof");
  const Order listed = MustDecode(R"({"customer":{"addAddress":[1],"addAdress":7}})");
  EXPECT_EQ(listed.customer.street_add, "7");
}

// Walks the fallback chains: orderNumber is only blanks, so orderNr supplies N-1 and number isn't
// consulted; reservation likewise beats status. Trimming differs by field: the numbers and the id
// lose their outer blanks, while doc_id and payment_attribute keep theirs.
TEST(WireOrderTest, FirstNonBlankMembersAndTrimming) {
  const Order o = MustDecode(R"({"pharmacyId":7,"orderNumber":"  ","orderNr":" N-1 ",
      "number":"N-2","orderId":" s-9 ","docId":" d ","billingNr":" R1 ","stornoNr":" S1 ",
      "reservation":"confirmed","status":"new","payment":"paid","prescription":"open",
      "paymentAttribute":" local "})");
  EXPECT_EQ(o.pharmacy_id, 7);
  EXPECT_EQ(o.number, "N-1");
  EXPECT_EQ(o.id, "s-9");
  EXPECT_EQ(o.doc_id, " d ");
  EXPECT_EQ(o.billing.invoice_number, "R1");
  EXPECT_EQ(o.billing.cancellation_number, "S1");
  EXPECT_EQ(o.status, "confirmed");
  EXPECT_EQ(o.payment, "paid");
  EXPECT_EQ(o.prescription, "open");
  EXPECT_EQ(o.payment_attribute, " local ");
  // These three fields keep their empty state, since nothing in the record fills them.
  EXPECT_FALSE(o.status_pending);
  EXPECT_TRUE(clock::IsZero(o.lines_read_at));
  EXPECT_FALSE(o.intake_evidence.has_value());
}

TEST(WireOrderTest, KeysMatchExactlyFirstThenWithoutCase) {
  EXPECT_EQ(MustDecode(R"({"ORDERNUMBER":"X-1"})").number, "X-1");
  // OrderNumber matches orderNumber without regard to case and still outranks orderNr, although
  // that key is spelled exactly. Precedence among members doesn't depend on how a key was matched.
  EXPECT_EQ(MustDecode(R"({"OrderNumber":"X-2","orderNr":"Y"})").number, "X-2");
}

// Express and standard, in any case, become DELIVERY and pickup becomes PICKUP; another word is
// kept, trimmed. A blank shipping method falls back to the delivery word in its original case, so
// Express gives DELIVERY with method Express. A filled method is kept untrimmed, and it doesn't
// set the type.
TEST(WireOrderTest, DeliveryTypeAndShippingMethod) {
  struct Case {
    const char* members;
    const char* type;
    const char* method;
  } cases[] = {
      {R"("deliveryType":"express")", "DELIVERY", "express"},
      {R"("deliveryType":"Express","shippingMethod":"  ")", "DELIVERY", "Express"},
      {R"("delivery":"STANDARD")", "DELIVERY", "STANDARD"},
      {R"("deliveryType":"pickup")", "PICKUP", "pickup"},
      {R"("deliveryType":" Bote ")", "Bote", "Bote"},
      {R"("deliveryType":"EXPRESS","shippingMethod":" DHL ")", "DELIVERY", " DHL "},
      {R"("shippingMethod":"DHL")", "", "DHL"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.members);
    const Order o = MustDecode(std::string("{") + c.members + "}");
    EXPECT_EQ(o.delivery_type, c.type);
    EXPECT_EQ(o.carrier.shipping_method, c.method);
  }
  const Order o =
      MustDecode(R"({"shipmentType":" a ","carrier":"b","deliveryService":"c","versandart":"d"})");
  EXPECT_EQ(o.carrier.shipment_type, " a ");
  EXPECT_EQ(o.carrier.carrier, "b");
  EXPECT_EQ(o.carrier.delivery_service, "c");
  EXPECT_EQ(o.carrier.shipping_kind, "d");
}

TEST(WireOrderTest, Shipments) {
  struct Case {
    const char* name;
    const char* member;  // nullptr: absent
    // Separates "no shipments" from "nothing usable was said". Null and {} are known and empty; an
    // absent member, a non-object or a blank number is unknown. One bad entry discards the rest: a
    // good DHL number beside a blank express number yields no shipments.
    bool known;
    // DHL comes before express whatever the order in the JSON, and the numbers are trimmed.
    std::vector<OrderShipment> want;
  } cases[] = {
      {"absent", nullptr, false, {}},
      {"null", "null", true, {}},
      {"empty object", "{}", true, {}},
      {"blank DHL number", R"({"DHL":{"shipmentNo":" "}})", false, {}},
      {"blank express number",
       R"({"DHL":{"shipmentNo":"1"},"DHL_EXPRESS":{"shipmentTrackingNumber":""}})",
       false,
       {}},
      {"not an object", R"("DHL 1")", false, {}},
      {"wrong member type", R"({"DHL":{"shipmentNo":5}})", false, {}},
      {"both",
       R"({"DHL_EXPRESS":{"shipmentTrackingNumber":" E1 "},"DHL":{"shipmentNo":"D1"}})",
       true,
       {{"D1", "dhl"}, {"E1", "dhl_express"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Order o = MustDecode(c.member ? std::string(R"({"shipment":)") + c.member + "}" : "{}");
    EXPECT_EQ(o.shipments_known, c.known);
    EXPECT_EQ(o.shipments, c.want);
  }
}

// An unreadable date gives the zero instant and leaves the order usable. That covers impossible
// values as well as foreign layouts: 30 February and hour 25 are rejected, not rolled over. An
// offset is converted, so 10:11:12+01:00 equals 09:11:12Z.
TEST(WireOrderTest, CreationTimes) {
  struct Case {
    const char* text;
    clock::Instant want;
  } cases[] = {
      {"2025-03-03", At("2025-03-03T00:00:00Z")},
      {" 2025-03-03T10:11:12+01:00 ", At("2025-03-03T09:11:12Z")},
      {"2025-03-03T10:11:12.75Z", At("2025-03-03T10:11:12.75Z")},
      {"2025-03-03 10:11:12", At("2025-03-03T10:11:12Z")},
      {"2025-03-03 10:11:12.5", At("2025-03-03T10:11:12.5Z")},
      {"03.03.2025", {}},
      {"2025-02-30", {}},
      {"2025-03-03 25:00:00", {}},
      {"", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(MustDecode(std::string(R"({"createdAt":")") + c.text + "\"}").created_at, c.want);
  }
}

TEST(WireOrderTest, DeliveryAddresses) {
  // The address carries no name of its own, so the customer's trimmed name is used, while the
  // phone comes from the address. The customer's blank phone gives way to phoneNumber.
  const Order named = MustDecode(R"({"customer":{"firstName":" Erika ","lastName":"Muster",
      "email":" e@x ","phone":" ","phoneNumber":"0301","city":" Berlin "},
      "deliveryAddress":{"street":" Weg 1 ","streetAdd":"HH","postalCode":"10115",
      "city":"Berlin","country":"DE","phoneNumber":" 0302 "}})");
  EXPECT_EQ(named.customer_name, "Erika Muster");
  EXPECT_EQ(named.customer.phone, "0301");
  EXPECT_EQ(named.customer_city, "Berlin");
  EXPECT_EQ(named.delivery, (domain::shipping::Address{.source = AddressSource::kDelivery,
                                                       .name = "Erika Muster",
                                                       .street = "Weg 1",
                                                       .street_add = "HH",
                                                       .postal_code = "10115",
                                                       .city = "Berlin",
                                                       .country = "DE",
                                                       .phone = "0302"}));

  // A blank last name leaves Max without a trailing space, and the customer's last name isn't
  // mixed in.
  const Order own = MustDecode(
      R"({"customer":{"lastName":"Muster"},"deliveryAddress":{"firstName":"Max","lastName":" "}})");
  EXPECT_EQ(own.delivery.name, "Max");

  // An empty object still counts as a delivery address: the source says so, and only the name is
  // borrowed.
  const Order empty = MustDecode(R"({"customer":{"lastName":"Muster"},"deliveryAddress":{}})");
  EXPECT_EQ(empty.delivery,
            (domain::shipping::Address{.source = AddressSource::kDelivery, .name = "Muster"}));

  const Order billing =
      MustDecode(R"({"customer":{"firstName":"Erika","lastName":"Muster","_source":" Billing "}})");
  EXPECT_EQ(billing.delivery,
            (domain::shipping::Address{.source = AddressSource::kBilling, .name = "Erika Muster"}));

  // With source "shop" and nothing but a name, the delivery stays entirely default; even the name
  // isn't copied.
  const Order none = MustDecode(R"({"customer":{"firstName":"Erika","_source":"shop"}})");
  EXPECT_EQ(none.delivery, domain::shipping::Address{});

  // Null acts like an absent address, so the customer's street is used and the source stays
  // unknown.
  const Order nulled = MustDecode(R"({"customer":{"street":"Weg 2"},"deliveryAddress":null})");
  EXPECT_EQ(nulled.delivery,
            (domain::shipping::Address{.source = AddressSource::kUnknown, .street = "Weg 2"}));
}

TEST(WireOrderTest, ItemsAndTheirProducts) {
  const Order o = MustDecode(R"({"items":[
      {"name":" Blüte A ","thc":22,"slug":"","url":"/a","pzn":"1","amount":"10",
       "pricePerGram":9.5,"price":99,"type":"flower"},
      {"amount":5,"product":{"price":"12","url":"/p","name":"Produkt",
       "flower":{"name":"Ident","url":"/i","pzn":"77","thc":"18","cbd":"<1"}}},
      {"name":"Tropfen","category":"Extrakt","product":{"price":-1,"url":"/q",
       "flower":{"url":"/f"},"extract":{"url":"/e","pzn":"9"}}},
      {"name":"Öl 10","product":null}
  ]})");
  ASSERT_EQ(o.lines.size(), 4u);
  // The blank slug gives way to url, and pricePerGram 9.5 is taken over price 99.
  EXPECT_EQ(o.lines[0], (Line{.name = "Blüte A",
                              .thc = "22",
                              .slug = "/a",
                              .pzn = "1",
                              .kind = Kind::kFlower,
                              .amount = Num::Of(10),
                              .price_per_gram = Num::Of(9.5)}));
  // Flower identity alone: names, slug, PZN and strengths fill in, the kind
  // word becomes the type, the product's price the line's.
  EXPECT_EQ(o.lines[1], (Line{.name = "Produkt",
                              .thc = "18",
                              .cbd = "<1",
                              .slug = "/i",
                              .pzn = "77",
                              .kind = Kind::kFlower,
                              .amount = Num::Of(5),
                              .price_per_gram = Num::Of(12)}));
  // Both identities: none taken; the type stays empty and the category
  // decides; a negative product price is not taken.
  EXPECT_EQ(o.lines[2], (Line{.name = "Tropfen", .slug = "/q", .kind = Kind::kExtract}));
  EXPECT_EQ(o.lines[3].kind, Kind::kExtract);  // by its name
}

// Strictness reaches into nested objects and list elements: one bad name in an item fails the
// whole record. The last two rows are a truncated object and a top level that isn't an object.
TEST(WireOrderTest, PlainMembersOfAnotherTypeFailTheRecord) {
  for (const char* json : {
           R"({"customer":{"firstName":5}})",
           R"({"createdAt":20250303})",
           R"({"pharmacyId":"7"})",
           R"({"pharmacyId":7.5})",
           R"({"customer":"Erika"})",
           R"({"items":{}})",
           R"({"items":[{"name":["x"]}]})",
           R"({"deliveryAddress":{"city":1}})",
           R"({"orderNumber":"A",)",
           R"([])",
       }) {
    SCOPED_TRACE(json);
    EXPECT_FALSE(DecodeOrderRecord(json));
  }
}

// The result has one slot per record in input order, so the failed A-2 still occupies index 1 and
// A-3 stays at index 2.
TEST(WireOrderTest, ABrokenRecordFailsOnlyItsOwnSlot) {
  auto page = DecodeOrderRecords(
      R"([{"orderNumber":"A-1","amount":"5"}, {"orderNumber":"A-2","customer":{"city":9}},
          {"orderNumber":"A-3"}])");
  ASSERT_TRUE(page) << page.error().Message();
  ASSERT_EQ(page->size(), 3u);
  ASSERT_TRUE((*page)[0]);
  EXPECT_EQ((*page)[0]->number, "A-1");
  EXPECT_EQ((*page)[0]->value, Num::Of(5));
  EXPECT_FALSE((*page)[1]);
  ASSERT_TRUE((*page)[2]);
  EXPECT_EQ((*page)[2]->number, "A-3");

  // A truncated array fails entirely, even though its first record is complete. An object in place
  // of the array fails too, whereas null succeeds as an empty list.
  EXPECT_FALSE(DecodeOrderRecords(R"([{"orderNumber":"A-1"},)"));
  EXPECT_FALSE(DecodeOrderRecords(R"({"orders":[]})"));
  auto none = DecodeOrderRecords("null");
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

// 1.5 grams become 1500 milligrams and a price of 9.5 becomes 950 cents. Refused values differ:
// 2e7 grams give no value, but a price of 1e9 gives 0, the same as an absent price, so callers
// can't tell those two apart.
TEST(WireConversionsTest, GramsAndPrices) {
  EXPECT_FALSE(GramsOf(Num{}).has_value());
  EXPECT_EQ(GramsOf(Num::Of(1.5)), domain::inventory::Grams(1500));
  EXPECT_FALSE(GramsOf(Num::Of(2e7)).has_value());
  EXPECT_EQ(PricePerGramOf(Num::Of(9.5)), domain::inventory::PricePerGram(950));
  EXPECT_EQ(PricePerGramOf(Num{}), domain::inventory::PricePerGram(0));
  EXPECT_EQ(PricePerGramOf(Num::Of(1e9)), domain::inventory::PricePerGram(0));
}

}  // namespace
}  // namespace kalvento::integrations::shop
