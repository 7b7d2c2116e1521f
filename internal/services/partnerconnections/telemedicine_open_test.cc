/*
 * Checks which prescription source an opening yields and whom it serves. The fixture tests run
 * OpenTelemetricine against a real store, first with start-up settings alone and then with a
 * completed set-up record, and tell the backends apart by provider name, capability mode and error
 * code. The remaining tests need no store: they build the set-up source, the print-service choice
 * and the history window directly and steer them with small lambdas or a shop configuration.
 */
#include "internal/services/partnerconnections/telemedicine_open.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "app/apptest/test_support.h"
#include "internal/domain/prescriptions/staff.h"
#include "internal/domain/printing/error.h"
#include "internal/integrations/shoppool/pool.h"
#include "internal/integrations/telemedicine/errors.h"
#include "internal/integrations/telemedicine/provider.h"
#include "internal/integrations/telemedicine/startup_credentials.h"
#include "internal/services/partnerconnections/setup_connection.h"
#include "internal/services/partnerconnections/setup_connection_test_support.h"

namespace kalvento::services::partnerconnections {

namespace rx = domain::prescriptions;
namespace shop = integrations::shop;
namespace shoppool = integrations::shoppool;
namespace telemedicine = integrations::telemedicine;

namespace {

using testing::CodeOf;

// A fixed key of the required size, so that every opening in these tests works under the same
// scope.
sourceid::Scope TestScope() {
  return sourceid::Scope::FromKey(std::string(sourceid::kScopeKeySize, 'k')).value();
}

// Host and email stay empty; the dashboard test fills them in itself.
config::TelemedicineConfig Settings(std::string provider, std::string password_file = "") {
  config::TelemedicineConfig t;
  t.provider = std::move(provider);
  t.password_file = std::move(password_file);
  return t;
}

// The base fixture supplies the store, the context and the pharmacy "nord". A test that wants a
// set-up record must call CompleteSetup, since SetUp alone writes none.
class OpenTelemedicineTest : public testing::SetupStoreTest {
 protected:
  // Has no set-up connection, so it leads down the start-up route. Lease records and mint are left
  // out as well, which exercises the in-memory records and the random holder identifiers.
  TelemedicineOpening Opening(config::TelemedicineConfig settings = {}) const {
    return TelemedicineOpening{.pharmacy = kNord,
                               .now = clock::Now,
                               .settings = std::move(settings),
                               .scope = TestScope()};
  }
  // Leaves the telemedicine settings blank, which is what lets the set-up connection own the
  // prescriptions.
  TelemedicineOpening SetupOpening() const {
    TelemedicineOpening in = Opening();
    in.setup = std::make_shared<SetupConnection>(Parts());
    return in;
  }
  const tenant::ID demo = tenant::Demo();
};

// Walks the default rule of the start-up route, then checks that the parts around the source are
// present for "off" as much as for the simulator.
TEST_F(OpenTelemedicineTest, TheStartUpProviderDefaultsByTheShop) {
  struct Case {
    const char* name;
    shop::Mode shop;
    std::string provider;
    std::string want;
  };
  // The blank in the third case is trimmed away and so counts as no name. In the last case the
  // trimmed name wins over the "off" that the live shop would otherwise give.
  const std::vector<Case> cases = {
      {"live shop", shop::Mode::kPartnerAPI, "", "off"},
      {"simulated shop", shop::Mode::kSimulated, "", "simulator"},
      {"no shop", shop::Mode::kOff, " ", "simulator"},
      {"named", shop::Mode::kPartnerAPI, " simulator ", "simulator"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TelemedicineOpening in = Opening(Settings(c.provider));
    in.shop_mode = c.shop;
    auto opened = OpenTelemedicine(in);
    ASSERT_TRUE(opened) << opened.error().Message();
    EXPECT_EQ(opened->provider, c.want);
    ASSERT_NE(opened->rx_source, nullptr);
    EXPECT_EQ(opened->vododedi, nullptr);
    // Neither links prescriptions to orders; both tell their templates.
    EXPECT_EQ(opened->rx_assignments, nullptr);
    // The cast starts from rx_source, so equality proves that the borrowed pointer leads into that
    // same object and not to a second source.
    EXPECT_EQ(opened->rx_mail_templates,
              dynamic_cast<telemedicine::MailTemplateSource*>(opened->rx_source.get()));
    EXPECT_NE(opened->rx_lease, nullptr);
    EXPECT_NE(opened->leases, nullptr);
    EXPECT_NE(opened->inbox, nullptr);
    // "off" still yields a source, recognisable by the mode "other"; a null rx_source would have
    // stopped the case above.
    EXPECT_EQ(opened->rx_source->Capabilities().mode, c.want == "off" ? "other" : "demo");
  }
}

// Naming the dashboard provider needs no set-up record: the account comes from the settings and is
// tied to the pharmacy of the opening.
TEST_F(OpenTelemedicineTest, TheStartUpDashboardAnswersTheConfiguredPharmacyOnly) {
  app::apptest::TempDir dir;
  const std::string file = dir.path() + "/password";
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // opening reads it.
  std::ofstream(file) << "geheim\n";
  config::TelemedicineConfig settings = Settings("vododedi-interim", file);
  settings.host = "dash.example";
  settings.email = "a@example.org";
  auto opened = OpenTelemedicine(Opening(settings));
  ASSERT_TRUE(opened) << opened.error().Message();
  EXPECT_EQ(opened->provider, "vododedi-interim");
  ASSERT_NE(opened->vododedi, nullptr);
  EXPECT_EQ(opened->rx_source->Capabilities().mode, "interim");
  // The dashboard's assignments are named beside the source they belong to.
  ASSERT_NE(opened->rx_assignments, nullptr);
  EXPECT_EQ(opened->rx_assignments, dynamic_cast<rx::AssignmentSource*>(opened->rx_source.get()));
  EXPECT_EQ(opened->rx_assignments->Capabilities().mode, "interim");
  auto creds = opened->rx_credentials->TelemedicineCredentials(ctx_, kNord);
  ASSERT_TRUE(creds) << creds.error().Message();
  // The line break written to the file is not part of the password.
  EXPECT_EQ(creds->password.Bytes(), "geheim");
  // The account was opened for "nord", so any other pharmacy, here "demo", is told that nothing is
  // configured rather than lent the account.
  auto other = opened->rx_credentials->TelemedicineCredentials(ctx_, demo);
  ASSERT_FALSE(other);
  EXPECT_TRUE(errs::Is(other.error(), telemedicine::kErrNotConfigured));
}

// Both refusals must name the environment variable at fault, since the message is what the
// start-up reports.
TEST_F(OpenTelemedicineTest, StartUpRefusalsStopTheOpening) {
  app::apptest::TempDir dir;
  struct Case {
    const char* name;
    config::TelemedicineConfig settings;
    std::string want;
  };
  // Provider names are matched by case, so "Simulator" is unknown although "simulator" is valid.
  // The second case points at a file that was never created in the fresh directory.
  const std::vector<Case> cases = {
      {"unknown provider", Settings("Simulator"),
       "KALVENTO_TELEMEDICINE_PROVIDER: telemedicine: unknown provider: \"Simulator\""},
      {"unreadable password", Settings("vododedi-interim", dir.path() + "/none"),
       "KALVENTO_TELEMEDICINE_PASSWORD_FILE: cannot be read: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto opened = OpenTelemedicine(Opening(c.settings));
    ASSERT_FALSE(opened);
    // Only the beginning is compared, which leaves the cause after "cannot be read: " open.
    EXPECT_TRUE(opened.error().Message().starts_with(c.want)) << opened.error().Message();
  }
}

// Follows one demonstration opening through reads, the inbox, a confirmation, templates and a
// write, and shows that "nord", the very pharmacy that was set up, is refused.
TEST_F(OpenTelemedicineTest, ADemonstrationSetupServesOnlyTheDemoPharmacyFromTheSimulator) {
  CompleteSetup(/*demo=*/true);
  auto opened = OpenTelemedicine(SetupOpening());
  ASSERT_TRUE(opened) << opened.error().Message();
  // The provider names the adapter that was built, while the mode comes from the backend the
  // switch selects, so the two differ here on purpose of the design.
  EXPECT_EQ(opened->provider, "vododedi-interim");
  ASSERT_NE(opened->vododedi, nullptr);
  EXPECT_EQ(opened->rx_source->Capabilities().mode, "demo");

  auto rows = opened->rx_source->ListPrescriptions(ctx_, demo, {});
  ASSERT_TRUE(rows) << rows.error().Message();
  EXPECT_FALSE(rows->rows.empty());
  // The staff's inbox is read through the source's own inbox, named beside
  // it: every status is listed, not only the new ones.
  auto inbox = opened->inbox->List(ctx_, demo);
  ASSERT_TRUE(inbox) << inbox.error().Message();
  // One row that is neither new nor pending is enough to show that the listing was not narrowed to
  // new prescriptions.
  EXPECT_TRUE(std::ranges::any_of(
      *inbox, [](const rx::Prescription& p) { return !p.status.IsNew() && !p.status_pending; }));
  // A confirmation re-reads from the platform through the source's own
  // refresher, named beside it too, before it writes.
  auto confirmed = opened->inbox->Confirm(ctx_, demo, {"demo-rx-001"}, std::nullopt);
  ASSERT_TRUE(confirmed) << confirmed.error().Message();
  // One identifier went in, so one result must come back; the size is asserted before the first
  // element is read.
  ASSERT_EQ(confirmed->size(), 1u);
  EXPECT_TRUE((*confirmed)[0].ok) << (*confirmed)[0].reason.String();

  // The mail templates named beside the source are the simulator's, for the
  // demo pharmacy alone.
  telemedicine::MailTemplateSource* templates = opened->rx_mail_templates;
  ASSERT_NE(templates, nullptr);
  auto listed = templates->MailTemplates(ctx_, demo, "reservation");
  ASSERT_TRUE(listed) << listed.error().Message();
  EXPECT_FALSE(listed->empty());
  // The same pointer refuses another pharmacy, so the choice is made per call and was not settled
  // when the pointer was taken.
  EXPECT_EQ(CodeOf(templates->MailTemplates(ctx_, kNord, "reservation")), "authz.forbidden");

  auto other = opened->rx_source->ListPrescriptions(ctx_, kNord, {});
  EXPECT_EQ(CodeOf(other), "authz.forbidden");
  // The identifier "x" need not exist: the pharmacy is refused while the backend is being chosen,
  // before a simulator could look it up.
  auto write = opened->rx_source->UpdatePrescriptionStatus(
      ctx_, kNord, rx::StatusUpdate{.prescription_id = "x", .status = "confirmed"});
  EXPECT_EQ(CodeOf(write), "authz.forbidden");
}

// With the switch off, both pharmacies reach the adapter, and the differing error codes show how
// far each call gets. Neither is authz.forbidden, the refusal that belongs to a demonstration.
TEST_F(OpenTelemedicineTest, ARealSetupServesEveryPharmacyFromTheDashboard) {
  CompleteSetup(/*demo=*/false);
  auto opened = OpenTelemedicine(SetupOpening());
  ASSERT_TRUE(opened) << opened.error().Message();
  EXPECT_EQ(opened->rx_source->Capabilities().mode, "interim");
  // The dashboard was never read: its list is cold, not fetched on the way.
  EXPECT_EQ(CodeOf(opened->rx_source->ListPrescriptions(ctx_, kNord, {})), "data.snapshot_cold");
  // Outside a demonstration "demo" is asked of the dashboard as well, whose
  // set-up account belongs to the set-up pharmacy alone.
  EXPECT_EQ(CodeOf(opened->rx_source->ListPrescriptions(ctx_, demo, {})), "internal.unavailable");
  // The assignments named beside the source are the set-up source's own.
  ASSERT_NE(opened->rx_assignments, nullptr);
  EXPECT_EQ(opened->rx_assignments, dynamic_cast<rx::AssignmentSource*>(opened->rx_source.get()));
}

// The record is a demonstration, in which the set-up source would refuse "nord" with
// authz.forbidden. A successful listing for "nord" therefore proves that the start-up route was
// taken.
TEST_F(OpenTelemedicineTest, StartUpTelemedicineSettingsTakeOverFromTheSetup) {
  CompleteSetup(/*demo=*/true);
  TelemedicineOpening in = SetupOpening();
  in.settings.provider = "simulator";
  auto opened = OpenTelemedicine(in);
  ASSERT_TRUE(opened) << opened.error().Message();
  EXPECT_EQ(opened->provider, "simulator");
  // The start-up simulator serves any pharmacy.
  EXPECT_TRUE(opened->rx_source->ListPrescriptions(ctx_, kNord, {}));
}

// Built by hand, because the switch has to fail on every read, which a lambda does without a
// store.
TEST(SetupPrescriptionSourceTest, AnUnreadableSwitchIsModeOtherAndFailsEveryCall) {
  telemedicine::VododediOptions o;
  // Empty credentials suffice, as the failing switch keeps the listing from reaching the adapter.
  o.credentials = std::make_shared<telemedicine::TelemedicineCredentialSource>(
      tenant::ID{}, telemedicine::Credentials{});
  o.now = clock::Now;
  o.scope = TestScope();
  // Set to true so that the false expected below cannot be mistaken for the adapter's own setting.
  o.test_mode = true;
  const errs::Error unreadable = errs::New("setup: the record cannot be read");
  // The lambda refers to the error declared above, which must outlive the source. The same error
  // is looked for in the failed listing, so the cause has to survive the way through the source.
  SetupPrescriptionSource source(
      std::make_shared<telemedicine::VododediSource>(telemedicine::NewVododedi(o).value()),
      [&](const ctx::Context&) -> errs::Result<bool> { return errs::Fail(unreadable); },
      telemedicine::NewSimulator({}).value());
  const rx::Capabilities caps = source.Capabilities();
  EXPECT_EQ(caps.mode, "other");
  EXPECT_FALSE(caps.test_mode);
  auto rows = source.ListPrescriptions(ctx::Background(), tenant::Demo(), {});
  ASSERT_FALSE(rows);
  EXPECT_TRUE(errs::Is(rows.error(), unreadable));
}

// The switch lambda reads the local flag by reference, so setting the flag later changes what the
// next call chooses. Each fetch puts its own word before the order number, which shows both who
// answered and that the number arrived.
TEST(PrescriptionSourcesTest, TheDemonstrationShowsTheDrawnPrescriptionsElseTheFiledOnes) {
  const ctx::Context c = ctx::Background();
  const tenant::ID nord = tenant::MustParse("nord");
  bool demo = false;
  const DemoFunc demonstration = [&demo](const ctx::Context&) -> errs::Result<bool> {
    return demo;
  };
  const PrescriptionFetch drawn = [](const ctx::Context&, const tenant::ID&,
                                     std::string_view order) -> errs::Result<std::string> {
    return "drawn " + std::string(order);
  };
  const PrescriptionFetch filed = [](const ctx::Context&, const tenant::ID&,
                                     std::string_view order) -> errs::Result<std::string> {
    return "filed " + std::string(order);
  };
  EXPECT_EQ(PrescriptionSources(demonstration, drawn, filed)(c, nord, "1042").value(),
            "filed 1042");
  demo = true;
  EXPECT_EQ(PrescriptionSources(demonstration, drawn, filed)(c, nord, "1042").value(),
            "drawn 1042");
  // The flag is still true here, so the empty drawn fetch is the chosen one; the filed fetch is
  // present but must not stand in for it.
  auto missing = PrescriptionSources(demonstration, nullptr, filed)(c, nord, "1042");
  ASSERT_FALSE(missing);
  auto refusal = domain::printing::AsError(missing.error());
  ASSERT_NE(refusal, nullptr);
  EXPECT_EQ(refusal->code.String(), "internal.not_implemented");
  EXPECT_EQ(refusal->doc, domain::doctype::kPrescription);
  // Both fetches are present, yet the error of the switch is returned unchanged, since neither can
  // be chosen without it.
  auto unreadable = PrescriptionSources(
      [](const ctx::Context&) -> errs::Result<bool> {
        return errs::Fail(errs::New("setup: gone"));
      },
      drawn, filed)(c, nord, "1042");
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error().Message(), "setup: gone");
}

// Covers the three ways to a number: no pool gives 30, a window of 0 days gives 30, and a window
// of 90 days gives 90.
TEST(PrescriptionHistoryTest, TheShopsWindowOrThirtyDays) {
  const ctx::Context c = ctx::Background();
  const tenant::ID nord = tenant::MustParse("nord");
  EXPECT_EQ(PrescriptionHistoryWindow(nullptr)(c, nord).value(), 30);
  for (const auto& [days, want] : std::vector<std::pair<std::int64_t, int>>{{0, 30}, {90, 90}}) {
    SCOPED_TRACE(days);
    shop::Config config;
    config.order_history = shop::OrderHistoryWindow(days);
    auto pool =
        shoppool::ShopPool::New({.config = config, .now = clock::Now, .scope = TestScope()});
    ASSERT_TRUE(pool) << pool.error().Message();
    // The pool is moved into the returned function, which keeps it alive for the call made in the
    // same expression.
    EXPECT_EQ(PrescriptionHistoryWindow(std::move(*pool))(c, nord).value(), want);
  }
}

}  // namespace
}  // namespace kalvento::services::partnerconnections
