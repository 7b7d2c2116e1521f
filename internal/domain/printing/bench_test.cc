#include "internal/domain/printing/bench.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "internal/domain/printing/printing_test_support.h"

namespace kalvento::domain::printing {
namespace bench_test {

using namespace printtest;  // NOLINT: the doubles of this component's tests
using stations::PaperSize;
using stations::PrintScale;

TEST(PrintBenchTest, NoStationListsOnlyTheInventory) {
  Rig rig;
  rig.device->inventory = {.reachable = true, .printers = {{.name = "Office"}}};
  auto bench = rig.Make().Bench({}, Pharmacy(), {});
  ASSERT_TRUE(bench) << bench.error().Message();
  EXPECT_TRUE(bench->inventory.configured);
  EXPECT_EQ(bench->inventory.printers.size(), 1u);
  EXPECT_TRUE(bench->assignments.empty());
  EXPECT_EQ(rig.profiles->calls, 0);
}

TEST(PrintBenchTest, UnlistableDeviceShowsItsProblemAndKnowsEverything) {
  struct Case {
    const char* name;
    errs::Error failure;
    std::string problem;
  };
  const Case cases[] = {
      {"plain", errs::New("cups: down"), "print.inventory_unavailable"},
      {"own code", errs::Errorf("bench: %w", Refuse("print.no_local_print_service", {})),
       "print.no_local_print_service"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    rig.device->inventory_failure = c.failure;
    auto bench = rig.Make().Bench({}, Pharmacy(), stations::MustStationID("s1"));
    ASSERT_TRUE(bench) << bench.error().Message();
    EXPECT_EQ(bench->inventory, (Inventory{.configured = true, .problem = c.problem}));
    ASSERT_FALSE(bench->assignments.empty());
    for (const Assignment& a : bench->assignments) EXPECT_TRUE(a.known) << a.printer;
  }
}

TEST(PrintBenchTest, AssignmentsInKindOrderKnownByPrinterKey) {
  Rig rig;
  stations::PrintProfile& p = rig.profiles->profiles["s1"];
  p.documents[stations::Document::kInvoice] = {.printer = "Faraway"};
  p.documents[stations::Document::kProtocol] = {.printer = ""};
  p.default_config.printer = "";
  rig.device->inventory = {.reachable = true, .printers = {{.name = " Label-1 "}, {.name = "x"}}};
  auto bench = rig.Make().Bench({}, Pharmacy(), stations::MustStationID("s1"));
  ASSERT_TRUE(bench) << bench.error().Message();
  const std::vector<Assignment> want{
      {doctype::kLabel, "Label-1", true},      {doctype::kProtocol, "", true},
      {doctype::kPrescription, "", true},      {doctype::kInvoice, "Faraway", false},
      {doctype::kOrderConfirmation, "", true}, {doctype::kShippingLabel, "", true},
  };
  EXPECT_EQ(bench->assignments, want);

  // A partial list cannot tell a printer is missing.
  rig.device->inventory.partial = true;
  bench = rig.Make().Bench({}, Pharmacy(), stations::MustStationID("s1"));
  EXPECT_TRUE(bench->assignments[3].known);

  rig.profiles->failure = errs::New("profiles: down");
  bench = rig.Make().Bench({}, Pharmacy(), stations::MustStationID("s1"));
  ASSERT_FALSE(bench);
  EXPECT_TRUE(errs::Is(bench.error(), rig.profiles->failure));
}

TEST(PrintBenchTest, ReadBenchWithoutService) {
  Rig rig;
  auto none = ReadBench({}, Pharmacy(), stations::MustStationID("s1"), nullptr, nullptr);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().Message(), "printing: bench needs the workstation assignment");
  EXPECT_FALSE(ReadBench({}, tenant::ID(), {}, rig.profiles.get(), rig.device.get()));
  auto bench =
      ReadBench({}, Pharmacy(), stations::MustStationID("s1"), rig.profiles.get(), nullptr);
  ASSERT_TRUE(bench) << bench.error().Message();
  EXPECT_FALSE(bench->inventory.configured);
  EXPECT_EQ(bench->assignments.size(), 6u);
}

TEST(PrintLegibilityTest, LabelOnPapersAndScalings) {
  struct Case {
    const char* name;
    PaperSize paper;
    PrintScale scale;
    double factor;
    double pt;
    bool fits;
    bool legible;
  };
  const Case cases[] = {
      {"label36x89 fit", PaperSize::kLabel36x89, PrintScale::kFit, 0.6007, 4.2, false, false},
      {"label36x89 shrink", PaperSize::kLabel36x89, PrintScale::kShrink, 0.6007, 4.2, false, false},
      {"dhl100x150 fit", PaperSize::kDhl100x150, PrintScale::kFit, 1.0124, 7.09, true, true},
      {"dhl100x150 shrink", PaperSize::kDhl100x150, PrintScale::kShrink, 1, 7, true, true},
      {"A4 fit", PaperSize::kA4, PrintScale::kFit, 2.004, 14.03, true, true},
      {"A4 shrink", PaperSize::kA4, PrintScale::kShrink, 1, 7, true, true},
      {"A6 shrink", PaperSize::kA6, PrintScale::kShrink, 0.9989, 6.99, false, true},
      {"noscale", PaperSize::kLabel36x89, PrintScale::kNoScale, 1, 7, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto l = LegibilityOf(doctype::kLabel, c.paper, c.scale);
    ASSERT_TRUE(l);
    EXPECT_NEAR(l->factor, c.factor, 0.001);
    EXPECT_NEAR(l->smallest_type_pt, c.pt, 0.01);
    EXPECT_EQ(l->fits_at_actual_size, c.fits);
    EXPECT_EQ(l->legible, c.legible);
    EXPECT_FALSE(l->driver_decides);
    EXPECT_EQ(l->document_width_mm, 148.17);
    EXPECT_EQ(l->document_height_mm, 52.92);
    EXPECT_EQ(l->floor_pt, 6);
  }
  auto driver = LegibilityOf(doctype::kLabel, PaperSize::kA4, PrintScale::kPrinterDefault);
  ASSERT_TRUE(driver);
  EXPECT_TRUE(driver->driver_decides);
  EXPECT_EQ(driver->factor, 0);
  EXPECT_FALSE(driver->legible);
  EXPECT_EQ(driver->paper_width_mm, 210);
  // Orientation does not matter.
  EXPECT_EQ(LegibilityForDimensions(doctype::kLabel, PrintScale::kFit, 150, 100)->factor,
            LegibilityForDimensions(doctype::kLabel, PrintScale::kFit, 100, 150)->factor);
}

TEST(PrintLegibilityTest, NoRating) {
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_FALSE(LegibilityOf(doctype::kProtocol, PaperSize::kA4, PrintScale::kFit));
  EXPECT_FALSE(LegibilityOf(doctype::kLabel, PaperSize::kNone, PrintScale::kFit));
  EXPECT_FALSE(LegibilityOf(doctype::kLabel, static_cast<PaperSize>(42), PrintScale::kFit));
  EXPECT_FALSE(LegibilityForDimensions(doctype::kLabel, PrintScale::kFit, 0, 100));
  EXPECT_FALSE(LegibilityForDimensions(doctype::kLabel, PrintScale::kFit, -5, 100));
  EXPECT_FALSE(LegibilityForDimensions(doctype::kLabel, PrintScale::kFit, inf, 100));
  EXPECT_FALSE(LegibilityForDimensions(doctype::kLabel, PrintScale::kFit, 100, std::nan("")));
  EXPECT_FALSE(LegibilityForDimensions(doctype::kLabel, static_cast<PrintScale>(9), 100, 150));
  EXPECT_TRUE((PrinterMedia{}).IsZero());
  EXPECT_FALSE((PrinterMedia{.name = "a4"}).IsZero());
  EXPECT_TRUE((PrinterMedia{.width_mm = 1, .height_mm = 2}).HasSize());
  EXPECT_FALSE((PrinterMedia{.width_mm = 1}).HasSize());
}

}  // namespace bench_test
}  // namespace kalvento::domain::printing
