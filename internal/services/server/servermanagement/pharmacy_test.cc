// The pharmacy's master data, logo and sync record over the store as the
// application layers it, unbound and bound, with a partner platform probe
// and a logo fetcher the test steers: the view before any edit, edits and
// syncs under the revision, what a sync takes and what it leaves, the logo
// flag, the source status after credential changes, the tenant a background
// pass must name, and the move of the draft at the first binding.

#include "internal/services/server/servermanagement/pharmacy.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "internal/services/server/servermanagement/setup_completion_test_support.h"

namespace kalvento::servermanagement {
namespace pharmacy_fixtures {

using management_fixtures::ManagementTest;

// The fixture builds a Pharmacy over the base fixture's store and data gate, with a probe and a
// logo fetcher that record their arguments and answer from members a test may change between
// calls. Most tests first call CompleteUnbound, and then Bind when they need the state where the
// data live under tenant "nord". They take a revision from Read, hand it to Update or Sync, and
// check the answer as well as the stored documents. The pharmacy's clock and the time stamped on
// fetched logos both come from now_, so moving it moves both.
class PharmacyTest : public ManagementTest {
 protected:
  void SetUp() override {
    ManagementTest::SetUp();
    // A skip or fatal failure inside the base SetUp returns only from that function, so without
    // this check the code below would go on with a store that may not have been set up.
    if (IsSkipped() || HasFatalFailure()) return;
    pharmacy_ = NewPharmacy(
        st_.get(), gate_,
        [this](const ctx::Context&, const tenant::ID& tenant,
               const domain::settings::Interim& interim)
            -> errs::Result<domain::settings::Discovered> {
          // Recorded before answering, so an empty probed_tenant_ at the end of a test proves the
          // partner platform was never asked.
          probed_tenant_ = tenant.String();
          probed_interim_ = interim;
          return reported_;
        },
        [this](const ctx::Context&,
               std::string_view url) -> errs::Result<repository::settings::Logo> {
          // The URL is noted before the refusal, so a refused fetch counts in fetched_ too.
          fetched_.emplace_back(url);
          if (refuse_fetch_) return errs::Fail(apperr::New("data.refresh_incomplete"));
          // The source URL is left empty here, yet the sync test reads back the requested URL as
          // the stored logo's source, so the pharmacy has to fill it in itself.
          return repository::settings::Logo{.content_type = "image/png",
                                            .body = logo_body_,
                                            .source_url = "",
                                            .fetched_at = now_};
        });
    // The lambda reads now_ at each call, so a test moves the pharmacy's time just by assigning to
    // now_.
    pharmacy_->WithClock([this] { return now_; });
  }

  // A failed read yields its fault code in place of a revision, so a comparison fails with a
  // readable reason instead of dereferencing an error.
  std::string Revision() {
    auto view = pharmacy_->Read(ctx_);
    return view ? view->revision : management_fixtures::FaultOf(view);
  }
  // An update replaces all nine members, so a test that changes one must start from the block in
  // effect; otherwise the others would be emptied.
  PharmacyEdit EditOf(const domain::settings::Pharmacy& p) {
    return PharmacyEdit{.name = p.name,
                        .official_name = p.official_name,
                        .street = p.street,
                        .zip = p.zip,
                        .city = p.city,
                        .license_number = p.license_number,
                        .phone = p.phone,
                        .email = p.email,
                        .logo_text = p.logo_text};
  }
  // Answers 0 when the logo cannot be read, the same number a revision carries for a scope without
  // a logo.
  std::int64_t LogoVersion(const tenant::ID& scope) {
    auto got = st_->Documents().Get(ctx_, scope, Logos(), kLogoID);
    return got ? got->version : 0;
  }

  // Syncs before the first binding (a draft, the platform logo and sync
  // record), points the draft's logo URL elsewhere unless matching, then
  // adopts the draft for "nord".
  void AdoptAfterSync(bool matching) {
    // The adoption test calls this twice on one store. The second pass finds the management record
    // already there and must not complete the set-up again.
    if (Management() == "<missing>") CompleteUnbound();
    auto synced = pharmacy_->Sync(ctx_, Revision());
    ASSERT_TRUE(synced) << synced.error().Message();
    // Raw copies taken before the move, so the records under the tenant can be compared with them
    // afterwards.
    const std::string platform_logo = Stored(tenant::Platform(), Logos(), kLogoID);
    const std::string platform_sync = Stored(tenant::Platform(), Settings(), kSyncID);
    // Without these two checks a sync that stored nothing would still pass below, because
    // "<missing>" equals "<missing>".
    ASSERT_NE(platform_logo, "<missing>");
    ASSERT_NE(platform_sync, "<missing>");
    // An earlier pass leaves its logo and sync record under "nord". They are removed so that the
    // checks below see only what this adoption writes; on the first pass there may be nothing to
    // delete, hence the discarded result.
    errs::Discard(st_->Documents().Delete(ctx_, Nord(), Logos(), kLogoID));
    errs::Discard(st_->Documents().Delete(ctx_, Nord(), Settings(), kSyncID));
    auto adopted = st_->InTx(ctx_, [&](store::Store& tx) -> errs::Result<void> {
      KV_ASSIGN_OR_RETURN(Configuration config, Load(ctx_, tx));
      // Changes only the loaded copy that is handed to the adoption. The platform logo came from
      // logo-2.png, so a draft naming anders.png no longer matches it. The dereference relies on
      // the sync above having stored a draft.
      if (!matching) config.pharmacy_draft->logo_url = "https://dash.example/anders.png";
      return AdoptPharmacyDraft(ctx_, tx, Nord(), config);
    });
    ASSERT_TRUE(adopted) << adopted.error().Message();
    EXPECT_EQ(Stored(tenant::Platform(), Logos(), kLogoID), "<missing>");
    EXPECT_EQ(Stored(tenant::Platform(), Settings(), kSyncID), "<missing>");
    // The sync record moves whether or not the logo matches, and unchanged, so its fetch time and
    // source survive the binding.
    EXPECT_EQ(Stored(Nord(), Settings(), kSyncID), platform_sync);
    EXPECT_EQ(Stored(Nord(), Logos(), kLogoID), matching ? platform_logo : "<missing>");
    EXPECT_FALSE(service_->Load(ctx_)->pharmacy_draft.has_value());
  }

  // Declared in the derived class, so it is destroyed before the inherited store, which must
  // outlive the pharmacy.
  std::shared_ptr<Pharmacy> pharmacy_;
  // The name differs from the "Apotheke Nord" of the set-up, to show that a filled member is kept.
  // Postal code, licence number and e-mail are not reported, so a sync cannot list them as
  // applied.
  domain::settings::Discovered reported_{.name = "Apotheke Nord (Partner)",
                                         .official_name = "Apotheke Nord e.K.",
                                         .street = "Hafenstraße 1",
                                         .city = "Kiel",
                                         .phone = "0431 123",
                                         .logo_url = "https://dash.example/logo-2.png"};
  std::string probed_tenant_;
  domain::settings::Interim probed_interim_;
  std::vector<std::string> fetched_;
  std::string logo_body_ = "PNG-1";
  bool refuse_fetch_ = false;
};

}  // namespace pharmacy_fixtures

namespace {

using management_fixtures::FaultOf;
using management_fixtures::PartnerValues;
using pharmacy_fixtures::PharmacyTest;

TEST_F(PharmacyTest, UnboundTheDiscoveredPharmacyUntilTheFirstEdit) {
  // Until the set-up is completed there is no block to show, and a read answers a fault rather
  // than an empty pharmacy.
  EXPECT_EQ(FaultOf(pharmacy_->Read(ctx_)), "setup.incomplete");
  CompleteUnbound();
  auto view = pharmacy_->Read(ctx_);
  ASSERT_TRUE(view) << view.error().Message();
  EXPECT_EQ(*jsonx::Encode(*view),
            R"({"revision":"unbound:1:0:0","pharmacy":{"name":"Apotheke Nord","officialName":"",)"
            R"("street":"Hafenstraße 1","zip":"24103","city":"Kiel","licenseNumber":"",)"
            R"("phone":"","email":"","logoText":"","logoUrl":"https://dash.example/logo.png",)"
            R"("brandColor":""}})");

  PharmacyEdit edit = EditOf(view->pharmacy);
  edit.phone = "0431 999";
  edit.license_number = "LIC-1";
  auto edited = pharmacy_->Update(ctx_, view->revision, edit);
  ASSERT_TRUE(edited) << edited.error().Message();
  EXPECT_EQ(edited->revision, "unbound:2:0:0");
  // The first edit creates the draft in the management record, which is why the management part of
  // the revision went from 1 to 2 while the logo version stayed 0.
  EXPECT_EQ(service_->Load(ctx_)->pharmacy_draft->phone, "0431 999");

  // Every edited member is taken, an empty one too; logo URL and brand
  // colour stay.
  edit.phone = "";
  edit.name = "Apotheke Nord am Hafen";
  auto again = pharmacy_->Update(ctx_, edited->revision, edit);
  ASSERT_TRUE(again) << again.error().Message();
  EXPECT_EQ(again->pharmacy.phone, "");
  EXPECT_EQ(again->pharmacy.name, "Apotheke Nord am Hafen");
  EXPECT_EQ(again->pharmacy.logo_url, "https://dash.example/logo.png");
  // The edit just above was made from this same revision and moved it on, so using it a second
  // time is a conflict.
  EXPECT_EQ(FaultOf(pharmacy_->Update(ctx_, edited->revision, edit)), "resource.conflict");
}

TEST_F(PharmacyTest, SyncFillsOnlyEmptyMembersAndTakesANewLogo) {
  CompleteUnbound();
  Bind();
  auto view = pharmacy_->Read(ctx_);
  ASSERT_TRUE(view) << view.error().Message();
  EXPECT_EQ(view->revision, "nord:1:1:0");
  auto synced = pharmacy_->Sync(ctx_, view->revision);
  ASSERT_TRUE(synced) << synced.error().Message();
  EXPECT_EQ(probed_tenant_, "nord");
  EXPECT_EQ(probed_interim_.password.view(), "pw-1");
  // Name and city were already filled and are left out. The logo URL is the exception to filling
  // only empty members: logo.png was stored, but a different reported URL replaces it.
  EXPECT_EQ(*jsonx::Encode(synced->applied_fields),
            R"(["officialName","street","phone","logoUrl"])");
  const domain::settings::Pharmacy& p = synced->view.pharmacy;
  EXPECT_EQ(p.name, "Apotheke Nord");  // filled locally, kept
  EXPECT_EQ(p.city, "Kiel");
  EXPECT_EQ(p.phone, "0431 123");
  EXPECT_EQ(p.logo_url, "https://dash.example/logo-2.png");
  EXPECT_EQ(fetched_, std::vector<std::string>{"https://dash.example/logo-2.png"});
  // From "nord:1:1:0" the sync wrote the settings document (1 to 2) and the first logo (0 to 1);
  // the management record was not touched, so its 1 stays.
  EXPECT_EQ(synced->view.revision, "nord:1:2:1");
  auto logo = pharmacy_->Logo(ctx_);
  ASSERT_TRUE(logo) << logo.error().Message();
  EXPECT_TRUE(logo->present);
  EXPECT_EQ(logo->logo.body, "PNG-1");
  EXPECT_EQ(logo->logo.source_url, "https://dash.example/logo-2.png");

  // Nothing new: only the sync instant is stored again; the same bytes are
  // not rewritten, so the revision stays.
  now_ += std::chrono::minutes(5);
  auto second = pharmacy_->Sync(ctx_, synced->view.revision);
  ASSERT_TRUE(second) << second.error().Message();
  EXPECT_EQ(second->view, synced->view);
  EXPECT_NE(jsonx::Encode(*second)->find(R"("appliedFields":[])"), std::string::npos);
  // Each sync fetches the logo again, even for an unchanged URL. Only the comparison of source
  // URL, content type and bytes keeps the stored version at 1; the newer fetch time alone does not
  // cause a write.
  EXPECT_EQ(fetched_.size(), 2u);
  EXPECT_EQ(LogoVersion(Nord()), 1);
  auto status = pharmacy_->SourceStatus(ctx_, Nord());
  ASSERT_TRUE(status) << status.error().Message();
  EXPECT_EQ(status->fetched_at, now_);
}

TEST_F(PharmacyTest, ARefusedSyncStoresNothing) {
  CompleteUnbound();
  const std::string management = Management();
  const std::string revision = Revision();
  // Without a city the report is too thin to use, and the sync is refused before any logo is
  // fetched.
  reported_ = domain::settings::Discovered{.official_name = "Nur ein Name", .phone = "0431"};
  EXPECT_EQ(FaultOf(pharmacy_->Sync(ctx_, revision)), "data.refresh_incomplete");
  EXPECT_EQ(probed_tenant_, "vododedi-staging");

  // The added city gets the report past that check, so this time the fetcher is what refuses. The
  // report names no logo URL, so the single fetch counted below is for the URL already in effect.
  reported_.city = "Kiel";
  refuse_fetch_ = true;
  EXPECT_EQ(FaultOf(pharmacy_->Sync(ctx_, revision)), "data.refresh_incomplete");
  EXPECT_EQ(fetched_.size(), 1u);
  // Differs from the current "unbound:1:0:0" only in the logo version, which shows that a changed
  // logo alone also makes a revision stale.
  EXPECT_EQ(FaultOf(pharmacy_->Sync(ctx_, "unbound:1:0:1")), "resource.conflict");
  // Comparing the whole management record shows that no draft was left behind by the refused
  // syncs.
  EXPECT_EQ(Management(), management);
  EXPECT_EQ(Revision(), revision);
  EXPECT_EQ(Stored(tenant::Platform(), Logos(), kLogoID), "<missing>");
  EXPECT_EQ(Stored(tenant::Platform(), Settings(), kSyncID), "<missing>");
  EXPECT_EQ(pharmacy_->SourceStatus(ctx_, Staging())->fetched_at, clock::Instant{});
}

TEST_F(PharmacyTest, TheLogoFollowsTheLogoURL) {
  CompleteUnbound();
  Bind();
  ASSERT_TRUE(pharmacy_->EnsureLogo(ctx_, Nord()));
  EXPECT_EQ(fetched_, std::vector<std::string>{"https://dash.example/logo.png"});
  EXPECT_TRUE(pharmacy_->Logo(ctx_)->present);
  // Present already: nothing fetched.
  ASSERT_TRUE(pharmacy_->EnsureLogo(ctx_, Nord()));
  EXPECT_EQ(fetched_.size(), 1u);

  // The settings moved the logo URL elsewhere.
  std::string document = Stored(Nord(), Settings(), "settings");
  // Written straight into the store, past the services, so the stored logo keeps its old source.
  // The URL must occur in the document: replace throws std::out_of_range when find returns npos.
  const std::string from = "https://dash.example/logo.png";
  document.replace(document.find(from), from.size(), "https://dash.example/neu.png");
  PutRaw(Nord(), Settings(), "settings", document);
  auto stale = pharmacy_->Logo(ctx_);
  ASSERT_TRUE(stale) << stale.error().Message();
  // The old logo is still handed out with its source, so a caller must look at the present flag
  // and not at the bytes.
  EXPECT_FALSE(stale->present);
  EXPECT_EQ(stale->logo.source_url, from);

  // Other bytes than before, so the check below can tell a stored second fetch from the first
  // logo.
  logo_body_ = "PNG-2";
  ASSERT_TRUE(pharmacy_->EnsureLogo(ctx_, Nord()));
  auto fresh = pharmacy_->Logo(ctx_);
  EXPECT_TRUE(fresh->present);
  EXPECT_EQ(fresh->logo.body, "PNG-2");
  EXPECT_EQ(fetched_.back(), "https://dash.example/neu.png");
}

TEST_F(PharmacyTest, TheSourceStatusCountsOnlyTheCurrentDashboard) {
  CompleteUnbound();
  Bind();
  ASSERT_TRUE(pharmacy_->RefreshHeld(ctx_, Nord()));
  const clock::Instant synced = now_;
  EXPECT_EQ(pharmacy_->SourceStatus(ctx_, Nord())->fetched_at, synced);

  auto partner = service_->Partner(ctx_);
  // Only the password is new, and it takes no part in the source key, so the earlier fetch still
  // counts.
  ASSERT_TRUE(service_->UpdatePartner(ctx_, partner->revision, PartnerValues("", "", "", "pw-2")));
  EXPECT_EQ(pharmacy_->SourceStatus(ctx_, Nord())->fetched_at, synced);

  // The logo fetched from the old dashboard goes with it.
  partner = service_->Partner(ctx_);
  // Another e-mail gives another source key. The recorded sync no longer matches it, so the status
  // falls back to the zero instant. The partner revision had to be read again because the password
  // change moved it.
  ASSERT_TRUE(service_->UpdatePartner(ctx_, partner->revision,
                                      PartnerValues("", "", "b@example.org", "pw-2")));
  auto status = pharmacy_->SourceStatus(ctx_, Nord());
  ASSERT_TRUE(status) << status.error().Message();
  EXPECT_EQ(status->fetched_at, clock::Instant{});
  EXPECT_FALSE(status->demo);
  EXPECT_FALSE(pharmacy_->Logo(ctx_)->present);
}

TEST_F(PharmacyTest, BackgroundPassesNameTheTenantTheDataBelongTo) {
  CompleteUnbound();
  // Before the first binding the data belong to the staging scope. The platform scope is refused
  // as well, although the logo and the sync record are kept there.
  for (const tenant::ID& other : {Nord(), tenant::Platform()}) {
    EXPECT_EQ(FaultOf(pharmacy_->RefreshHeld(ctx_, other)), "authz.forbidden");
    EXPECT_EQ(FaultOf(pharmacy_->EnsureLogo(ctx_, other)), "authz.forbidden");
    EXPECT_EQ(FaultOf(pharmacy_->SourceStatus(ctx_, other)), "authz.forbidden");
  }
  ASSERT_TRUE(pharmacy_->SourceStatus(ctx_, Staging()));
  Bind();
  EXPECT_EQ(FaultOf(pharmacy_->RefreshHeld(ctx_, Staging())), "authz.forbidden");
  EXPECT_EQ(FaultOf(pharmacy_->EnsureLogo(ctx_, Staging())), "authz.forbidden");
  EXPECT_EQ(FaultOf(pharmacy_->SourceStatus(ctx_, *tenant::Parse("sued"))), "authz.forbidden");
  EXPECT_TRUE(pharmacy_->SourceStatus(ctx_, Nord()));
  // The refusals come before any fetch, so a pass naming the wrong tenant costs no request.
  EXPECT_TRUE(fetched_.empty());
}

// A partner-data retrieval holds the gate: the console's writers wait for
// it, and one that gives up answers its own cancellation and writes nothing.
TEST_F(PharmacyTest, WritersWaitForTheDataGate) {
  CompleteUnbound();
  const std::string revision = Revision();
  auto held = gate_->Read(ctx_);
  ASSERT_TRUE(held) << held.error().Message();
  // One deadline of 50 ms serves all four calls, so the test waits it out once instead of four
  // times.
  auto [waiting, give_up] = ctx::WithTimeout(ctx_, std::chrono::milliseconds(50));
  const int probes = probes_;
  EXPECT_TRUE(errs::Is(pharmacy_->Sync(waiting, revision).error(), ctx::kDeadlineExceeded));
  EXPECT_TRUE(errs::Is(pharmacy_->Update(waiting, revision, {}).error(), ctx::kDeadlineExceeded));
  EXPECT_TRUE(errs::Is(pharmacy_->EnsureLogo(waiting, Staging()).error(), ctx::kDeadlineExceeded));
  // This read goes through while the gate is held; only the writers wait for it.
  auto partner = service_->Partner(ctx_);
  EXPECT_TRUE(errs::Is(service_->UpdatePartner(waiting, partner->revision, {}).error(),
                       ctx::kDeadlineExceeded));
  give_up();
  (*held)();
  // Neither probe was asked, so a writer waits for the gate before it turns to the partner
  // platform.
  EXPECT_EQ(probes_, probes);
  EXPECT_TRUE(probed_tenant_.empty());
  EXPECT_EQ(Revision(), revision);
  // Succeeds only because the gate was released above and the abandoned writers left the revision
  // as it was.
  ASSERT_TRUE(pharmacy_->Update(ctx_, revision, PharmacyEdit{.name = "Apotheke Nord"}));
}

TEST_F(PharmacyTest, MasterDataThatCannotStandOnALabelIsRefusedAtItsField) {
  CompleteUnbound();
  auto view = pharmacy_->Read(ctx_);
  ASSERT_TRUE(view) << view.error().Message();
  struct Case {
    const char* name;
    std::function<void(PharmacyEdit&)> change;
    std::string field;
    std::string code;
  };
  // Each case spoils one member of an otherwise accepted block, so exactly one field must be
  // named. A name of two spaces counts as missing, not malformed, and "2410" fails where the five
  // digits of "24103" pass.
  const std::vector<Case> cases{
      {"no name", [](PharmacyEdit& e) { e.name = "  "; }, "pharmacy.name", "validation.required"},
      {"a name of 300 characters", [](PharmacyEdit& e) { e.name = std::string(300, 'a'); },
       "pharmacy.name", "validation.too_long"},
      {"a postal code of words", [](PharmacyEdit& e) { e.zip = "Prüfwert 308"; }, "pharmacy.zip",
       "validation.malformed"},
      {"a postal code of four digits", [](PharmacyEdit& e) { e.zip = "2410"; }, "pharmacy.zip",
       "validation.malformed"},
      {"a street over two lines", [](PharmacyEdit& e) { e.street = "Hafen\nstraße 1"; },
       "pharmacy.street", "validation.malformed"},
      {"a phone of letters", [](PharmacyEdit& e) { e.phone = "Ruf an"; }, "pharmacy.phone",
       "validation.malformed"},
      {"an address without domain", [](PharmacyEdit& e) { e.email = "apotheke@nord"; },
       "pharmacy.email", "validation.malformed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PharmacyEdit edit = EditOf(view->pharmacy);
    c.change(edit);
    auto refused = pharmacy_->Update(ctx_, view->revision, edit);
    ASSERT_FALSE(refused);
    auto fault = apperr::From(refused.error());
    ASSERT_TRUE(fault && fault->params());
    // The checks go from outside in: params must exist before Find, and the entry must be there
    // before std::get reads it as a list of fields.
    const apperr::ParamValue* fields = fault->params()->Find("fields");
    ASSERT_NE(fields, nullptr);
    const auto& list = std::get<apperr::Fields>(*fields);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].field.String(), c.field);
    EXPECT_EQ(list[0].code.String(), c.code);
  }
  // Nothing was stored.
  EXPECT_EQ(Revision(), view->revision);
  // A German address is taken.
  PharmacyEdit good = EditOf(view->pharmacy);
  good.zip = "24103";
  good.phone = "+49 (431) 999-0";
  good.email = "info@apotheke-nord.de";
  EXPECT_TRUE(pharmacy_->Update(ctx_, view->revision, good));
}

TEST_F(PharmacyTest, ADemonstrationNeverSyncs) {
  ASSERT_TRUE(service_->CompleteSetup(ctx_, "de", setup::Partner{},
                                      management_fixtures::kAdminPassword, true, ""));
  // The console's sync is refused outright, while the background passes below succeed without
  // doing anything, so a demonstration does not make them fail.
  EXPECT_EQ(FaultOf(pharmacy_->Sync(ctx_, Revision())), "authz.forbidden");
  EXPECT_TRUE(pharmacy_->RefreshHeld(ctx_, tenant::Demo()));
  EXPECT_TRUE(pharmacy_->EnsureLogo(ctx_, tenant::Demo()));
  EXPECT_TRUE(pharmacy_->SourceStatus(ctx_, tenant::Demo())->demo);
  EXPECT_TRUE(probed_tenant_.empty());
  EXPECT_TRUE(fetched_.empty());
}

// The first binding's share: the draft's logo and the sync record move to
// the pharmacy, a logo of another URL goes, and the draft leaves the record.
TEST_F(PharmacyTest, TheFirstBindingAdoptsTheDraft) {
  // Both passes share one store. The first adoption removes the draft, so the second sync has to
  // create a new one before it can be adopted.
  for (const bool matching : {true, false}) {
    SCOPED_TRACE(matching);
    AdoptAfterSync(matching);
  }
}

}  // namespace
}  // namespace kalvento::servermanagement
