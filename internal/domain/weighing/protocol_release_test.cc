#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "internal/domain/batchproduction/batchproduction_test_support.h"
#include "internal/domain/signatures/signatures_test_support.h"
#include "internal/domain/weighing/service.h"
#include "internal/domain/weighing/weighing_test_support.h"

namespace kalvento::domain::weighing {
namespace {

using namespace std::chrono_literals;
using fixtures::Nord;
using fixtures::Number;

class ProtocolReleaseTest : public fixtures::ServiceFixture {
 protected:
  void SetUp() override {
    ASSERT_TRUE(service_->Record(ctx_, Nord(), Request("AB-1")));
    clock_->now += 1h;
  }
  std::string Outcome(const errs::Result<Record>& got) {
    if (got) return "revision " + std::to_string(got->revision);
    if (!CodeOf(got.error()).empty()) return CodeOf(got.error());
    auto fault = apperr::From(got.error());
    return fault ? std::string(fault->code().String()) : got.error().Message();
  }

  std::unique_ptr<const Service> service_ = Build(Deps());
};

TEST_F(ProtocolReleaseTest, AReleaseSignsTheLatestRecordAndFilesItOverIt) {
  auto released = service_->Release(ctx_, Nord(), ReleaseRequest{Number("AB-1"), " Dr. Apo "});
  ASSERT_TRUE(released) << released.error().Message();
  EXPECT_EQ(released->revision, 2);
  EXPECT_EQ(released->release.kind, ReleaseKind::kInternalRelease);
  EXPECT_EQ(released->release.signed_by, "Dr. Apo");
  EXPECT_EQ(journal_->orders["AB-1"].back(), *released);
  // The signer saw the facts of the record it released.
  ASSERT_EQ(signer_->signed_facts.size(), 1u);
  const ReleaseFacts& facts = signer_->signed_facts[0];
  EXPECT_EQ(facts, ReleaseFactsOf(journal_->orders["AB-1"][0], "Dr. Apo", clock_->now));
  EXPECT_EQ(facts.measured_milligrams, 10'050);
  EXPECT_EQ(facts.expected_milligrams, 10'000);
  EXPECT_EQ(facts.batch_number, "CH-1");
  EXPECT_FALSE(facts.unweighed);
}

TEST_F(ProtocolReleaseTest, Refusals) {
  RecordRequest off = Request("AB-2");
  off.items[0].measured = Mass(4'100);
  off.items[1].measured = Mass(5'950);
  ASSERT_TRUE(service_->Record(ctx_, Nord(), off));
  ASSERT_TRUE(service_->Release(ctx_, Nord(), ReleaseRequest{Number("AB-1"), "Apo"}));
  const auto reweighing = [](fixtures::MemoryJournal& j) {
    Record again = j.orders["AB-3"].back();
    again.revision = 2;
    j.orders["AB-3"].push_back(again);
  };
  ASSERT_TRUE(service_->Record(ctx_, Nord(), Request("AB-3")));
  struct Case {
    const char* name;
    ReleaseRequest request;
    std::function<void(fixtures::MemoryJournal&)> meanwhile;
    std::string outcome;
  } cases[] = {
      {"nothing recorded", {Number("AB-9"), "Apo"}, nullptr, "weighing.not_recorded"},
      {"released already", {Number("AB-1"), "Apo"}, nullptr, "weighing.already_released"},
      {"a line outside its tolerance",
       {Number("AB-2"), "Apo"},
       nullptr,
       "weighing.item_tolerance_exceeded"},
      {"no one signs", {Number("AB-3"), "  "}, nullptr, "weighing.operator_missing"},
      {"no order", {OrderNumber(), "Apo"}, nullptr, "validation.malformed"},
      {"a reweighing that landed since the read",
       {Number("AB-3"), "Apo"},
       reweighing,
       "resource.conflict"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    journal_->before_append_over = c.meanwhile;
    const std::size_t before = journal_->orders[c.request.order.String()].size();
    EXPECT_EQ(Outcome(service_->Release(ctx_, Nord(), c.request)), c.outcome);
    if (c.meanwhile == nullptr) {
      EXPECT_EQ(journal_->orders[c.request.order.String()].size(), before);
    }
  }
  // The refusal of a second release says when the first was signed.
  auto twice = service_->Release(ctx_, Nord(), ReleaseRequest{Number("AB-1"), "Apo"});
  EXPECT_EQ(FaultOf(twice.error())->fault().recorded_at, clock_->now);
  EXPECT_EQ(FaultOf(service_->Release(ctx_, Nord(), ReleaseRequest{Number("AB-2"), "Apo"}).error())
                ->fault()
                .line,
            1);
  // Without a signer there is no release at all.
  ServiceDeps unsigned_deps = Deps();
  unsigned_deps.releases = nullptr;
  auto unsigned_service = Build(unsigned_deps);
  EXPECT_FALSE(unsigned_service->CanRelease());
  EXPECT_EQ(unsigned_service->Release(ctx_, Nord(), ReleaseRequest{Number("AB-3"), "Apo"}).error(),
            kErrNoReleaseSigner);
}

// Test mode releases nothing, by any of the three ways a release is made,
// and a release that cannot tell whether the pharmacy rehearses is not made.
TEST_F(ProtocolReleaseTest, ARehearsalReleasesNothing) {
  const auto outcome = [](const errs::Result<void>& got) -> std::string {
    if (got) return "released";
    if (errs::Is(got.error(), kErrNoRehearsalSwitch)) return "no switch";
    if (!CodeOf(got.error()).empty()) return CodeOf(got.error());
    return got.error().Message();
  };
  const auto every_way = [&](const Service& service) {
    std::vector<std::string> got;
    AttachQESRequest attach;
    attach.order = Number("AB-1");
    attach.signed_by = "Apo";
    auto attached = service.AttachQES(ctx_, Nord(), attach);
    got.push_back(outcome(attached ? errs::Result<void>() : errs::Fail(attached.error())));
    auto payload = service.QESPayload(ctx_, Nord(), Number("AB-1"), "Apo", clock_->now);
    got.push_back(outcome(payload ? errs::Result<void>() : errs::Fail(payload.error())));
    auto released = service.Release(ctx_, Nord(), ReleaseRequest{Number("AB-1"), "Apo"});
    got.push_back(outcome(released ? errs::Result<void>() : errs::Fail(released.error())));
    return got;
  };
  ServiceDeps failing_deps = Deps();
  failing_deps.rehearsing = [](const ctx::Context&, const tenant::ID&) -> errs::Result<bool> {
    return errs::Fail(errs::New("settings: unreadable"));
  };
  ServiceDeps switchless_deps = Deps();
  switchless_deps.rehearsing = nullptr;
  const std::vector<std::string> refused(3, "weighing.rehearsal");

  rehearsing_ = true;
  EXPECT_EQ(every_way(*service_), refused);
  EXPECT_EQ(every_way(*Build(failing_deps)), std::vector<std::string>(3, "settings: unreadable"));
  EXPECT_EQ(every_way(*Build(switchless_deps)), std::vector<std::string>(3, "no switch"));
  EXPECT_EQ(journal_->orders["AB-1"].size(), 1u);
  EXPECT_TRUE(signer_->signed_facts.empty());
  EXPECT_EQ(FaultOf(service_->RefuseRehearsal(ctx_, Nord(), "AB-1").error())->fault().order,
            "AB-1");

  rehearsing_ = false;
  EXPECT_TRUE(service_->RefuseRehearsal(ctx_, Nord(), "AB-1"));
  EXPECT_EQ(every_way(*service_).back(), "released");
}

TEST_F(ProtocolReleaseTest, ADrawnReleaseCarriesItsAccountAndDrawing) {
  const Account account = batchproduction::fixtures::PharmacistAccount(Nord());
  const Drawing drawing = signatures::fixtures::Canonical();
  Account role_less = account;
  role_less.role = batchproduction::AccountRole::kUnknown;
  Account elsewhere = batchproduction::fixtures::PharmacistAccount(tenant::MustParse("sued"));
  struct Case {
    const char* name;
    std::optional<Account> account;
    std::optional<Drawing> drawing;
    bool tamper;
    std::string outcome;
  } cases[] = {
      {"a drawing without an account", std::nullopt, drawing, false, "weighing.release_unusable"},
      {"an account of no role", role_less, drawing, false, "weighing.release_unusable"},
      {"an account of another pharmacy", elsewhere, drawing, false, "weighing.release_unusable"},
      {"a drawing not in canonical form", account, Drawing{"aGVsbG8="}, false,
       "weighing.release_unusable"},
      {"a signer that signed something else", account, drawing, true, "weighing.release_unusable"},
      {"the drawing", account, drawing, false, "revision 2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    signer_->tamper = c.tamper;
    auto got = service_->Release(ctx_, Nord(),
                                 ReleaseRequest{Number("AB-1"), "Apo", c.account, c.drawing});
    EXPECT_EQ(Outcome(got), c.outcome);
    if (!got) {
      EXPECT_EQ(journal_->orders["AB-1"].size(), 1u);
      continue;
    }
    EXPECT_EQ(got->release.kind, ReleaseKind::kDrawn);
    EXPECT_EQ(got->release.account, account);
    EXPECT_EQ(got->release.drawing, drawing);
  }
  // An account without a drawing gives a plain internal release.
  ASSERT_TRUE(service_->Record(ctx_, Nord(), Request("AB-2")));
  auto plain =
      service_->Release(ctx_, Nord(), ReleaseRequest{Number("AB-2"), "Apo", account, std::nullopt});
  ASSERT_TRUE(plain) << plain.error().Message();
  EXPECT_EQ(plain->release.kind, ReleaseKind::kInternalRelease);
  EXPECT_FALSE(plain->release.account);
}

TEST_F(ProtocolReleaseTest, AQualifiedSignatureCoversExactlyThePayloadPrepared) {
  const clock::Instant at = clock_->now + 30s;
  auto payload = service_->QESPayload(ctx_, Nord(), Number("AB-1"), "Apo", at);
  ASSERT_TRUE(payload) << payload.error().Message();
  EXPECT_EQ(
      *payload,
      payloads_->ProtocolPayload(ReleaseFactsOf(journal_->orders["AB-1"][0], "Apo", at)).value());
  const QESRelease signature{.value = " signed:" + *payload + " ",
                             .algorithm = " ECDSA-SHA256 ",
                             .container = ReleaseContainer::kCAdES,
                             .certificate = ReleaseCertificate{"CN=Apo", "01", {"MIIB"}}};
  QESRelease foreign = signature;
  foreign.value = "signed:something else";
  QESRelease no_container = signature;
  no_container.container = ReleaseContainer::kNone;
  ServiceDeps unjudged = Deps();
  unjudged.qualified = nullptr;
  auto without_check = Build(unjudged);
  struct Case {
    const char* name;
    const Service* service;
    AttachQESRequest request;
    std::string outcome;
    errs::Error cause{};
  } cases[] = {
      {"signed at another instant",
       service_.get(),
       {Number("AB-1"), "Apo", at + 1s, *payload, signature},
       "weighing.qes_payload_mismatch"},
      {"a value of other bytes",
       service_.get(),
       {Number("AB-1"), "Apo", at, *payload, foreign},
       "weighing.qes_failed"},
      {"no card authorities to judge it",
       without_check.get(),
       {Number("AB-1"), "Apo", at, *payload, signature},
       "weighing.qes_failed",
       kErrNoCardAuthorities},
      {"a release without a container",
       service_.get(),
       {Number("AB-1"), "Apo", at, *payload, no_container},
       "weighing.release_unusable"},
      {"the signature",
       service_.get(),
       {Number("AB-1"), "Apo", at, *payload, signature},
       "revision 2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = c.service->AttachQES(ctx_, Nord(), c.request);
    EXPECT_EQ(Outcome(got), c.outcome);
    if (!got) {
      EXPECT_EQ(journal_->orders["AB-1"].size(), 1u);
      if (c.cause) {
        EXPECT_TRUE(errs::Is(got.error(), c.cause)) << got.error().Message();
      }
      continue;
    }
    EXPECT_EQ(got->release.kind, ReleaseKind::kQESHBA);
    EXPECT_EQ(got->release.value, "signed:" + *payload);
    EXPECT_EQ(got->release.algorithm, "ECDSA-SHA256");
    EXPECT_EQ(got->release.signed_at, at);
    EXPECT_EQ(journal_->orders["AB-1"].back(), *got);
  }
  ServiceDeps no_payloads = Deps();
  no_payloads.payloads = nullptr;
  auto unprepared = Build(no_payloads);
  EXPECT_EQ(unprepared->QESPayload(ctx_, Nord(), Number("AB-1"), "Apo", at).error(),
            kErrNoReleasePayloads);
  EXPECT_EQ(
      unprepared->AttachQES(ctx_, Nord(), {Number("AB-1"), "Apo", at, *payload, signature}).error(),
      kErrNoReleasePayloads);
}

}  // namespace
}  // namespace kalvento::domain::weighing
