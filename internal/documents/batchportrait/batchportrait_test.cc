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
  // No balance recorded and none proposed: no ratio of a balance either.
  EXPECT_THAT(pdf, Not(HasSubstr(" : 1)")));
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
  using domain::weighing::Mass;
  struct Case {
    std::optional<Mass> fill;
    std::string factor;
    std::optional<Mass> want;
  };
  const Case cases[] = {
      {Mass(10'000), "1,04", Mass(10'400)},   {Mass(10'000), "", Mass(10'000)},
      {Mass(10'000), " 1.05 ", Mass(10'500)}, {Mass(10'000), "0", std::nullopt},
      {Mass(10'000), "-1", std::nullopt},     {Mass(10'000), "abc", std::nullopt},
      {Mass(2'345), "1", Mass(2'350)},        {std::nullopt, "1", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.factor);
    EXPECT_EQ(CorrectedTarget(c.fill, c.factor), c.want);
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
  EXPECT_THAT(pdf, HasSubstr(fx::Shown("15 Packungen")));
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

// A word of the page as pdftotext -bbox places it (points, from the top).
struct Word {
  std::string text;
  double x_min = 0, y_min = 0, x_max = 0;
};

std::vector<Word> FirstPageWords(const std::string& pdf) {
  pfx::TempDir dir;
  const pfx::Run r = pfx::Shell("pdftotext -bbox -f 1 -l 1 '" + dir.Write("p.pdf", pdf) + "' -");
  EXPECT_EQ(r.status, 0);
  std::vector<Word> words;
  std::size_t at = 0;
  while ((at = r.out.find("<word ", at)) != std::string::npos) {
    const std::size_t end = r.out.find("</word>", at);
    const std::string tag = r.out.substr(at, end - at);
    auto attr = [&tag](std::string_view name) {
      const std::size_t from = tag.find(std::string(name) + "=\"") + name.size() + 2;
      return std::stod(tag.substr(from, tag.find('"', from) - from));
    };
    words.push_back(Word{tag.substr(tag.find('>') + 1), attr("xMin"), attr("yMin"), attr("xMax")});
    at = end;
  }
  return words;
}

TEST(FlowerProductionProtocolTest, EveryCellStaysInItsColumn) {
  constexpr double kColumns[] = {50, 190, 260, 320, 390, 450, 505, 545};
  struct Case {
    std::string name;
    std::string charge;
    std::string product;
  };
  const Case cases[] = {
      {"a batch number of 20 characters", "STRA-51B-2025-000123", "Blüte Alpha"},
      {"20 wide characters", "WMWMWMWMWMWMWMWMWMWM", std::string(30, 'W')},
      {"far too long to shrink", "CH-" + std::string(60, 'M'), "Blüte Alpha"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Batch b = fx::Flowers(3);
    b.charge = c.charge;
    b.name = c.product;
    b.correction_factor = "1,04";
    const std::vector<Word> words = FirstPageWords(FlowerProductionProtocol(b, fx::Linden()));
    double top = -1, bottom = -1;
    for (const Word& w : words) {
      if (w.text == "Ausgangsstoffe" && top < 0) top = w.y_min - 1;
      if (w.text == "Gesamtmenge:") bottom = w.y_min;
    }
    ASSERT_GT(top, 0);
    ASSERT_GT(bottom, top);
    int cells = 0;
    for (const Word& w : words) {
      if (w.y_min < top || w.y_min >= bottom) continue;
      std::size_t col = 0;
      while (col + 2 < std::size(kColumns) && kColumns[col + 1] <= w.x_min + 0.5) ++col;
      EXPECT_GE(w.x_min, kColumns[col] - 0.5) << w.text;
      EXPECT_LE(w.x_max, kColumns[col + 1]) << w.text << " crosses into column " << col + 1;
      ++cells;
    }
    EXPECT_GE(cells, 7 + 3 * 5);  // the headers and three rows
  }
  // What fits by shrinking is still shown whole.
  Batch b = fx::Flowers(1);
  b.charge = "STRA-51B-2025-000123";
  EXPECT_THAT(FlowerProductionProtocol(b, fx::Linden()), HasSubstr(fx::Shown(b.charge)));
}

}  // namespace
}  // namespace kalvento::documents::batchportrait
