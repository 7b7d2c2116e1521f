/*
 * Exercises product type creation, document numbering, content flattening and release references
 * against a fixed clock reading and the Berlin time zone. Most tests are tables whose rows change
 * one aspect of a sample input and state the expected value or fault. Fault rows compare the code
 * and, where it matters, the field, so they also pin which check answers first. The released
 * product types are made by setting the status by hand on a newly created one.
 */
#include "internal/domain/products/product_type.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "internal/domain/products/products_test_support.h"

namespace kalvento::domain::products {
namespace {

using fixtures::At;
using fixtures::Berlin;
using fixtures::Code;
namespace bp = batchproduction;

// 10:00 in Berlin on 5 March 2026, well away from midnight, so numbers dated from it read 260305
// in either zone.
const clock::Instant kNow = fixtures::At("2026-03-05T09:00:00Z");

// The two New Year rows lie an hour apart and fall on different sides of midnight in Berlin, which
// is one hour ahead of UTC in winter. Dating by UTC would give 261231 for both.
TEST(DocumentNumberTest, DatesInTheLocationAndPadsTheSequence) {
  struct Case {
    const char* name;
    DocumentKind kind;
    const char* at;
    std::int64_t sequence;
    std::string want;  // a number, or the fault code
  };
  const Case cases[] = {
      {"example", DocumentKind::kManufacture, "2026-03-05T10:00:00Z", 3, "FH260305-03"},
      {"new year's eve 22:30 UTC is still 31 December in Berlin", DocumentKind::kPlausibility,
       "2026-12-31T22:30:00Z", 1, "PF261231-01"},
      {"23:30 UTC is 1 January in Berlin", DocumentKind::kInspection, "2026-12-31T23:30:00Z", 1,
       "FA270101-01"},
      {"sequence 7", DocumentKind::kManufacture, "2026-03-05T10:00:00Z", 7, "FH260305-07"},
      {"sequence 123 in full", DocumentKind::kManufacture, "2026-03-05T10:00:00Z", 123,
       "FH260305-123"},
      {"unknown kind", DocumentKind::kUnknown, "2026-03-05T10:00:00Z", 1,
       "product_type.document_kind_unknown"},
      {"sequence 0", DocumentKind::kManufacture, "2026-03-05T10:00:00Z", 0,
       "product_type.sequence_invalid"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = DocumentNumber(c.kind, At(c.at), Berlin(), c.sequence);
    // One column serves both outcomes: the number on success, the fault code otherwise.
    EXPECT_EQ(got ? *got : Code(got.error()), c.want);
  }
  // Kept out of the table because its rows give the instant as text, while this case needs the
  // zero instant.
  auto zero = DocumentNumber(DocumentKind::kManufacture, clock::Instant{}, Berlin(), 1);
  ASSERT_FALSE(zero);
  EXPECT_EQ(AsError(zero.error())->field(), "createdAt");
  EXPECT_EQ(Code(zero.error()), kCodeCreationDateInvalid);
  // A missing location throws and does not come back as a fault, so it can't be mistaken for bad
  // input.
  EXPECT_THROW(errs::Discard(DocumentNumber(DocumentKind::kManufacture, kNow, nullptr, 1)),
               errs::Panic);
}

TEST(NewProductTypeTest, Quantities) {
  struct Case {
    const char* name;
    Milligrams fill;
    std::int64_t count;
    Milligrams total;
    Milligrams want;
    // Empty means that creation succeeds. A fault that names no field therefore needs a mark of
    // its own, "-", which the last comparison turns back into an empty field.
    std::string field = "";  // set: the quantity fault's field
  };
  // The first two rows sit on either side of the limit: 1,000,000 mg times 10,000 is exactly
  // 10,000,000,000 mg, and one more package exceeds it. In the third, 5 wins although 3 times 4
  // would be 12.
  const Case cases[] = {
      {"fill weight times count up to 10,000 kg", 1'000'000, 10'000, 0, 10'000'000'000},
      {"one package more", 1'000'000, 10'001, 0, 0, "fillWeight"},
      {"given total wins", 3, 4, 5, 5},
      {"no fill weight", 0, 10, 0, 0},
      {"given total above 10,000 kg", 0, 0, 10'000'000'001, 0, "totalGrams"},
      {"given total of exactly 10,000 kg", 0, 0, 10'000'000'000, 10'000'000'000},
      {"negative count", 1, -1, 0, 0, "-"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CreateInput in = fixtures::SampleInput();
    in.fill_weight = c.fill;
    in.package_count = c.count;
    in.total_grams = c.total;
    auto got = NewProductType(in, kNow, Berlin(), 1, nullptr);
    if (c.field.empty()) {
      ASSERT_TRUE(got) << got.error().Message();
      EXPECT_EQ(got->total_grams, c.want);
      // Success rows end here; the checks below read the error, which a successful result does not
      // have.
      continue;
    }
    ASSERT_FALSE(got);
    EXPECT_EQ(Code(got.error()), kCodeQuantityInvalid);
    EXPECT_EQ(AsError(got.error())->field(), c.field == "-" ? "" : c.field);
  }
}

TEST(NewProductTypeTest, CreationDateMayLieAtMostTwoSecondsAhead) {
  CreateInput in = fixtures::SampleInput();
  in.created_at_override = kNow + std::chrono::seconds(2);
  auto edge = NewProductType(in, kNow, Berlin(), 4, nullptr);
  ASSERT_TRUE(edge) << edge.error().Message();
  EXPECT_EQ(edge->created_at, kNow + std::chrono::seconds(2));
  // The later creation date does not carry over: updated_at stays at the clock reading.
  EXPECT_EQ(edge->updated_at, kNow);

  // Adds to the override set above, giving two seconds and one nanosecond: the smallest step past
  // the limit.
  in.created_at_override += std::chrono::nanoseconds(1);
  auto ahead = NewProductType(in, kNow, Berlin(), 4, nullptr);
  ASSERT_FALSE(ahead);
  EXPECT_EQ(Code(ahead.error()), kCodeCreationDateInFuture);
  EXPECT_EQ(AsError(ahead.error())->field(), "erstelldatum");

  // An earlier date dates the documents.
  in.created_at_override = At("2019-12-31T23:30:00Z");
  // 23:30 UTC on 31 December 2019 is 00:30 on 1 January 2020 in Berlin, hence 200101 in the
  // numbers.
  auto past = NewProductType(in, kNow, Berlin(), 4, nullptr);
  ASSERT_TRUE(past);
  EXPECT_EQ(past->doc_nr_plausibility, "PF200101-04");
  EXPECT_EQ(past->doc_nr_manufacture, "FH200101-04");
  EXPECT_EQ(past->doc_nr_inspection, "FA200101-04");
}

TEST(NewProductTypeTest, BuildsAnOpenNormalisedProductType) {
  CreateInput in = fixtures::SampleInput("  Bedrocan  Flos ");
  // A blank product key gives no key, so the key has to come from the name.
  in.product_key = " ";
  in.responsible = " Dr. Weber ";
  in.profile = Profile{.kind = bp::Kind::kUnknown,
                       .application_route = bp::Route::kNone,
                       .thc = " 22 ",
                       .correction_factor = " 1,5 "};
  auto pt = NewProductType(in, kNow, Berlin(), 3, nullptr);
  ASSERT_TRUE(pt) << pt.error().Message();
  // The key and the stored name treat the same input differently: the key is lower case with
  // single spaces, while the name loses its outer spaces but keeps the double one inside.
  EXPECT_EQ(pt->key.String(), "bedrocan flos");
  EXPECT_EQ(pt->product_name, "Bedrocan  Flos");
  EXPECT_EQ(pt->product_key, "");
  EXPECT_EQ(pt->responsible, "Dr. Weber");
  // The unset kind and route receive their defaults, and the comma in the correction factor
  // survives as the user typed it.
  EXPECT_EQ(pt->profile, (Profile{.kind = bp::Kind::kFlower,
                                  .application_route = bp::Route::kInhalation,
                                  .thc = "22",
                                  .correction_factor = "1,5"}));
  EXPECT_EQ(pt->status, Status::kOpen);
  EXPECT_FALSE(pt->signature);
  EXPECT_EQ(pt->DocumentNumberOf(DocumentKind::kManufacture), "FH260305-03");
  EXPECT_EQ(pt->DocumentNumberOf(DocumentKind::kUnknown), "");

  // Values that are already set must pass through; the defaults replace missing ones.
  in.profile.kind = bp::Kind::kExtract;
  in.profile.application_route = bp::Route::kPeroral;
  EXPECT_EQ(NewProductType(in, kNow, Berlin(), 3, nullptr)->profile.application_route,
            bp::Route::kPeroral);
}

// Several rows break more than one rule, so the expected code shows which check comes first.
// Moving a check in NewProductType can fail a row here even though the input is still refused.
TEST(NewProductTypeTest, RefusesInOrder) {
  ProductType released =
      NewProductType(fixtures::SampleInput(), kNow, Berlin(), 2, nullptr).value();
  // Setting the status is enough, because Released reads nothing else; no signature is needed to
  // block a successor.
  released.status = Status::kReleased;
  struct Case {
    const char* name;
    std::function<void(CreateInput&)> change;
    std::int64_t sequence;
    const ProductType* existing;
    std::string_view code;
    std::string field;
  };
  const Case cases[] = {
      // The display name's rules come first, each named by its own fault.
      {"no name", [](CreateInput& in) { in.product_name = " \t "; }, 1, nullptr,
       kCodeProductNameRequired, "productName"},
      {"a name of 201 characters", [](CreateInput& in) { in.product_name = std::string(201, 'a'); },
       1, nullptr, kCodeTooLong, "productName"},
      {"a name of 300 characters",
       [](CreateInput& in) { in.product_name = "Bl\u00fcte " + std::string(294, 'x'); }, 1, nullptr,
       kCodeTooLong, "productName"},
      {"a name of a format character only", [](CreateInput& in) { in.product_name = " \u00AD"; }, 1,
       nullptr, kCodeMalformed, "productName"},
      {"a name starting with a direction override",
       [](CreateInput& in) { in.product_name = "\u202EBedrocan"; }, 1, nullptr, kCodeMalformed,
       "productName"},
      {"a name holding a line break",
       [](CreateInput& in) {
         // This key would normalise by itself, so the row proves that a usable product key does
         // not excuse a malformed name.
         in.product_key = "bedrocan";
         in.product_name = "Bedrocan\r\nFlos";
       },
       1, nullptr, kCodeMalformed, "productName"},
      // A released predecessor is checked before the sequence and quantities.
      {"released predecessor", [](CreateInput& in) { in.total_grams = -1; }, 0, &released,
       kCodeAlreadyReleased, ""},
      {"sequence 0", [](CreateInput&) {}, 0, nullptr, kCodeSequenceInvalid, "sequence"},
      {"correction factor below 0.1",
       [](CreateInput& in) { in.profile.correction_factor = "0,05"; }, 1, nullptr,
       kCodeCorrectionFactorInvalid, "correctionFactor"},
      {"route outside the vocabulary",
       [](CreateInput& in) { in.profile.application_route = static_cast<bp::Route>(3); }, 1,
       nullptr, kCodeProfileInvalid, "applicationRoute"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh input per row keeps one row's change from leaking into the next.
    CreateInput in = fixtures::SampleInput();
    c.change(in);
    auto got = NewProductType(in, kNow, Berlin(), c.sequence, c.existing);
    ASSERT_FALSE(got);
    auto e = AsError(got.error());
    ASSERT_TRUE(e) << got.error().Message();
    EXPECT_EQ(e->code(), c.code);
    EXPECT_EQ(e->field(), c.field);
  }
  auto blocked = NewProductType(fixtures::SampleInput(), kNow, Berlin(), 3, &released);
  // The predecessor was created with sequence 2, so the number ending in 02 is its own and not
  // that of the refused attempt with sequence 3.
  EXPECT_EQ(AsError(blocked.error())->existing_doc_nr(), "FH260305-02");
  CreateInput forced = fixtures::SampleInput();
  forced.force = true;
  // The same predecessor no longer blocks once force is set.
  EXPECT_TRUE(NewProductType(forced, kNow, Berlin(), 3, &released));
  EXPECT_THROW(errs::Discard(NewProductType(forced, kNow, nullptr, 3, nullptr)), errs::Panic);
  EXPECT_THROW(errs::Discard(NewProductType(forced, clock::Instant{}, Berlin(), 3, nullptr)),
               errs::Panic);
}

TEST(ContentTest, ListsCountLikeTextsAndAreCountedInFields) {
  Content c;
  EXPECT_TRUE(c.Empty());
  // A list with a blank item still counts as empty content: the texts decide, not the length of
  // the list.
  c.inspection.procedure = {"  "};
  EXPECT_TRUE(c.Empty());
  c.inspection.procedure = {" ", "x"};
  EXPECT_FALSE(c.Empty());
  c.manufacture.in_process_controls = {"a"};
  const std::vector<std::string> fields = c.Fields();
  // The terms follow the layout: 15 plausibility texts, 8 manufacture texts, the control count, 1
  // control, 11 more manufacture texts, 8 inspection texts, the procedure count and 2 items, 47 in
  // total.
  ASSERT_EQ(fields.size(), 15u + 8 + 1 + 1 + 11 + 8 + 1 + 2);
  EXPECT_EQ(fields[23], "1");
  EXPECT_EQ(fields[24], "a");
  // 23 texts, the first count and its one item fill indices 0 to 24, and the 19 texts after them
  // 25 to 43, so the second count stands at 44. The items follow at 45 and 46.
  EXPECT_EQ(fields[44], "2");
  EXPECT_EQ(fields[46], "x");
}

TEST(ReleasedReferenceTest, NeedsACompleteRelease) {
  ProductType pt = NewProductType(fixtures::SampleInput(), kNow, Berlin(), 1, nullptr).value();
  pt.status = Status::kReleased;
  // Holds just what a reference needs: a value, a signer and an instant. The algorithm and payload
  // version stay at their defaults and are not asked for.
  pt.signature = Signature{.value = "v", .signed_by = "Dr. A", .signed_at = kNow};
  const auto ref = ReleasedReference(pt);
  ASSERT_TRUE(ref);
  EXPECT_EQ(*ref, (Reference{"bedrocan flos", "PF260305-01", "FH260305-01", "FA260305-01", "Dr. A",
                             kNow, 100'000}));
  struct Case {
    const char* name;
    std::function<void(ProductType&)> change;
  };
  // Each row takes away one requirement from a release that was accepted above, so a refusal can
  // be traced to that part.
  const Case cases[] = {
      {"open", [](ProductType& p) { p.status = Status::kOpen; }},
      {"blank signer", [](ProductType& p) { p.signature->signed_by = " "; }},
      {"no value", [](ProductType& p) { p.signature->value.clear(); }},
      {"no instant", [](ProductType& p) { p.signature->signed_at = {}; }},
      {"no signature", [](ProductType& p) { p.signature.reset(); }},
      {"a number missing", [](ProductType& p) { p.doc_nr_inspection.clear(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Works on a copy, so the complete release stays intact for the next row.
    ProductType changed = pt;
    c.change(changed);
    EXPECT_FALSE(ReleasedReference(changed));
  }
}

}  // namespace
}  // namespace kalvento::domain::products
