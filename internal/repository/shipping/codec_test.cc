/*
 * Pins the exact stored text of labels and operator lists and checks how forgivingly they are read
 * back. Comparing whole strings fixes member order, omitted members and escaping, so a change to
 * the stored form shows up here first. The reading tests feed hand-written payloads and compare
 * complete values, which also proves that untouched fields keep their defaults.
 */
#include "internal/repository/shipping/codec.h"

#include <gtest/gtest.h>

namespace kalvento::repository::shipping {
namespace {

using domain::shipping::Carrier;
using domain::shipping::Label;
using domain::shipping::OperatorRow;
using domain::shipping::ServiceLevel;

// The half second shows that fractions are kept and printed without trailing zeros.
const clock::Instant kAt = clock::ParseRFC3339("2026-05-04T08:11:12.5Z").value();

TEST(ShippingCodec, LabelRecord) {
  // url and the three flags are left unset, so the expected text must lack them. The six bytes of
  // the pdf become eight base64 characters, with no padding.
  const Label express{.order = "A-1",
                      .tracking = "JD014600",
                      .carrier = Carrier::kDHLExpress,
                      .level = ServiceLevel::kExpress,
                      .pdf = "%PDF-1",
                      .filename = "A-1-dhl.pdf",
                      .content_type = "application/pdf",
                      .created_at = kAt};
  const std::string record = EncodeLabel(express);
  EXPECT_EQ(record,
            R"({"tracking":"JD014600","carrier":"dhl_express","level":"express","pdf":"JVBERi0x",)"
            R"("filename":"A-1-dhl.pdf","contentType":"application/pdf",)"
            R"("createdAt":"2026-05-04T08:11:12.5Z"})");
  // The order has to be passed in again, because the record does not contain it.
  EXPECT_EQ(DecodeLabel("A-1", record).value(), express);

  // A bare claim, and the marks of the flags.
  EXPECT_EQ(EncodeLabel(Label{.order = "B", .created_at = kAt}),
            R"({"tracking":"","carrier":"unbekannt","level":"from_order",)"
            R"("createdAt":"2026-05-04T08:11:12.5Z"})");
  EXPECT_EQ(EncodeLabel(Label{.order = "B",
                              .url = "https://x/<a>",
                              .simulated = true,
                              .unconfirmed = true,
                              .receipt = true}),
            R"({"tracking":"","carrier":"unbekannt","level":"from_order",)"
            R"("url":"https://x/\u003ca\u003e","createdAt":"0001-01-01T00:00:00Z",)"
            R"("simulated":true,"unconfirmed":true,"receipt":true})");
  // Carrier 0 reads back as unknown; both print "unbekannt".
  EXPECT_EQ(DecodeLabel("B", EncodeLabel(Label{.order = "B"}))->carrier, Carrier::kUnknown);
}

TEST(ShippingCodec, LabelRecordIsReadLeniently) {
  struct Case {
    const char* name;
    const char* payload;
    Label want;
  };
  // Each want lists only what the payload could supply. In the mistyped case "%%" is not base64
  // and 12 is not a time string, so both fields stay at their defaults. In the zoned case
  // 10:11:12.5 at +02:00 is 08:11:12.5 UTC, which equals kAt.
  const Case cases[] = {
      {"unknown carrier, missing level", R"({"tracking":"T","carrier":"ups"})",
       Label{.order = "o", .tracking = "T", .carrier = Carrier::kUnknown}},
      {"mistyped members", R"({"tracking":5,"simulated":"yes","createdAt":12,"pdf":"%%"})",
       Label{.order = "o", .carrier = Carrier::kUnknown}},
      {"nulls and unknown members", R"({"tracking":null,"level":"standard","extra":[1]})",
       Label{.order = "o", .carrier = Carrier::kUnknown, .level = ServiceLevel::kStandard}},
      {"zoned time", R"({"createdAt":"2026-05-04T10:11:12.5+02:00"})",
       Label{.order = "o", .carrier = Carrier::kUnknown, .created_at = kAt}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = DecodeLabel("o", c.payload);
    // Stops the test before a failed result is dereferenced.
    ASSERT_TRUE(got) << got.error().Message();
    EXPECT_EQ(*got, c.want);
  }
  // The first payload is valid JSON but an array; the second does not parse at all.
  EXPECT_FALSE(DecodeLabel("o", "[]"));
  EXPECT_FALSE(DecodeLabel("o", "{"));
}

TEST(ShippingCodec, OperatorList) {
  const std::vector<OperatorRow> rows = {{.name = "Anna", .shipments = 3, .last_at = kAt}};
  EXPECT_EQ(EncodeOperators(rows),
            R"({"operators":[{"name":"Anna","shipments":3,"lastAt":"2026-05-04T08:11:12.5Z"}]})");
  EXPECT_EQ(DecodeOperators(EncodeOperators(rows)).value(), rows);
  EXPECT_EQ(EncodeOperators({}), R"({"operators":[]})");
  EXPECT_TRUE(DecodeOperators(R"({"operators":[]})")->empty());
  EXPECT_TRUE(DecodeOperators(R"({"operators":null})")->empty());
  // The bare 1 is skipped as a non-object, while B stays without a count because 1.5 is not an
  // integer.
  auto mixed = DecodeOperators(R"({"operators":[1,{"name":"B","shipments":1.5}]})");
  ASSERT_TRUE(mixed);
  EXPECT_EQ(*mixed, (std::vector<OperatorRow>{{.name = "B"}}));
  // A null payload fails, although a null list inside an object reads as empty.
  EXPECT_FALSE(DecodeOperators("null"));
}

}  // namespace
}  // namespace kalvento::repository::shipping
