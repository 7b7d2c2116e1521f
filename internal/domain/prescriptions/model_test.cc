/*
 * Pins the observable behaviour of the prescription model and of the helpers around it: mass
 * parsing and printing, the word sets, request id checks, text normalization and the JSON form.
 * Most tests run literal inputs against exact results, including full error messages, so a changed
 * wording fails here as well as a changed rule. The cases share no state and can run in any order.
 */
#include "internal/domain/prescriptions/model.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/domain/prescriptions/json.h"
#include "internal/domain/prescriptions/request_error.h"
#include "internal/domain/prescriptions/text.h"
#include "internal/platform/jsonx/mapping.h"

namespace kalvento::domain::prescriptions {
namespace {

TEST(ParseWeightTest, GramsTextToMilligrams) {
  struct Case {
    const char* text;
    std::int64_t mg;  // -1: invalid, -2: out of range
    // Left empty where only the kind of error matters; the loop then skips the text comparison but
    // still checks the kind.
    const char* message;
  };
  // The rows sit on both sides of each limit: 1000000 is the largest accepted mass, while one
  // milligram more and one gram more are both out of range. The 23-digit row would overflow 64
  // bits if the bound were checked only after the last digit.
  const Case cases[] = {
      {"1", 1000, ""},
      {"1,5", 1500, ""},
      {"1.5", 1500, ""},
      {".5", 500, ""},
      {"0.001", 1, ""},
      {"0", 0, ""},
      {"007.25", 7250, ""},
      {"1000000", 1'000'000'000, ""},
      {"1000000.001", -2, R"(prescriptions: quantity out of range: "1000000.001")"},
      {"1000001", -2, R"(prescriptions: quantity out of range: "1000001")"},
      {"99999999999999999999999", -2, ""},
      {"1.2345", -1, R"(prescriptions: invalid quantity: "1.2345" has more than 3 decimals)"},
      {".", -1, R"(prescriptions: invalid quantity: ".")"},
      {"12.", -1, R"(prescriptions: invalid quantity: "12.")"},
      {" 1", -1, R"(prescriptions: invalid quantity: " 1")"},
      {"+1", -1, ""},
      {"-1", -1, ""},
      {"1.5.0", -1, ""},
      {"1 000", -1, ""},
      {"", -1, "prescriptions: invalid quantity: empty"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto w = ParseWeight(c.text);
    if (c.mg >= 0) {
      ASSERT_TRUE(w) << w.error().Message();
      EXPECT_EQ(w->Milligrams(), c.mg);
      continue;
    }
    ASSERT_FALSE(w);
    // The two sentinels must stay distinguishable: text that cannot be read is invalid, readable
    // text beyond the limit is out of range.
    EXPECT_TRUE(errs::Is(w.error(), c.mg == -1 ? kErrInvalidQuantity : kErrQuantityOutOfRange));
    if (*c.message != '\0') {
      EXPECT_EQ(w.error().Message(), c.message);
    }
  }
}

// The raw text "5" would parse to 5000 mg, so the failure can come only from the presence flag.
TEST(QuantityTest, AbsentIsInvalidWhateverItHolds) {
  auto w = Quantity{.raw = "5", .present = false}.Weight();
  ASSERT_FALSE(w);
  EXPECT_TRUE(errs::Is(w.error(), kErrInvalidQuantity));
  EXPECT_EQ(w.error().Message(), "prescriptions: invalid quantity: absent");
  const Quantity q{.raw = "2,5", .present = true};
  EXPECT_EQ(q.Weight(), Weight(2500));
}

// INT64_MIN is the edge case: its magnitude, 9223372036854775808, does not fit a signed 64-bit
// value, so plain negation would overflow. The 250 row shows a single trailing zero dropped, the
// 1000 row the whole fraction.
TEST(WeightTest, StringTrimsTheFraction) {
  const std::pair<std::int64_t, const char*> cases[] = {{1500, "1.5 g"},
                                                        {1000, "1 g"},
                                                        {1, "0.001 g"},
                                                        {250, "0.25 g"},
                                                        {-1500, "-1.5 g"},
                                                        {0, "0 g"},
                                                        {INT64_MIN, "-9223372036854775.808 g"}};
  for (const auto& [mg, text] : cases) EXPECT_EQ(Weight(mg).String(), text);
}

// The word "confirmed" separates the two checks: it is a valid reason but not one of automatic
// acceptance. "Accepted" with a capital shows that matching is case-sensitive.
TEST(ReasonTest, TheTwoSets) {
  EXPECT_TRUE(Reason("accepted").IsAutoAcceptanceReason());
  EXPECT_TRUE(Reason("test_mode").IsAutoAcceptanceReason());
  EXPECT_TRUE(Reason("confirmed").Valid());
  EXPECT_FALSE(Reason("confirmed").IsAutoAcceptanceReason());
  EXPECT_FALSE(Reason("Accepted").Valid());
  EXPECT_FALSE(Reason("unknown").IsAutoAcceptanceReason());
  EXPECT_TRUE(Status("canceled").Writable());
  EXPECT_FALSE(Status("new").Writable());
  EXPECT_TRUE(Status("complete").NonConfirming());
  EXPECT_FALSE(Status("confirmed").NonConfirming());
}

// Several rows could break more than one rule, so the expected message also fixes the order of the
// checks. A fault of one id carries its zero-based position in brackets; a fault of the whole list
// carries none.
TEST(NormalizePrescriptionIDsTest, FirstFaultWins) {
  struct Case {
    const char* name;
    std::vector<std::string> ids;
    const char* text;  // empty: accepted
  };
  // One more than the limit of 20, and each id is a lone tab. The expected answer is out_of_range,
  // so the count has to be checked before the content of any id.
  std::vector<std::string> many(21, "\t");
  const Case cases[] = {
      {"none", {}, "prescriptions: validation.required (prescriptionIds, limit 0)"},
      {"21 malformed", many, "prescriptions: validation.out_of_range (prescriptionIds, limit 20)"},
      {"case duplicate",
       {"A1", "a1"},
       "prescriptions: validation.not_unique (prescriptionIds[1], limit 0)"},
      {"third too long",
       {"a", "b", std::string(129, 'x')},
       "prescriptions: validation.too_long (prescriptionIds[2], limit 128)"},
      {"tab inside", {"a\tb"}, "prescriptions: validation.malformed (prescriptionIds[0], limit 0)"},
      {"blank", {"ok", "  "}, "prescriptions: validation.malformed (prescriptionIds[1], limit 0)"},
      {"invalid utf-8",
       {"a\xff"},
       "prescriptions: validation.malformed (prescriptionIds[0], limit 0)"},
      {"format character",
       {"a\u200db"},
       "prescriptions: validation.malformed (prescriptionIds[0], limit 0)"},
      {"duplicate after trimming",
       {"x", " x "},
       "prescriptions: validation.not_unique (prescriptionIds[1], limit 0)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = NormalizePrescriptionIDs(c.ids);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().Message(), c.text);
    // Callers can get the structured fault back out of the error, not just its message.
    EXPECT_NE(FindRequestError(got.error()), nullptr);
  }
  // Blanks around an id are trimmed but its case is kept, although the rows above show that "A1"
  // and "a1" count as duplicates. An id of exactly 128 characters is still accepted.
  auto ok = NormalizePrescriptionIDs({" Rx-1 ", "rx-2", std::string(128, 'y'), "\u00c4"});
  ASSERT_TRUE(ok) << ok.error().Message();
  EXPECT_EQ(*ok, (std::vector<std::string>{"Rx-1", "rx-2", std::string(128, 'y'), "\u00c4"}));
  auto fault = FindRequestError(NormalizePrescriptionIDs(many).error());
  EXPECT_EQ(fault->code, apperr::Code("validation.out_of_range"));
  // An index of -1 marks a fault of the list as a whole.
  EXPECT_EQ(fault->index, -1);
  EXPECT_EQ(fault->limit, 20);
}

TEST(NormalizationTest, CanonicalFormsAndKeys) {
  const std::string emoji = "\U0001F600";  // two UTF-16 units
  EXPECT_EQ(BoundedIdentity(std::string(128, 'a')), std::string(128, 'a'));
  EXPECT_EQ(BoundedIdentity(std::string(129, 'a')), "");
  // Length is counted in UTF-16 units: 126 letters plus the emoji make 128 and pass, 127 plus the
  // emoji make 129 and give an empty identity. Counting bytes would reject the first, counting
  // code points would accept the second.
  EXPECT_EQ(BoundedIdentity(std::string(126, 'a') + emoji), std::string(126, 'a') + emoji);
  EXPECT_EQ(BoundedIdentity(std::string(127, 'a') + emoji), "");
  EXPECT_EQ(BoundedIdentity("\u3000 Id-7\n"), "Id-7");
  EXPECT_EQ(BoundedIdentity("a\x7f"), "");
  EXPECT_EQ(BoundedIdentity("a\tb"), "");

  // Blanks and hyphens vanish and letters turn upper case, but leading zeros and a "pzn" prefix
  // survive, so "pzn-0815" and "0815" do not become equal.
  EXPECT_EQ(NormalizedPZN(" ab-1 2 "), "AB12");
  EXPECT_EQ(NormalizedPZN("pzn-0815"), "PZN0815");
  EXPECT_EQ(NormalizedPZN(std::string(129, '1')), "");
  // A key keeps its hyphen, whereas a name turns each run of punctuation and blanks into one
  // space, so the two forms are not interchangeable. A name made only of punctuation ends up
  // empty.
  EXPECT_EQ(NormalizedKey(" Blue-Dream "), "blue-dream");
  EXPECT_EQ(NormalizedName("Blue Dream (20%) \u2013 10 g"), "blue dream 20 10 g");
  EXPECT_EQ(NormalizedName("\u00c4pfel-Kush"), "\u00e4pfel kush");
  EXPECT_EQ(NormalizedName("--!!--"), "");

  EXPECT_TRUE(HasForbiddenRunes("a\x01"));
  EXPECT_TRUE(HasForbiddenRunes("a\u00ad"));  // soft hyphen, Cf
  EXPECT_TRUE(HasForbiddenRunes("\ufffd"));
  EXPECT_TRUE(HasForbiddenRunes("\xed\xa0\x80"));  // an encoded surrogate
  EXPECT_FALSE(HasForbiddenRunes("Gr\u00fc\u00df Gott"));
}

// Member names and their order are compared as literal text, so renaming or reordering one fails
// here even if decoding still works. The pending_writer field is empty in this prescription and
// has no member in the expected text.
TEST(PersistedFormTest, MembersAreNamedLikeTheFields) {
  Prescription p;
  p.id = "rx-1";
  p.status = kStatusNew;
  p.products = {Item{.id = "i", .pzn = "0815", .quantity = {.raw = "1,5", .present = true}}};
  p.vododedi_products = {{.id = "v", .url = "https://v/1", .vododedi_id = "x"}};
  auto text = jsonx::Encode(p);
  ASSERT_TRUE(text) << text.error().Message();
  EXPECT_EQ(*text,
            R"({"ID":"rx-1","Name":"","Status":"new","StatusPending":false,)"
            R"("PrescriptionNumber":"","OrderNumber":"","CreatedAt":"","CustomerName":"",)"
            R"("DoctorName":"","Prepaid":false,"Telemediziner":"","TelemedicineProvider":"",)"
            R"("Platform":"","DocumentID":"","Products":[{"ID":"i","Name":"","ProductID":"",)"
            R"("VododediID":"","ProductKey":"","PZN":"0815","Quantity":{"Raw":"1,5",)"
            R"("Present":true}}],"VododediProducts":[{"ID":"v","URL":"https://v/1",)"
            R"("VododediID":"x"}]})");
  Prescription back;
  ASSERT_TRUE(jsonx::Decode(*text, back));
  // Whole-struct equality covers the nested lines and quantities too.
  EXPECT_EQ(back, p);

  CatalogProduct row;
  row.id = "c";
  row.online = true;
  row.stock_available = {.raw = "10", .present = true};
  CatalogProduct row_back;
  ASSERT_TRUE(jsonx::Decode(jsonx::Encode(row).value(), row_back));
  EXPECT_EQ(row_back, row);
  // Only the start of the row's text is fixed; the round trip above covers the values set here.
  EXPECT_TRUE(jsonx::Encode(row).value().starts_with(
      R"({"PartnerProductID":"","Producer":"","Genetics":"","ID":"c",)"));
}

}  // namespace
}  // namespace kalvento::domain::prescriptions
