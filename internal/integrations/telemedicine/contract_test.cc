#include "internal/integrations/telemedicine/contract.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/integrations/telemedicine/dashboard_test_support.h"
#include "internal/integrations/telemedicine/errors.h"
#include "internal/integrations/telemedicine/provider.h"
#include "internal/integrations/telemedicine/vododedi_source.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/platform/clock/clock.h"
#include "internal/platform/ctx/ctx.h"

namespace kalvento::integrations::telemedicine {

namespace rx = domain::prescriptions;

namespace {

TEST(ProviderTest, ParsesTrimmedNamesExactlyAndQuotesWhatItRefuses) {
  EXPECT_EQ(ParseProvider("  off ").value(), "off");
  EXPECT_EQ(ParseProvider("vododedi-interim").value(), "vododedi-interim");
  EXPECT_EQ(ParseProvider("\tsimulator\n").value(), "simulator");
  for (const char* bad : {"Simulator", ""}) {
    SCOPED_TRACE(bad);
    auto parsed = ParseProvider(bad);
    ASSERT_FALSE(parsed);
    EXPECT_TRUE(errs::Is(parsed.error(), kErrUnknownProvider));
    EXPECT_EQ(parsed.error().Message(),
              "telemedicine: unknown provider: \"" + std::string(bad) + "\"");
  }
}

TEST(ProviderTest, NewDoesNotTrimAndOffIsAnEmptySourceOfModeOther) {
  auto padded = New(SourceOptions{.provider = " simulator"});
  ASSERT_FALSE(padded);
  EXPECT_EQ(padded.error().Message(), "telemedicine: unknown provider: \" simulator\"");

  auto off = New(SourceOptions{.provider = "off"});
  ASSERT_TRUE(off) << off.error().Message();
  EXPECT_EQ(off->vododedi, nullptr);
  EXPECT_EQ(off->assignments, nullptr);
  const rx::Capabilities caps = off->ports->Capabilities();
  EXPECT_EQ(caps.mode, "other");
  EXPECT_FALSE(caps.test_mode);
  const ctx::Context c = ctx::Background();
  const tenant::ID nord = tenant::MustParse("apotheke-nord");
  auto rows = off->ports->ListPrescriptions(c, nord, {});
  ASSERT_TRUE(rows);
  EXPECT_TRUE(rows->rows.empty());
  EXPECT_EQ(rows->page_count, 1);
  auto catalogue = off->ports->ListInventoryProducts(c, nord, {});
  ASSERT_TRUE(catalogue);
  EXPECT_TRUE(catalogue->rows.empty());
  EXPECT_EQ(catalogue->page_count, 1);
  auto write = off->ports->UpdatePrescriptionStatus(
      c, nord, rx::StatusUpdate{.prescription_id = "demo-rx-001", .status = "confirmed"});
  ASSERT_TRUE(write) << write.error().Message();
  EXPECT_FALSE(write->updated);

  auto simulator =
      New(SourceOptions{.provider = "simulator", .simulator = {.capabilities = {.mode = "demo"}}});
  ASSERT_TRUE(simulator);
  EXPECT_EQ(simulator->ports->Capabilities().mode, "demo");
  EXPECT_EQ(simulator->vododedi, nullptr);
  EXPECT_EQ(simulator->assignments, nullptr);
}

TEST(ProviderTest, NewBuildsTheDashboardAdapterWithEveryFacetAndPassesItsRefusal) {
  auto unready = New(SourceOptions{.provider = "vododedi-interim"});
  ASSERT_FALSE(unready);
  EXPECT_EQ(unready.error().Message(),
            "telemedicine: the Vododedi adapter needs a credential source");

  VododediOptions o;
  o.credentials = std::make_shared<dashboardtest::TestCredentials>("dashboard.example");
  o.now = clock::Now;
  o.scope = dashboardtest::TestScope();
  o.test_mode = true;
  auto made = New(SourceOptions{.provider = "vododedi-interim", .vododedi = o});
  ASSERT_TRUE(made) << made.error().Message();
  EXPECT_EQ(made->ports->Capabilities().mode, "interim");
  EXPECT_TRUE(made->ports->Capabilities().test_mode);
  auto* source = dynamic_cast<VododediSource*>(made->ports.get());
  ASSERT_NE(source, nullptr);
  // The adapter behind the source is named beside it.
  ASSERT_NE(made->vododedi, nullptr);
  EXPECT_TRUE(made->vododedi->Capabilities().test_mode);
  EXPECT_NE(dynamic_cast<rx::InboxSource*>(source), nullptr);
  EXPECT_NE(dynamic_cast<rx::AuthoritativeAcceptanceRefresher*>(source), nullptr);
  // So are its assignments, into the source's object.
  EXPECT_EQ(made->assignments, static_cast<rx::AssignmentSource*>(source));
  EXPECT_NE(dynamic_cast<MailTemplateSource*>(source), nullptr);
  // Nothing was fetched yet: the lists are cold, never read on the way.
  auto cold = source->ListPrescriptions(ctx::Background(), tenant::MustParse("apotheke-nord"), {});
  ASSERT_FALSE(cold);
  EXPECT_TRUE(apperr::HasCode(cold.error(), "data.snapshot_cold")) << cold.error().Message();
}

TEST(UnconfiguredTest, TellsMissingConfigurationThroughWrapping) {
  EXPECT_TRUE(Unconfigured(errs::Errorf("open: %w", kErrHostNotBare)));
  EXPECT_TRUE(Unconfigured(kErrNotConfigured));
  EXPECT_TRUE(Unconfigured(errs::Errorf("%w: no account", kErrPharmacyUnidentified)));
  EXPECT_FALSE(Unconfigured(kErrUpstreamUnavailable));
  EXPECT_FALSE(Unconfigured(errs::Error{}));
}

TEST(PagingTest, WindowsFollowThePageRule) {
  struct Case {
    const char* name;
    std::size_t rows;
    rx::PageRequest page;
    std::size_t from, to;
    int page_count;
  };
  const Case cases[] = {
      {"defaults give the first fifty", 120, {.page = 0, .page_size = 0}, 0, 50, 3},
      {"last partial page", 120, {.page = 3, .page_size = 50}, 100, 120, 3},
      {"past the end keeps the count", 120, {.page = 4, .page_size = 50}, 120, 120, 3},
      {"negative page is the first", 7, {.page = -2, .page_size = 5}, 0, 5, 2},
      {"empty list has one page", 0, {.page = 1, .page_size = 10}, 0, 0, 1},
      {"huge page does not overflow", 3, {.page = 2147483647, .page_size = 2147483647}, 3, 3, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const PageWindow w = WindowOf(c.rows, c.page);
    EXPECT_EQ(w.from, c.from);
    EXPECT_EQ(w.to, c.to);
    EXPECT_EQ(w.page_count, c.page_count);
  }
}

TEST(StatusWriteCheckTest, RefusesUnusableWritesWithTheirTexts) {
  const std::string units129(129, 'a');
  std::vector<rx::OrderProduct> refs100(100, rx::OrderProduct{.reference = "r"});
  std::vector<rx::OrderProduct> refs101(101, rx::OrderProduct{.reference = "r"});
  struct Case {
    const char* name;
    rx::StatusUpdate update;
    errs::Error sentinel;  // absent: accepted
    std::string text;      // the error's text, or the normalised id
  };
  const Case cases[] = {
      {"trimmed id", {.prescription_id = "  rx-1 ", .status = "confirmed"}, {}, "rx-1"},
      {"129 units",
       {.prescription_id = units129, .status = "confirmed"},
       kErrUnusablePrescriptionID,
       "telemedicine: unusable prescription identifier: 129 units, the bound is 128"},
      {"astral characters count twice",
       {.prescription_id = std::string(33, 'a') +
                           [] {
                             std::string s;
                             for (int i = 0; i < 48; ++i) s += "\U0001F33F";
                             return s;
                           }(),
        .status = "confirmed"},
       kErrUnusablePrescriptionID,
       "telemedicine: unusable prescription identifier: 129 units, the bound is 128"},
      {"tab",
       {.prescription_id = "rx\t1", .status = "confirmed"},
       kErrUnusablePrescriptionID,
       "telemedicine: unusable prescription identifier: control character"},
      {"line separator",
       {.prescription_id = "rx\u20281", .status = "confirmed"},
       kErrUnusablePrescriptionID,
       "telemedicine: unusable prescription identifier: control character"},
      {"zero-width space",
       {.prescription_id = "rx\u200b1", .status = "confirmed"},
       kErrUnusablePrescriptionID,
       "telemedicine: unusable prescription identifier: invisible character"},
      {"not UTF-8",
       {.prescription_id = "rx\xff"
                           "1",
        .status = "confirmed"},
       kErrUnusablePrescriptionID,
       "telemedicine: unusable prescription identifier: invisible character"},
      {"blanks only",
       {.prescription_id = " \u3000 ", .status = "confirmed"},
       kErrUnusablePrescriptionID,
       "telemedicine: unusable prescription identifier: blank"},
      {"status compared exactly",
       {.prescription_id = "rx-1", .status = "Confirmed"},
       kErrStatusNotWritable,
       "telemedicine: status is not writable: \"Confirmed\""},
      {"new is not writable",
       {.prescription_id = "rx-1", .status = "new"},
       kErrStatusNotWritable,
       "telemedicine: status is not writable: \"new\""},
      {"canceled with a reference",
       {.prescription_id = "rx-1", .status = "canceled", .order_products = {{.reference = "r"}}},
       kErrTooManyOrderReferences,
       "telemedicine: too many order references: a non-confirming write carries none"},
      {"complete without references",
       {.prescription_id = "rx-1", .status = "complete"},
       {},
       "rx-1"},
      {"100 references",
       {.prescription_id = "rx-1", .status = "confirmed", .order_products = refs100},
       {},
       "rx-1"},
      {"101 references",
       {.prescription_id = "rx-1", .status = "confirmed", .order_products = refs101},
       kErrTooManyOrderReferences,
       "telemedicine: too many order references: 101, the bound is 100"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto checked = CheckStatusUpdate(c.update);
    if (!c.sentinel) {
      ASSERT_TRUE(checked) << checked.error().Message();
      EXPECT_EQ(*checked, c.text);
      continue;
    }
    ASSERT_FALSE(checked);
    EXPECT_TRUE(errs::Is(checked.error(), c.sentinel));
    EXPECT_EQ(checked.error().Message(), c.text);
  }
}

TEST(PageTablesTest, CookieNamesAndEmbeddedPageData) {
  EXPECT_TRUE(IsNonSessionCookie("csrf-token"));
  EXPECT_TRUE(IsNonSessionCookie("callback-url"));
  EXPECT_FALSE(IsNonSessionCookie("session-token"));
  EXPECT_EQ(CookieBaseName("session-token.12"), "session-token");
  EXPECT_EQ(CookieBaseName("a.1.2"), "a.1");
  EXPECT_EQ(CookieBaseName("a.1x"), "a.1x");
  EXPECT_EQ(
      EmbeddedPageData(R"(<p><script id="__NEXT_DATA__" type="application/json">{"a":1}</script>)"),
      std::optional<std::string>(R"({"a":1})"));
  EXPECT_EQ(EmbeddedPageData(R"(<script id="__NEXT_DATA__"></script>)"), std::nullopt);
  EXPECT_EQ(EmbeddedPageData("<html>"), std::nullopt);
}

TEST(PharmacyZoneTest, IsBerlinAndLoadedOnce) {
  const date::time_zone* zone = PharmacyZone();
  ASSERT_NE(zone, nullptr);
  EXPECT_EQ(zone, PharmacyZone());
  const clock::Civil c = clock::ToCivil(clock::ParseRFC3339("2026-08-14T23:30:00Z").value(), zone);
  EXPECT_EQ(c.day, 15);
  EXPECT_EQ(c.hour, 1);
}

}  // namespace
}  // namespace kalvento::integrations::telemedicine
