/*
 * Checks the wired parts against real management records, before and after a pharmacy is bound.
 * The fixture opens the parts and fills the console sources once in SetUp, and the tests then read
 * through those same objects, so a change in the answers comes from the records and not from new
 * wiring. A template source that echoes the tenant it was asked for makes the chosen scope
 * visible.
 */
#include "app/wiring/native_server_parts.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/wiring/cycles_start.h"
#include "internal/domain/settings/service.h"
#include "internal/platform/clock/clock.h"
#include "internal/repository/settings/repository.h"
#include "internal/services/cycles/roster_cycle.h"
#include "internal/services/server/servermanagement/shared_test_support.h"
#include "internal/store/changefeed/tracker.h"

namespace kalvento::app::wiring {
namespace {

// Names the pharmacy it was asked for as the one template's id.
class NamingTemplates final : public ::kalvento::integrations::telemedicine::MailTemplateSource {
 public:
  errs::Result<std::vector<domain::customermail::Template>> MailTemplates(
      const ctx::Context&, const tenant::ID& tenant, std::string_view kind) override {
    return std::vector<domain::customermail::Template>{
        {.id = tenant.String(), .key = std::string(kind), .name = "", .subject = "", .text = ""}};
  }
};

// A native server over the real records of its management: set up, first
// unbound, then bound to "nord".
class NativeServerPartsTest : public servermanagement::shared_fixtures::SharedTest {
 protected:
  // The base set-up may skip or fail, which only ends that function. Returning here keeps the
  // wiring from running on a store that was not prepared.
  void SetUp() override {
    SharedTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    parts_ = OpenNativeServerParts(st_);
    AddServerConsoleSources(
        o_, parts_,
        {.store = st_, .templates = std::make_shared<NamingTemplates>(), .probe = nullptr});
    // Null clients give a feed without presence, so the changes the tests see are the ones they
    // publish themselves.
    AddServerConsoleFeed(o_, parts_, tracker_, nullptr);
  }

  // Returns the scope the template service asked for, or an empty string when the read fails or
  // does not give exactly one template. The caller's comparison then fails too.
  std::string TemplatesServed() {
    auto listed = o_.mail_templates->MailTemplates(ctx_, "reservation");
    EXPECT_TRUE(listed) << listed.error().Message();
    return listed && listed->size() == 1 ? (*listed)[0].id : "";
  }

  NativeServerParts parts_;
  httpapi::console::Sources o_;
  // Initialised with the fixture, so it exists before SetUp hands it to the feed. The tests
  // publish on this same tracker.
  std::shared_ptr<store::changefeed::Tracker> tracker_ =
      std::make_shared<store::changefeed::Tracker>(clock::Now, "ABCDEFGHIJKLMNOPQRSTUVWXYZ");
};

TEST_F(NativeServerPartsTest, TheConsoleServesTheStagingScopeUntilTheBindingAndThenThePharmacy) {
  ASSERT_TRUE(parts_.identity->native());
  ASSERT_NE(o_.pharmacy, nullptr);
  auto unbound = parts_.identity->Load(ctx_);
  ASSERT_TRUE(unbound) << unbound.error().Message();
  EXPECT_FALSE(unbound->found);
  // Before a pharmacy is bound the server tells nothing of one.
  auto facts = NativeFacts(parts_.identity, "partner-api")(ctx_);
  ASSERT_FALSE(facts);
  EXPECT_TRUE(apperr::HasCode(facts.error(), "internal.unavailable"));
  EXPECT_EQ(TemplatesServed(), servermanagement::kStagingScope);
  // An empty cursor starts a new reading. The cursor it returns belongs to the staging scope and
  // is used again after the binding.
  auto staged = o_.changes->Read(ctx_, "");
  ASSERT_TRUE(staged) << staged.error().Message();

  Bind();
  // Published before the next read, so the reset has to cover it: the later read from
  // bound->cursor lists only "orders", without this "clients".
  tracker_->Publish(Nord(), {"clients"});
  tracker_->Publish(*tenant::Parse("sued"), {"orders"});
  auto bound = o_.changes->Read(ctx_, staged->cursor);
  ASSERT_TRUE(bound) << bound.error().Message();
  // The scope changed: the staging cursor starts over, in the pharmacy.
  EXPECT_TRUE(bound->reset);
  tracker_->Publish(Nord(), {"orders"});
  auto next = o_.changes->Read(ctx_, bound->cursor);
  ASSERT_TRUE(next) << next.error().Message();
  EXPECT_EQ(next->changed, std::vector<std::string>{"orders"});
  EXPECT_EQ(TemplatesServed(), "nord");

  // Uses the same identity object that had found nothing above, which shows that the binding is
  // picked up without reopening the parts.
  auto found = NativeFacts(parts_.identity, "partner-api")(ctx_);
  ASSERT_TRUE(found) << found.error().Message();
  EXPECT_EQ(found->tenant, Nord());
  EXPECT_EQ(found->tenant_name, "Apotheke Nord");
  EXPECT_EQ(found->mode, "partner-api");
  EXPECT_EQ(found->source, "partner-api");
  EXPECT_EQ(found->portal_url, "https://accounts.example");
  EXPECT_TRUE(found->encrypted);
}

// The account roster's freshness is what the server's sync shows beside its
// own.
TEST_F(NativeServerPartsTest, TheRosterStatusIsTheServersAdditionalSync) {
  auto settings = std::make_shared<repository::settings::Repository>(*st_);
  RuntimeCycles cycles;
  httpapi::Options o;
  // Fills o from the native parts. The identity callback reads through the fixture, so it may only
  // be called while the test is alive.
  BuildRuntimeCycles(
      cycles, o,
      {.store = st_,
       .record = std::make_shared<const app::connections::Integrations>(),
       .settings = settings,
       .roster_cache = std::make_shared<domain::settings::Service>(
           std::make_shared<repository::settings::ServiceStore>(settings)),
       .identity = [this](const ctx::Context& c) { return parts_.identity->Load(c); },
       .identity_source = parts_.identity,
       .native = &parts_,
       .own_accounts = nullptr,
       .setup_server = true,
       .location = nullptr,
       .log = logx::Default()});
  ASSERT_NE(o.server_additional_sync, nullptr);
  auto listed = o.server_additional_sync->Parts(ctx_, Nord());
  ASSERT_TRUE(listed) << listed.error().Message();
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ((*listed)[0].name, cycles::kAccountRosterPart);
  // No roster has been fetched in this test, so the part is listed with an empty time instead of
  // being left out.
  EXPECT_TRUE((*listed)[0].input.fetched_at.empty());
  // Ends the cycles while the fixture captured by the identity callback still exists.
  cycles.Stop();
}

}  // namespace
}  // namespace kalvento::app::wiring
