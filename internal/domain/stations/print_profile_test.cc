#include "internal/domain/stations/print_profile.h"

#include <gtest/gtest.h>

#include <memory>

#include "internal/domain/stations/errors.h"
#include "internal/domain/stations/filling_profile.h"
#include "internal/domain/stations/stations_test_support.h"

namespace kalvento::domain::stations {
namespace {

using D = Document;

PrintConfig Paper(PaperSize paper, PrintScale scale = PrintScale::kPrinterDefault) {
  return PrintConfig{.device_media = "", .printer = "", .paper = paper, .scale = scale};
}

TEST(PrintProfileTest, Resolution) {
  PrintProfile a4;
  a4.default_config = Paper(PaperSize::kA4);
  EXPECT_EQ(ResolvePrintConfig(a4, D::kLabel), Paper(PaperSize::kNone, PrintScale::kFit));
  EXPECT_EQ(ResolvePrintConfig(a4, D::kProtocol), Paper(PaperSize::kA4));
  EXPECT_EQ(ResolvePrintConfig(a4, D::kInvoice), Paper(PaperSize::kA4, PrintScale::kFit));

  a4.documents[D::kLabel] = Paper(PaperSize::kLabel59x102);
  EXPECT_EQ(ResolvePrintConfig(a4, D::kLabel), Paper(PaperSize::kLabel59x102, PrintScale::kFit));
  a4.documents[D::kLabel].scale = PrintScale::kNoScale;
  EXPECT_EQ(ResolvePrintConfig(a4, D::kLabel),
            Paper(PaperSize::kLabel59x102, PrintScale::kNoScale));

  PrintProfile media;
  media.default_config = {.device_media = "roll-62", .printer = "zebra"};
  media.documents[D::kInvoice] = {.printer = "laser"};
  media.documents[D::kProtocol] = {.printer = "zebra"};
  media.documents[D::kDhl] = {.printer = "zebra", .paper = PaperSize::kDhl100x150};
  EXPECT_EQ(ResolvePrintConfig(media, D::kInvoice).device_media, "");
  EXPECT_EQ(ResolvePrintConfig(media, D::kInvoice).printer, "laser");
  EXPECT_EQ(ResolvePrintConfig(media, D::kProtocol).device_media, "roll-62");
  EXPECT_EQ(ResolvePrintConfig(media, D::kDhl).device_media, "");
  EXPECT_EQ(ResolvePrintConfig(media, D::kLabel).device_media, "roll-62");
}

TEST(PrintProfileTest, Checks) {
  auto fault = [](const PrintProfile& p) {
    auto accepted = AcceptPrintProfile("kasse", p);
    return accepted ? std::string() : fixtures::Describe(accepted.error());
  };
  auto with_default = [](PrintConfig c) { return PrintProfile{.default_config = std::move(c)}; };
  struct Case {
    const char* name;
    PrintProfile profile;
    std::string want;
  };
  const Case cases[] = {
      {"A6 default", with_default(Paper(PaperSize::kA6)), ""},
      {"media without printer", with_default({.device_media = "roll"}),
       "validation.malformed paper roll"},
      {"media of 256 bytes", with_default({.device_media = std::string(256, 'm'), .printer = "p"}),
       "validation.too_long paper " + std::string(256, 'm')},
      {"media with a line feed", with_default({.device_media = "a\nb", .printer = "p"}),
       "validation.malformed paper a\nb"},
      {"printer of 129 bytes", with_default({.printer = std::string(129, 'p')}),
       "validation.too_long printer " + std::string(129, 'p')},
      {"printer with U+2029", with_default({.printer = "p\u2029"}),
       "validation.malformed printer p\u2029"},
      {"paper 11", with_default(Paper(static_cast<PaperSize>(11))),
       "validation.malformed paper 11"},
      {"scale 4", with_default(Paper(PaperSize::kA4, static_cast<PrintScale>(4))),
       "validation.malformed scale 4"},
      {"document 6",
       PrintProfile{.default_config = {}, .documents = {{static_cast<D>(6), PrintConfig{}}}},
       "validation.malformed document 6"},
      {"label on A6",
       PrintProfile{.default_config = {}, .documents = {{D::kLabel, Paper(PaperSize::kA6)}}},
       "station.print_setting_enforced"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(fault(c.profile), c.want);
  }
  auto label = AcceptPrintProfile(
      "kasse",
      PrintProfile{.default_config = {}, .documents = {{D::kLabel, Paper(PaperSize::kA6)}}});
  ASSERT_FALSE(label);
  auto enforced = errs::As<StationError>(label.error());
  ASSERT_TRUE(enforced);
  EXPECT_EQ(enforced->station.String(), "kasse");
  EXPECT_EQ(enforced->doc, D::kLabel);
  EXPECT_EQ(label.error().Message(),
            "document \"label\" fixes paper and scaling for every workstation");
  EXPECT_EQ(fixtures::Describe(AcceptPrintProfile("", {}).error()), "validation.required id ");
}

TEST(PrintProfileTest, ServiceKeepsToTheStationTable) {
  auto store = std::make_shared<fixtures::MemoryStore>();
  store->stations = {{MustStationID("kasse"), "Kasse", Room::kOffice}};
  PrintProfiles service(store, store);
  const ctx::Context ctx = ctx::Background();
  const tenant::ID pharmacy = fixtures::Pharmacy();

  // An unknown station is refused before the profile is looked at.
  const PrintProfile bad{.default_config = Paper(static_cast<PaperSize>(99))};
  auto unknown = service.Save(ctx, pharmacy, MustStationID("waage"), bad);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(fixtures::Describe(unknown.error()), "print.station_unknown");
  EXPECT_EQ(unknown.error().Message(), "workstation \"waage\" is not in the station table");
  EXPECT_EQ(store->writes, 0);
  EXPECT_EQ(
      fixtures::Describe(service.Resolve(ctx, pharmacy, MustStationID("waage"), D::kLabel).error()),
      "print.station_unknown");

  const PrintProfile a4{.default_config = Paper(PaperSize::kA4)};
  ASSERT_TRUE(service.Save(ctx, pharmacy, MustStationID("kasse"), a4));
  store->prints[MustStationID("removed")] = a4;
  auto listed = service.List(ctx, pharmacy);
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed->size(), 1u);
  EXPECT_EQ(service.Resolve(ctx, pharmacy, MustStationID("kasse"), D::kProtocol).value(),
            Paper(PaperSize::kA4));
  // A removed station keeps its stored profile.
  EXPECT_EQ(service.Profile(ctx, pharmacy, MustStationID("removed")).value(), a4);
  EXPECT_EQ(service.Profile(ctx, pharmacy, MustStationID("none")).value(), PrintProfile{});
  auto bad_tenant = service.List(ctx, tenant::ID());
  ASSERT_FALSE(bad_tenant);
  EXPECT_TRUE(bad_tenant.error().Message().starts_with("stations: print assignment: "));
}

TEST(FillingProfileTest, StationCheck) {
  auto store = std::make_shared<fixtures::MemoryStore>();
  store->stations = {{MustStationID("abf"), "Abfüllung", Room::kFilling}};
  FillingProfiles service(store, store);
  const ctx::Context ctx = ctx::Background();
  const tenant::ID pharmacy = fixtures::Pharmacy();
  EXPECT_EQ(service.Resolve(ctx, pharmacy, MustStationID("abf")).value(), FillingProfile{});
  EXPECT_EQ(service.Save(ctx, pharmacy, MustStationID("abf"), {true}).value(),
            FillingProfile{true});
  EXPECT_TRUE(service.Resolve(ctx, pharmacy, MustStationID("abf"))->propose_batch);

  auto unknown = service.Save(ctx, pharmacy, MustStationID("kasse"), {true});
  ASSERT_FALSE(unknown);
  EXPECT_EQ(fixtures::Describe(unknown.error()), "print.station_unknown");
  EXPECT_EQ(store->writes, 1);
  store->stations.clear();
  EXPECT_FALSE(service.Resolve(ctx, pharmacy, MustStationID("abf")));
  EXPECT_TRUE(store->fillings.at(MustStationID("abf")).propose_batch);
  EXPECT_TRUE(service.Resolve(ctx, tenant::ID(), MustStationID("abf"))
                  .error()
                  .Message()
                  .starts_with("stations: filling settings: "));
}

}  // namespace
}  // namespace kalvento::domain::stations
