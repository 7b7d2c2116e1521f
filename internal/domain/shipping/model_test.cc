/*
 * Pins the pure functions of the shipping domain to literal inputs and results: carrier parsing,
 * request validation, recipients, label helpers and fault texts. The tests set up no store and no
 * carrier connection. Request and address values come from the shared fixtures and are changed one
 * field or two at a time, so a failing expectation points at the changed field.
 */
#include "internal/domain/shipping/model.h"

#include <gtest/gtest.h>

#include "internal/domain/shipping/error.h"
#include "internal/domain/shipping/shipping_test_support.h"
#include "internal/kernel/apperr/apperr.h"

namespace kalvento::domain::shipping {
namespace {

// Success becomes "", so one table column can hold both outcomes. An error that carries no
// shipping fault gets a text that equals none of the expected codes, so the comparison fails
// instead of following a null result.
std::string Code(const errs::Result<void>& r) {
  if (r) return "";
  auto e = FindError(r.error());
  return e ? std::string(e->code.String()) : "<not a shipping fault>";
}

TEST(ShippingModel, CarrierOf) {
  // Case and outer blanks do not matter. Blank text is kUnknown, while a name that is not
  // recognised is kOther.
  EXPECT_EQ(CarrierOf("  STANDARD "), Carrier::kDHL);
  EXPECT_EQ(CarrierOf(" \t"), Carrier::kUnknown);
  EXPECT_EQ(CarrierOf("Hermes"), Carrier::kOther);
  EXPECT_EQ(CarrierOf("Dhl EXPRESS"), Carrier::kDHLExpress);
  EXPECT_EQ(CarrierOf("DHL Paket"), Carrier::kDHL);
  EXPECT_EQ(String(Carrier::kNotSet), "unbekannt");
  // A number cast into the enum still gets a text; 9 reads the same as kNotSet.
  EXPECT_EQ(String(static_cast<Carrier>(9)), "unbekannt");
  EXPECT_EQ(String(static_cast<ServiceLevel>(7)), "from_order");
  EXPECT_EQ(String(static_cast<Trigger>(7)), "none");
  EXPECT_TRUE(Purchasable(Carrier::kDHLExpress));
  EXPECT_FALSE(Purchasable(Carrier::kOther));
}

// The weight rows fix an inclusive range of 1 to 70000 grams. The billing row passes with every
// address field blank, so a complete address is demanded only of the delivery source.
TEST(ShippingModel, ValidateRequestInOrder) {
  struct Case {
    const char* name;
    std::function<void(Request&)> change;
    std::string code;
  };
  const Case cases[] = {
      {"valid", [](Request&) {}, ""},
      {"no order", [](Request& r) { r.order = {}; }, "validation.malformed"},
      {"bad trigger before cached address",
       [](Request& r) {
         // Two defects at once show the order of the checks: the trigger comes first, so its code
         // wins over the resource.precondition_failed that the address alone would give.
         r.trigger = Trigger::kNone;
         r.address_authoritative = false;
       },
       "validation.required"},
      {"cached address", [](Request& r) { r.address_authoritative = false; },
       "resource.precondition_failed"},
      {"weight 0", [](Request& r) { r.weight_grams = 0; }, "validation.out_of_range"},
      {"weight 70001", [](Request& r) { r.weight_grams = 70001; }, "validation.out_of_range"},
      {"weight 1", [](Request& r) { r.weight_grams = 1; }, ""},
      {"weight 70000", [](Request& r) { r.weight_grams = 70000; }, ""},
      {"other carrier without level", [](Request& r) { r.carrier = Carrier::kOther; },
       "shipping.carrier_unknown"},
      {"other carrier with level",
       [](Request& r) {
         // Without a level the same carrier is refused; an explicit level makes it acceptable.
         r.carrier = Carrier::kOther;
         r.level = ServiceLevel::kExpress;
       },
       ""},
      {"incomplete delivery address", [](Request& r) { r.address.city = " "; },
       "shipping.recipient_incomplete"},
      {"billing address with blanks",
       [](Request& r) { r.address = Address{.source = AddressSource::kBilling}; }, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Built anew for each row, so one row's change cannot leak into the next.
    Request r = fixtures::DHLRequest("A-1");
    c.change(r);
    const auto got = Validate(r);
    EXPECT_EQ(Code(got), c.code);
    // The "no order" row has no number the fault could carry, so the order is compared only where
    // the request kept one.
    if (!got && !r.order.IsZero()) {
      EXPECT_EQ(FindError(got.error())->order, "A-1");
    }
  }
  Request other = fixtures::DHLRequest("A-1");
  other.carrier = Carrier::kOther;
  auto refused = Validate(other);
  ASSERT_FALSE(refused);
  EXPECT_EQ(FindError(refused.error())->carrier, Carrier::kOther);
  EXPECT_EQ(refused.error().Message(), "shipping A-1: shipping.carrier_unknown (sonstige)");
}

TEST(ShippingModel, Recipient) {
  // A street of blanks counts as missing just like the empty city. The unset name is not reported.
  Address a{.source = AddressSource::kDelivery, .street = "  ", .postal_code = "1", .city = ""};
  auto incomplete = RecipientOf(a);
  ASSERT_FALSE(incomplete);
  EXPECT_EQ(FindError(incomplete.error())->missing, (std::vector<std::string>{"street", "city"}));
  EXPECT_EQ(incomplete.error().Message(),
            "shipping: shipping.recipient_incomplete (missing [street city])");

  a = fixtures::DeliveryAddress();
  a.name = " Erika ";
  a.street_add = " Hinterhaus ";
  auto built = RecipientOf(a);
  ASSERT_TRUE(built);
  EXPECT_TRUE(built->built);
  EXPECT_EQ(built->recipient.name, "Erika");
  // The addition is trimmed and joined to the street with a single blank.
  EXPECT_EQ(built->recipient.street, "Hauptstraße 5 Hinterhaus");
  // A complete address from the billing source is no fault, but it yields no built recipient
  // either.
  a.source = AddressSource::kBilling;
  EXPECT_FALSE(RecipientOf(a)->built);
}

TEST(ShippingModel, LabelHelpers) {
  EXPECT_EQ(LabelFilename("A 1/2"), "A_1_2-dhl.pdf");
  // The two bytes of "ä" become one underscore, so replacement works per character and not per
  // byte.
  EXPECT_EQ(LabelFilename("Bä-1"), "B_-1-dhl.pdf");
  EXPECT_EQ(LabelFilename(""), "label-dhl.pdf");
  // The cut to 128 applies to the order part; the suffix comes on top.
  EXPECT_EQ(LabelFilename(std::string(200, 'x')), std::string(128, 'x') + "-dhl.pdf");

  // The literal is split after \xff because the digit 5 would otherwise be read as part of the hex
  // escape. Tab, invalid byte and zero-width space each turn into a blank, and outer blanks go.
  EXPECT_EQ(NormalizeTracking(" 00\t34\xff"
                              "5\u200b6 "),
            "00 34 5 6");
  EXPECT_EQ(NormalizeTracking("Ä\uFFFD"), "Ä");
  // 127 bytes plus the two of "ü" make 129, so a cut at 128 would split the character. It is
  // dropped whole, and 127 bytes remain.
  const std::string long_text = std::string(127, 'a') + "ü" + "b";
  EXPECT_EQ(NormalizeTracking(long_text), std::string(127, 'a'));

  // The prefix takes five bytes, so this document has exactly the largest allowed size and the
  // next one is a byte over.
  EXPECT_TRUE(ValidateLabelPDF("%PDF-" + std::string(kMaxLabelPDFBytes - 5, 'x')));
  EXPECT_FALSE(ValidateLabelPDF("%PDF-" + std::string(kMaxLabelPDFBytes - 4, 'x')));
  EXPECT_FALSE(ValidateLabelPDF("%PDF"));
  EXPECT_FALSE(ValidateLabelPDF(""));

  const Label full{.order = "A",
                   .tracking = "T",
                   .url = "https://x",
                   .pdf = "%PDF-",
                   .filename = "f",
                   .content_type = "c"};
  const Label m = Marker(full, fixtures::kT0);
  EXPECT_EQ(m.created_at, fixtures::kT0);
  EXPECT_TRUE(IsMarker(m));
  EXPECT_FALSE(HasPayload(m));
  // A label that holds nothing but its order leaves nothing to mark, even with a time set.
  EXPECT_FALSE(IsMarker(Marker(Label{.order = "A"}, fixtures::kT0)));
  EXPECT_FALSE(IsReceipt(Label{.order = "A"}));
  EXPECT_TRUE(IsReceipt(Label{.order = "A", .receipt = true}));
}

TEST(ShippingFault, TextsPaidAndRelay) {
  EXPECT_EQ(RaiseTracking("shipping.label_unpersisted", "A-1", "T9", errs::New("down")).Message(),
            "shipping A-1: shipping.label_unpersisted (tracking T9): down");
  // Without a cause the text ends with the tracking number.
  EXPECT_EQ(RaiseTracking("shipping.label_recovery_pending", "A-1", "T9").Message(),
            "shipping A-1: shipping.label_recovery_pending (tracking T9)");
  EXPECT_EQ(Raise("validation.malformed").Message(), "shipping: validation.malformed");
  EXPECT_EQ(Raise("internal.error", "A", errs::New("x")).Message(),
            "shipping A: internal.error: x");

  for (const char* paid : {"shipping.label_unpersisted", "shipping.label_recovery_failed",
                           "shipping.label_recovery_pending", "shipping.shipment_unconfirmed"}) {
    // The code is a runtime string here and has to go through ParseCode before Raise takes it.
    EXPECT_TRUE(Paid(*FindError(Raise(*apperr::ParseCode(paid))))) << paid;
  }
  EXPECT_FALSE(Paid(*FindError(Raise("shipping.label_not_acquired"))));

  // The carrier's fault is found through the wrapping, keeps its code and gains the order it
  // lacked.
  const errs::Error refused = errs::Errorf("wrapped: %w", Raise("shipping.carrier_refused"));
  auto relayed = FindError(CarrierFault("A-1", refused));
  EXPECT_EQ(relayed->code.String(), "shipping.carrier_refused");
  EXPECT_EQ(relayed->order, "A-1");
  const errs::Error plain = errs::New("carrier: nobody decided which service to buy");
  const errs::Error other = CarrierFault("A-1", plain);
  EXPECT_TRUE(HasCode(other, "shipping.label_not_acquired"));
  // An error without a shipping code gets a new one but stays reachable as the cause.
  EXPECT_TRUE(errs::Is(other, plain));
  // Not every shipping code is relayed: one that Paid accepts is replaced when it comes from the
  // carrier side.
  EXPECT_TRUE(HasCode(CarrierFault("A-1", Raise("shipping.label_unpersisted")),
                      "shipping.label_not_acquired"));
  EXPECT_TRUE(errs::Is(other, apperr::New("shipping.label_not_acquired")));
}

}  // namespace
}  // namespace kalvento::domain::shipping
