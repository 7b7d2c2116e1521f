#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "internal/documents/pdfwriter/pdfwriter_test_support.h"
#include "internal/documents/testprint/testprint.h"
#include "internal/domain/printing/printing_test_support.h"
#include "internal/domain/printing/service.h"

namespace kalvento::domain::printing {
namespace test_printer_test {

using namespace printtest;  // NOLINT: the doubles of this component's tests

const date::time_zone* Berlin() { return clock::LoadZone("Europe/Berlin").value(); }

// Pages that name their kind and the local day, so a test sees the zone.
errs::Result<std::string> FakePage(doctype::Type doc, clock::Instant, const date::time_zone*) {
  if (!doc.Canonical()) return errs::Fail(errs::New("no page"));
  return "%PDF-test " + std::string(doc.String());
}

class FakeSpecimens final : public Specimens {
 public:
  errs::Result<Document> Specimen(const ctx::Context&, const tenant::ID&,
                                  std::string_view key) override {
    return Document{.name = std::string(key), .format = "application/pdf", .bytes = "%PDF-s"};
  }
};

TEST(PrintSpecimenTest, OnlyShownNeverPrinted) {
  Rig rig;
  EXPECT_EQ(CodeOf(rig.Make().Specimen({}, Pharmacy(), "muster", kPrint).error()),
            "document.unsupported_type");
  EXPECT_EQ(CodeOf(rig.Make().Specimen({}, Pharmacy(), "muster", kSafePrint).error()),
            "request.method_not_allowed");
  EXPECT_EQ(CodeOf(rig.Make().Specimen({}, Pharmacy(), "muster", kPreview).error()),
            "internal.not_implemented");
  Dependencies deps = rig.Deps();
  FakeSpecimens specimens;
  deps.specimens = &specimens;
  auto doc = New(deps)->Specimen({}, Pharmacy(), "muster-abfuellprotokoll", kPreview);
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->name, "muster-abfuellprotokoll");
}

TEST(PrintTestPrinterTest, Refusals) {
  Rig rig;
  auto tp = rig.Make().TestPrinter(Berlin(), FakePage);
  const auto s1 = stations::MustStationID("s1");
  struct Case {
    const char* name;
    tenant::ID tenant;
    stations::StationID station;
    doctype::Type doc;
    Intent intent;
    std::string code;
  };
  const Case cases[] = {
      {"safe print", Pharmacy(), s1, doctype::kLabel, kSafePrint, "request.method_not_allowed"},
      {"platform", tenant::Platform(), s1, doctype::kLabel, kPrint, "print.station_unknown"},
      {"no tenant", tenant::ID(), s1, doctype::kLabel, kPrint, "print.station_unknown"},
      {"no station", Pharmacy(), {}, doctype::kLabel, kPrint, "print.station_unknown"},
      {"barcode", Pharmacy(), s1, doctype::kBarcode, kPrint, "document.unsupported_type"},
      {"qr", Pharmacy(), s1, doctype::kQR, kPrint, "document.unsupported_type"},
      {"product type", Pharmacy(), s1, doctype::kProductTypeDocument, kPrint,
       "document.unsupported_type"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = tp->Test({}, c.tenant, c.station, c.doc, c.intent);
    ASSERT_FALSE(got);
    EXPECT_EQ(CodeOf(got.error()), c.code);
  }
  TestPrinter bare(nullptr, rig.device.get(), rig.device.get(), nullptr, nullptr, Berlin(),
                   FakePage, nullptr);
  EXPECT_EQ(CodeOf(bare.Test({}, Pharmacy(), s1, doctype::kLabel, kPrint).error()),
            "internal.not_implemented");
  EXPECT_TRUE(rig.device->jobs.empty());
  EXPECT_THROW(rig.Make().TestPrinter(nullptr, FakePage), errs::Panic);
}

TEST(PrintTestPrinterTest, PlansFromTheProfileWithoutThePaperTable) {
  Rig rig;
  stations::PrintProfile& p = rig.profiles->profiles["s1"];
  p.default_config = {
      .device_media = "a4-tray", .printer = "Label-1", .scale = stations::PrintScale::kFit};
  p.documents[stations::Document::kLabel] = {.paper = stations::PaperSize::kA4};
  rig.device->answer = {.printed = true};
  auto got = rig.Make()
                 .TestPrinter(Berlin(), FakePage)
                 ->Test({}, Pharmacy(), stations::MustStationID("s1"), doctype::kLabel, kPrint);
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(got->plan.paper, stations::PaperSize::kA4);
  EXPECT_EQ(got->plan.copies, 1);
  EXPECT_EQ(got->plan.scale, stations::PrintScale::kFit);
  // The entry sets a paper: the default's media keyword is not taken.
  EXPECT_EQ(got->plan.device_media, "");
  EXPECT_TRUE(got->printed);
  EXPECT_FALSE(got->pending);
  ASSERT_EQ(rig.device->jobs.size(), 1u);
  EXPECT_EQ(rig.device->jobs[0].document.name, "[TEST]-label.pdf");
  EXPECT_EQ(rig.device->jobs[0].copies, 1);
  EXPECT_EQ(rig.device->begun, 0);
  EXPECT_EQ(rig.log->recorded, 0);
  EXPECT_TRUE(rig.locks->claims.empty());
}

TEST(PrintTestPrinterTest, DeliveriesAndDeviceAnswers) {
  Rig rig;
  int asked = 0;
  Dependencies deps = rig.Deps();
  deps.test_mode = [&](const ctx::Context&, const tenant::ID&) -> errs::Result<bool> {
    ++asked;
    return rig.test_mode;
  };
  const Service s = New(deps).value();
  auto tp = s.TestPrinter(Berlin(), FakePage);
  const auto s1 = stations::MustStationID("s1");

  auto doc = tp->Test({}, Pharmacy(), s1, doctype::kProtocol, kPreview);
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->document.name, "[TEST]-protocol.pdf");
  EXPECT_EQ(doc->document.format, "application/pdf");
  EXPECT_EQ(doc->delivery, Delivery::kDocument);
  EXPECT_EQ(asked, 0);
  EXPECT_TRUE(rig.device->jobs.empty());

  rig.test_mode = true;
  auto simulated = tp->Test({}, Pharmacy(), s1, doctype::kProtocol, kPrint);
  ASSERT_TRUE(simulated);
  EXPECT_TRUE(simulated->simulated);
  EXPECT_TRUE(rig.device->jobs.empty());
  rig.test_mode = false;

  // A device that only sends leaves the test pending.
  auto plain = std::make_shared<SendDevice>();
  auto pending = s.WithDevice(plain.get(), {})
                     ->TestPrinter(Berlin(), FakePage)
                     ->Test({}, Pharmacy(), s1, doctype::kProtocol, kPrint);
  ASSERT_TRUE(pending);
  EXPECT_TRUE(pending->pending);
  EXPECT_FALSE(pending->printed);

  // A simulator's test page reached no paper either.
  rig.device->answer = {.printed = true, .simulated = true};
  auto on_simulator = tp->Test({}, Pharmacy(), s1, doctype::kProtocol, kPrint);
  ASSERT_TRUE(on_simulator);
  EXPECT_TRUE(on_simulator->simulated);
  EXPECT_TRUE(on_simulator->printed);
  EXPECT_FALSE(on_simulator->pending);
  rig.device->answer = {};

  rig.profiles->profiles["blank"].default_config.printer = "  ";
  auto blank =
      tp->Test({}, Pharmacy(), stations::MustStationID("blank"), doctype::kProtocol, kPrint);
  EXPECT_EQ(CodeOf(blank.error()), "print.agent_not_configured");

  auto mismatch = std::make_shared<Error>();
  mismatch->code = "print.paper_mismatch";
  mismatch->paper_mismatch =
      PaperMismatch{.printer = "Office", .media = "", .expected_width_mm = 210};
  rig.device->failure = errs::Errorf("printer: %w", errs::Error(mismatch));
  auto kept = tp->Test({}, Pharmacy(), s1, doctype::kProtocol, kPrint);
  ASSERT_FALSE(kept);
  ASSERT_TRUE(AsError(kept.error()));
  EXPECT_EQ(AsError(kept.error())->paper_mismatch->expected_width_mm, 210);

  rig.device->failure = errs::Errorf("printclient: %w", kErrDeviceTimeout);
  auto late = tp->Test({}, Pharmacy(), s1, doctype::kProtocol, kPrint);
  ASSERT_FALSE(late);
  EXPECT_EQ(CodeOf(late.error()), "print.agent_unreachable");
  EXPECT_TRUE(errs::Is(late.error(), kErrDeviceTimeout));
}

// The device blocks the first test until the second was tried.
class GateDevice final : public Device {
 public:
  errs::Result<void> Send(const ctx::Context&, const DeviceJob&) override {
    entered = true;
    while (!release) std::this_thread::yield();
    return {};
  }
  std::atomic<bool> entered = false;
  std::atomic<bool> release = false;
};

TEST(PrintTestPrinterTest, OneTestAtATime) {
  Rig rig;
  auto gate = std::make_shared<GateDevice>();
  auto tp = rig.Make().WithDevice(gate.get(), {})->TestPrinter(Berlin(), FakePage);
  const auto s1 = stations::MustStationID("s1");
  errs::Result<Outcome> first = errs::Fail(errs::New("not run"));
  {
    std::jthread t([&] { first = tp->Test({}, Pharmacy(), s1, doctype::kLabel, kPrint); });
    while (!gate->entered) std::this_thread::yield();
    auto second = tp->Test({}, Pharmacy(), s1, doctype::kLabel, kPrint);
    gate->release = true;
    EXPECT_FALSE(second);
    if (!second) {
      EXPECT_EQ(CodeOf(second.error()), "print.pending");
    }
  }
  EXPECT_TRUE(first) << first.error().Message();
  EXPECT_TRUE(tp->Test({}, Pharmacy(), s1, doctype::kLabel, kPrint));
}

TEST(PrintTestPrinterTest, PageShowsThePharmacysLocalDate) {
  Rig rig;
  // 00:05 on 14 January in Berlin, still the 13th in UTC.
  rig.now = clock::ParseRFC3339("2026-01-13T23:05:00Z").value();
  auto page =
      rig.Make()
          .TestPrinter(Berlin(), documents::testprint::ForType)
          ->Test({}, Pharmacy(), stations::MustStationID("s1"), doctype::kProtocol, kPreview);
  ASSERT_TRUE(page) << page.error().Message();
  const std::string text = documents::pdfwriter::fixtures::PdfText(page->document.bytes);
  EXPECT_THAT(text, ::testing::HasSubstr("14.01.2026"));
  EXPECT_THAT(text, ::testing::Not(::testing::HasSubstr("13.01.2026")));
}

}  // namespace test_printer_test
}  // namespace kalvento::domain::printing
