#include "internal/documents/batchportrait/batchportrait.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/documents/batchportrait/batchportrait_test_support.h"
#include "internal/documents/pdfwriter/pdfwriter_test_support.h"
#include "internal/platform/errs/errs.h"

namespace kalvento::documents::batchportrait {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
namespace fx = fixtures;
namespace pfx = pdfwriter::fixtures;

TEST(FlowerProductionProtocolTest, SheetsFollowTheNumberOfWeights) {
  struct Case {
    std::size_t weights;
    std::string pages;
    int continued;  // sheets ending in the continuation line
    std::string first_title;
  };
  const Case cases[] = {
      {0, "2", 0, "Wägeprotokoll:"},
      {28, "2", 0, "Wägeprotokoll:"},
      {29, "3", 1, "Wägeprotokoll: (Blatt 1 von 2)"},
      {65, "4", 2, "Wägeprotokoll: (Blatt 1 von 3)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.weights);
    const std::string pdf = FlowerProductionProtocol(fx::Flowers(c.weights), fx::Linden());
    EXPECT_EQ(pfx::QpdfCheck(pdf).status, 0);
    EXPECT_EQ(pfx::PdfInfo(pdf, "Pages"), c.pages);
    EXPECT_THAT(pdf, HasSubstr(fx::Shown(c.first_title)));
    EXPECT_EQ(fx::Count(pdf, fx::Shown("Fortsetzung auf dem nächsten Blatt.")), c.continued);
    EXPECT_EQ(fx::Count(pdf, fx::Shown("Verwendete Waagen:")), 1);
    EXPECT_EQ(fx::Count(pdf, fx::Shown("Freigabe")), std::stoi(c.pages));
    if (c.weights == 0) {
      // One empty line: the target cells are drawn once, no actual weight.
      EXPECT_EQ(fx::Count(pdf, fx::Shown("CH-7")), 1);
      EXPECT_THAT(pdf, Not(HasSubstr(fx::Shown("10,01"))));
    } else {
      EXPECT_EQ(fx::Count(pdf, fx::Shown("10,01")), static_cast<int>(c.weights));
    }
  }
}

TEST(FlowerProductionProtocolTest, NumbersDatesAndCorrectedTarget) {
  Batch b = fx::Flowers(1);
  b.correction_factor = "1,04";
  b.name = std::string(31, 'a');
  const std::string pdf = FlowerProductionProtocol(b, fx::Linden());
  EXPECT_THAT(pdf, HasSubstr(fx::Shown("FD25030707")));
  EXPECT_THAT(pdf, HasSubstr(fx::Shown("07.03.2025")));
  EXPECT_THAT(pdf, HasSubstr(fx::Shown("1,04")));
  EXPECT_THAT(pdf, HasSubstr(fx::Shown("10,40")));
  EXPECT_THAT(pdf, HasSubstr(fx::Shown(std::string(31, 'a'))));
  EXPECT_THAT(pdf, HasSubstr(fx::Shown(std::string(30, 'a'))));
  EXPECT_THAT(pdf, HasSubstr(fx::Shown("keine hinterlegt")));
  // Unsigned and without pharmacist: handwriting lines and the template note.
  EXPECT_THAT(pdf, HasSubstr(fx::Shown(std::string(26, '_'))));
  EXPECT_THAT(pdf, HasSubstr(fx::Shown(std::string(10, '_'))));
  EXPECT_THAT(pdf, HasSubstr(fx::Shown(
                       "Vorlage — Freigabe durch Apotheker erforderlich (§ 8 Abs. 2 ApBetrO).")));
  EXPECT_THAT(pdf, HasSubstr(fx::Shown("– : 1")));
}

TEST(FlowerProductionProtocolTest, CitationsAndUnparseableDate) {
  Batch b = fx::Flowers(1);
  b.produced_at = "gestern";
  b.product_type = ProductTypeReference{"PL-1", "HA-1", "PA-1", ""};
  const std::string pdf = FlowerProductionProtocol(b, fx::Linden());
  EXPECT_THAT(pdf, HasSubstr(fx::Shown("FD–")));
  EXPECT_THAT(pdf, HasSubstr(fx::Shown("Dokument-Nr. PL-1 vom ")));
  EXPECT_THAT(pdf, HasSubstr(fx::Shown("Dokument-Nr. HA-1 vom ")));
  const std::string test = FlowerTestProtocol(b, fx::Linden());
  EXPECT_THAT(test, HasSubstr(fx::Shown("FP–")));
  EXPECT_THAT(test, HasSubstr(fx::Shown("PA-1 vom –")));
}

TEST(CorrectedTargetTest, FactorRules) {
  struct Case {
    std::optional<double> fill;
    std::string factor;
    std::optional<double> want;
  };
  const Case cases[] = {
      {10, "1,04", 10.4},       {10, "", 10},
      {10, " 1.05 ", 10.5},     {10, "0", std::nullopt},
      {10, "-1", std::nullopt}, {10, "abc", std::nullopt},
      {2.345, "1", 2.35},       {std::nullopt, "1", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.factor);
    const std::optional<double> got = CorrectedTarget(c.fill, c.factor);
    ASSERT_EQ(got.has_value(), c.want.has_value());
    if (got) {
      EXPECT_DOUBLE_EQ(*got, *c.want);
    }
  }
}

TEST(FlowerTestProtocolTest, OnePageWithNumbersSamplesAndOrganoleptic) {
  Batch b = fx::Flowers(15);
  Options o = fx::Linden();
  o.templ.organoleptic = "Grün.\n\nAromatisch.";
  const std::string pdf = FlowerTestProtocol(b, o);
  EXPECT_EQ(pfx::QpdfCheck(pdf).status, 0);
  EXPECT_EQ(pfx::PdfInfo(pdf, "Pages"), "1");
  EXPECT_THAT(pdf, HasSubstr(fx::Shown("FP250307-07")));
  EXPECT_THAT(pdf, HasSubstr(fx::Shown("Grün")));
  EXPECT_THAT(pdf, HasSubstr(fx::Shown("Aromatisch")));
  EXPECT_EQ(fx::Count(pdf, fx::Shown("entspricht")), 2);
  EXPECT_THAT(pdf, HasSubstr(fx::Shown("15,00 Packungen")));
  EXPECT_THAT(pdf, HasSubstr(fx::Shown("2")));
  b.package_count.reset();
  const std::string absent = FlowerTestProtocol(b, o);
  EXPECT_THAT(absent, HasSubstr(fx::Shown("– Packungen")));
  EXPECT_THAT(absent, HasSubstr(fx::Shown("1")));
}

TEST(SampleCountTest, Thresholds) {
  EXPECT_EQ(SampleCount(-1), 1);
  EXPECT_EQ(SampleCount(14), 1);
  EXPECT_EQ(SampleCount(15), 2);
  EXPECT_EQ(SampleCount(39), 2);
  EXPECT_EQ(SampleCount(40), 3);
  EXPECT_EQ(SampleCount(76), 3);
  EXPECT_EQ(SampleCount(77), 4);
}

TEST(ReleaseBlockTest, SignatureKinds) {
  Batch b = fx::Flowers(1);
  b.signature = Signature{"Dr. Weiß", "2025-03-08T10:00:00+01:00",
                          SignatureKind::kQualifiedSignature, "not a png"};
  const std::string pdf = FlowerTestProtocol(b, fx::Linden());
  EXPECT_EQ(pfx::QpdfCheck(pdf).status, 0);
  EXPECT_THAT(pdf, HasSubstr(fx::Shown(
                       "Freigabe signiert: Dr. Weiß · QES (eHBA) · 08.03.2025. Revisionssicher "
                       "gespeichert.")));
  Options o = fx::Linden();
  o.pharmacist = "Apothekerin Rot";
  b.signature = Signature{"", "2025-03-08", SignatureKind::kInternalSignature, ""};
  EXPECT_THAT(FlowerTestProtocol(b, o),
              HasSubstr(fx::Shown("Freigabe signiert: Apothekerin Rot · interne Freigabe · "
                                  "08.03.2025. Revisionssicher gespeichert.")));
}

TEST(SampleTest, IgnoresTheBatchAndNeedsAClock) {
  Options o = fx::Linden();
  o.sample = true;
  const std::string pdf = FlowerProductionProtocol(fx::Flowers(3), o);
  EXPECT_THAT(pdf, HasSubstr("(MUSTER)"));
  EXPECT_THAT(pdf, HasSubstr(fx::Shown("STRA-51B-D01")));
  EXPECT_THAT(pdf, Not(HasSubstr(fx::Shown("X-D7"))));
  EXPECT_THAT(pdf, HasSubstr(fx::Shown("Freigabe signiert: Va. Dizozodi · interne Freigabe · "
                                       "07.03.2025. Revisionssicher gespeichert.")));
  const Batch sample = SampleBatch(fx::March7(), fx::Berlin());
  EXPECT_EQ(sample.produced_at, "2025-03-07T09:30:00+01:00");
  EXPECT_EQ(sample.usable_until, "2025-06-07T09:30:00+02:00");

  o.clock = At(clock::kZeroInstant, fx::Berlin());
  try {
    FlowerTestProtocol(fx::Flowers(1), o);
    ADD_FAILURE() << "no panic";
  } catch (const errs::Panic& p) {
    EXPECT_THAT(std::string(p.what()), HasSubstr("a sample document needs the injected clock"));
  }
  o.clock = Clock();
  try {
    FlowerProductionProtocol(fx::Flowers(1), o);
    ADD_FAILURE() << "no panic";
  } catch (const errs::Panic& p) {
    EXPECT_THAT(std::string(p.what()), HasSubstr("rendering requires an explicit location"));
  }
}

}  // namespace
}  // namespace kalvento::documents::batchportrait
