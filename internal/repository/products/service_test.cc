// The product type service and gate over the PostgreSQL store.

#include "internal/domain/products/service.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "internal/domain/products/hooked_repository_test_support.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/repository/products/requirement.h"

namespace kalvento::repository::products {
namespace {

using fixtures::pd::fixtures::At;
using fixtures::pd::fixtures::Code;
namespace pd = domain::products;

class ServiceTest : public fixtures::ProductTypeStoreTest {
 protected:
  pd::ProductType Create(const std::string& name, bool force = false) {
    pd::CreateInput in = pd::fixtures::SampleInput(name);
    in.force = force;
    auto got = service_->Create(ctx_, nord_, in, now_);
    EXPECT_TRUE(got) << got.error().Message();
    return got ? *got : pd::ProductType{};
  }
  std::string Refusal(const errs::Result<pd::ProductType>& got) {
    return got ? "succeeded" : Code(got.error());
  }
};

TEST_F(ServiceTest, StateTableEndToEnd) {
  const pd::Key k = K("bedrocan flos");
  // none -> open 1; open 1 -> open 2, the old one gone without a copy.
  EXPECT_EQ(Create("Bedrocan Flos").sequence, 1);
  const pd::ProductType second = Create(" bedrocan  FLOS ");
  EXPECT_EQ(second.sequence, 2);
  EXPECT_EQ(second.doc_nr_manufacture, "FH260305-02");
  EXPECT_TRUE(service_->Superseded(ctx_, nord_, k).value().empty());

  // open -> released, same sequence and numbers.
  const clock::Instant at = now_ + std::chrono::minutes(1);
  auto released = service_->Release(ctx_, nord_, k, {" Dr. Weber "}, at);
  ASSERT_TRUE(released) << released.error().Message();
  EXPECT_EQ(released->doc_nr_manufacture, second.doc_nr_manufacture);
  EXPECT_EQ(service_->Get(ctx_, nord_, k).value(), *released);

  // released: everything but a forced creation is refused and writes nothing.
  auto again = service_->Create(ctx_, nord_, pd::fixtures::SampleInput("Bedrocan Flos"), now_);
  EXPECT_EQ(Refusal(again), pd::kCodeAlreadyReleased);
  EXPECT_EQ(pd::AsError(again.error())->existing_doc_nr(), "FH260305-02");
  EXPECT_EQ(Code(service_->Remove(ctx_, nord_, k).error()), pd::kCodeAlreadyReleased);
  EXPECT_EQ(Refusal(service_->Release(ctx_, nord_, k, {"A"}, at)), pd::kCodeAlreadyReleased);
  EXPECT_EQ(Code(service_->SigningPayload(ctx_, nord_, k, "A", at).error()),
            pd::kCodeAlreadyReleased);
  EXPECT_EQ(Refusal(service_->ReleaseQES(ctx_, nord_, k, {"A"}, at, "p", {.value = "v"})),
            pd::kCodeAlreadyReleased);
  EXPECT_EQ(service_->Get(ctx_, nord_, k).value(), *released);

  // released 2 -> forced creation: an archived copy and open 3.
  const pd::ProductType third = Create("Bedrocan Flos", /*force=*/true);
  EXPECT_EQ(third.sequence, 3);
  EXPECT_EQ(third.status, pd::Status::kOpen);
  auto copies = service_->Superseded(ctx_, nord_, k);
  ASSERT_TRUE(copies);
  ASSERT_EQ(copies->size(), 1u);
  EXPECT_EQ(copies->front(), *released);

  // open -> removed; the counter stays, so the next creation continues.
  ASSERT_TRUE(service_->Remove(ctx_, nord_, k));
  EXPECT_EQ(Code(service_->Get(ctx_, nord_, k).error()), pd::kCodeNotFound);
  EXPECT_EQ(Code(service_->Remove(ctx_, nord_, k).error()), pd::kCodeNotFound);
  EXPECT_EQ(Create("Bedrocan Flos").doc_nr_inspection, "FA260305-04");
  EXPECT_EQ(service_->Superseded(ctx_, nord_, k).value().size(), 1u);
}

// A creation the rules refuse leaves the numbered series as it was: the
// next creation of the key takes the number the refused one would have.
TEST_F(ServiceTest, ARefusedCreationTakesNoDocumentNumber) {
  EXPECT_EQ(Create("Bedrocan Flos").doc_nr_manufacture, "FH260305-01");
  struct Case {
    const char* name;
    std::function<void(pd::CreateInput&)> spoil;
    std::string_view code;
  };
  const Case cases[] = {
      {"a correction factor out of range",
       [](pd::CreateInput& in) { in.profile.correction_factor = "11"; },
       pd::kCodeCorrectionFactorInvalid},
      {"a creation date in the future",
       [&](pd::CreateInput& in) { in.created_at_override = now_ + std::chrono::minutes(1); },
       pd::kCodeCreationDateInFuture},
      {"a negative quantity", [](pd::CreateInput& in) { in.package_count = -1; },
       pd::kCodeQuantityInvalid},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pd::CreateInput in = pd::fixtures::SampleInput("Bedrocan Flos");
    c.spoil(in);
    EXPECT_EQ(Refusal(service_->Create(ctx_, nord_, in, now_)), c.code);
  }
  EXPECT_EQ(Create("Bedrocan Flos").doc_nr_manufacture, "FH260305-02");
}

TEST_F(ServiceTest, QualifiedReleaseNeedsTheUnchangedProductType) {
  const pd::Key k = K("a");
  Create("A");
  const clock::Instant at = now_ + std::chrono::seconds(30);
  auto payload = service_->SigningPayload(ctx_, nord_, k, "Dr. Q", at);
  ASSERT_TRUE(payload) << payload.error().Message();
  EXPECT_EQ(Code(service_->SigningPayload(ctx_, nord_, K("b"), "Dr. Q", at).error()),
            pd::kCodeNotFound);

  // Re-created in between: new numbers, so the signed bytes no longer fit.
  Create("A");
  EXPECT_EQ(Refusal(service_->ReleaseQES(ctx_, nord_, k, {"Dr. Q"}, at, *payload, {.value = "v"})),
            pd::kCodeQESPayloadMismatch);
  payload = service_->SigningPayload(ctx_, nord_, k, "Dr. Q", at);
  auto released = service_->ReleaseQES(ctx_, nord_, k, {"Dr. Q"}, at, *payload, {.value = "v"});
  ASSERT_TRUE(released) << released.error().Message();
  EXPECT_EQ(released->signature->algorithm, "SHA256withRSA");
  // No qualified verifier is configured: no reference.
  EXPECT_FALSE(service_->ReleasedReference(ctx_, nord_, k).value());
}

TEST_F(ServiceTest, ReleasedReferenceOnlyForAReleaseThatVerifies) {
  const pd::Key k = K("a");
  Create("A");
  EXPECT_FALSE(service_->ReleasedReference(ctx_, nord_, k).value());  // open
  EXPECT_FALSE(service_->ReleasedReference(ctx_, nord_, K("none")).value());
  const pd::ProductType released = service_->Release(ctx_, nord_, k, {"Dr. A"}, now_).value();
  auto ref = service_->ReleasedReference(ctx_, nord_, k);
  ASSERT_TRUE(ref && *ref);
  EXPECT_EQ((*ref)->released_by, "Dr. A");
  EXPECT_EQ((*ref)->total_grams, 100'000);

  // Without an internal verifier nothing verifies.
  EXPECT_FALSE(Service(pd::Verifiers{})->ReleasedReference(ctx_, nord_, k).value());

  // Texts altered in the store after the release: no reference, no error.
  std::string raw = Raw("type:a");
  const std::string from = "Abfüllen";
  raw.replace(raw.find(from), from.size(), "Abfüllen!");
  PutRaw("type:a", raw);
  auto altered = service_->ReleasedReference(ctx_, nord_, k);
  ASSERT_TRUE(altered) << altered.error().Message();
  EXPECT_FALSE(*altered);
  // ... while a change the payload does not cover keeps it.
  PutRaw("type:a", Raw("type:a").replace(raw.find("Abfüllen!"), 10, "Abfüllen"));
  EXPECT_TRUE(service_->ReleasedReference(ctx_, nord_, k).value());
}

TEST_F(ServiceTest, Gate) {
  Create("A");
  ASSERT_TRUE(service_->Release(ctx_, nord_, K("a"), {"Dr. A"}, now_));
  const auto gate = [&](errs::Result<bool> answer) {
    return pd::NewGate(service_,
                       std::make_unique<pd::fixtures::FixedRequirement>(std::move(answer)))
        .value();
  };

  const errs::Error unreadable = errs::New("settings unreadable");
  const pd::GateAnswer failing = gate(errs::Fail(unreadable))->ProductType(ctx_, nord_, "", "A");
  EXPECT_FALSE(failing.ref);
  EXPECT_TRUE(failing.required);
  EXPECT_EQ(failing.err, unreadable);

  const pd::GateAnswer free = gate(false)->ProductType(ctx_, nord_, " ", "A");
  ASSERT_TRUE(free.ref);
  EXPECT_FALSE(free.required);
  EXPECT_FALSE(free.err);
  EXPECT_EQ(*free.ref, (domain::batchproduction::ProductTypeRef{"a", "PF260305-01", "FH260305-01",
                                                                "FA260305-01", "Dr. A", now_}));

  const pd::GateAnswer nameless = gate(true)->ProductType(ctx_, nord_, " ", "\u00AD");
  EXPECT_FALSE(nameless.ref);
  EXPECT_TRUE(nameless.required);
  EXPECT_FALSE(nameless.err);
  const pd::GateAnswer undocumented = gate(true)->ProductType(ctx_, nord_, "b", "");
  EXPECT_FALSE(undocumented.ref || undocumented.err);

  const pd::GateAnswer broken = gate(false)->ProductType(ctx_, tenant::ID(), "a", "");
  EXPECT_TRUE(broken.required);
  EXPECT_EQ(Code(broken.err), pd::kCodeTenantUnknown);

  EXPECT_FALSE(pd::NewGate(nullptr, std::make_unique<pd::fixtures::FixedRequirement>(true)));
  EXPECT_FALSE(pd::NewTypeService(repo_, nullptr, {}, nullptr));
}

// The requirement as the pharmacy's settings document states it: demanded
// until a pharmacy switches it off.
TEST_F(ServiceTest, GateOverTheSettings) {
  Create("A");
  const auto gate =
      pd::NewGate(service_, std::make_unique<SettingsRequirement>(
                                std::make_shared<repository::settings::Repository>(*st_)))
          .value();
  EXPECT_TRUE(gate->ProductType(ctx_, nord_, "", "A").required);
  LayeredStoreTest::PutRaw(nord_, store::ParseCollection("settings").value(), "settings",
                           R"({"cannabis":{"produkttypPflicht":false}})");
  const pd::GateAnswer off = gate->ProductType(ctx_, nord_, "", "A");
  EXPECT_FALSE(off.required);
  EXPECT_FALSE(off.err);
}

using pd::fixtures::HookedRepository;

TEST_F(ServiceTest, AReleaseRacingARecreationIsRefused) {
  Create("A");
  // The re-creation lands between the release's read and its save.
  auto hooked = std::make_shared<HookedRepository>(repo_, [&] { Create("A"); });
  const auto racing = pd::NewTypeService(hooked, pd::fixtures::ReleaseSigner(),
                                         pd::fixtures::InternalOnly(), pd::fixtures::Berlin())
                          .value();
  auto release = racing->Release(ctx_, nord_, K("a"), {"Dr. A"}, now_);
  EXPECT_EQ(Refusal(release), pd::kCodeChangedSinceRead);
  const pd::ProductType now_stored = service_->Get(ctx_, nord_, K("a")).value();
  EXPECT_EQ(now_stored.sequence, 2);
  EXPECT_EQ(now_stored.status, pd::Status::kOpen);

  // The other way round: the release lands first, then the creation that
  // read the open one decides again on the released one its transaction
  // reads, and is refused as a creation over a released type is.
  auto hooked_create = std::make_shared<HookedRepository>(
      repo_, [&] { ASSERT_TRUE(service_->Release(ctx_, nord_, K("a"), {"Dr. A"}, now_)); });
  const auto creating = pd::NewTypeService(hooked_create, pd::fixtures::ReleaseSigner(),
                                           pd::fixtures::InternalOnly(), pd::fixtures::Berlin())
                            .value();
  auto create = creating->Create(ctx_, nord_, pd::fixtures::SampleInput("A"), now_);
  EXPECT_EQ(Refusal(create), pd::kCodeAlreadyReleased);
  EXPECT_EQ(pd::AsError(create.error())->existing_doc_nr(), "FH260305-02");
  EXPECT_TRUE(service_->Get(ctx_, nord_, K("a")).value().Released());
}

// "richtig" names the pharmacist, "namenlos" nobody, "getrennt" fails on
// the system's side; anything else is a wrong password.
class Passwords final : public domain::approvals::PasswordConfirmation {
 public:
  errs::Result<domain::approvals::Approver> Confirm(const ctx::Context&, const auth::Session&,
                                                    std::string_view password) const override {
    if (password == "richtig") return domain::approvals::Approver{.name = "Dr. A"};
    if (password == "namenlos") return domain::approvals::Approver{.name = " "};
    if (password == "getrennt") return errs::Fail(apperr::New("accountservice.unreachable"));
    return errs::Fail(apperr::New("auth.invalid_credentials"));
  }
};

class Attempt final : public domain::approvals::ApprovalAttempt {
 public:
  void Approved() override { outcome = "approved"; }
  void Refused(const errs::Error& refusal) override {
    outcome = std::string(apperr::From(refusal)->code().String());
  }
  std::string outcome = "unsettled";
};

TEST_F(ServiceTest, APasswordReleaseIsApprovedFirstAndEveryRefusalCounts) {
  struct Case {
    const char* name;
    std::string password;
    std::string answer;  // the fault code, or "released"
  };
  const Case cases[] = {
      {"the password", "richtig", "released"},
      {"a blank password", "  ", "validation.failed"},
      {"a wrong password", "falsch", "auth.invalid_credentials"},
      {"a nameless approver", "namenlos", "auth.reauthentication_required"},
      {"the registry unreachable", "getrennt", "accountservice.unreachable"},
  };
  const Passwords passwords;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Create("A", /*force=*/true);
    Attempt attempt;
    auto got = service_->Release(
        ctx_, nord_, K("a"),
        pd::PasswordApproval{
            .passwords = &passwords, .session = {}, .password = c.password, .attempt = &attempt},
        now_);
    EXPECT_EQ(got ? "released" : std::string(apperr::From(got.error())->code().String()), c.answer);
    EXPECT_EQ(attempt.outcome, got ? "approved" : c.answer);
    EXPECT_EQ(service_->Get(ctx_, nord_, K("a")).value().Released(), c.answer == "released");
    if (got) {
      EXPECT_EQ(got->signature->signed_by, "Dr. A");
    }
  }
  // A missing product type is refused after the approval.
  Attempt attempt;
  auto missing = service_->Release(
      ctx_, nord_, K("z"),
      pd::PasswordApproval{
          .passwords = &passwords, .session = {}, .password = "richtig", .attempt = &attempt},
      now_);
  EXPECT_EQ(Refusal(missing), pd::kCodeNotFound);
  EXPECT_EQ(attempt.outcome, "approved");
}

TEST_F(ServiceTest, ARemovalOverlappingAReleaseKeepsTheReleasedType) {
  Create("A");
  // The release lands between the removal's read and its delete.
  auto hooked = std::make_shared<HookedRepository>(
      repo_, [&] { ASSERT_TRUE(service_->Release(ctx_, nord_, K("a"), {"Dr. A"}, now_)); });
  const auto removing = pd::NewTypeService(hooked, pd::fixtures::ReleaseSigner(),
                                           pd::fixtures::InternalOnly(), pd::fixtures::Berlin())
                            .value();
  auto removed = removing->Remove(ctx_, nord_, K("a"));
  ASSERT_FALSE(removed);
  EXPECT_EQ(pd::AsError(removed.error())->code(), pd::kCodeAlreadyReleased);
  EXPECT_TRUE(service_->Get(ctx_, nord_, K("a")).value().Released());

  Create("B");
  ASSERT_TRUE(service_->Remove(ctx_, nord_, K("b")));
  EXPECT_EQ(Refusal(service_->Get(ctx_, nord_, K("b"))), pd::kCodeNotFound);
}

TEST_F(ServiceTest, ConcurrentReleaseAndRecreationNeverOverwriteEachOther) {
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    const std::string name = "R" + std::to_string(round);
    const pd::Key k = K("r" + std::to_string(round));
    Create(name);
    errs::Result<pd::ProductType> released, recreated;
    {
      std::jthread a([&] { released = service_->Release(ctx_, nord_, k, {"Dr. A"}, now_); });
      std::jthread b([&] {
        recreated = service_->Create(ctx_, nord_, pd::fixtures::SampleInput(name), now_);
      });
    }
    const pd::ProductType stored = service_->Get(ctx_, nord_, k).value();
    // A release of sequence 1 and a creation of sequence 2 cannot both hold:
    // the creation would have replaced a released, unarchived product type.
    EXPECT_FALSE(released && recreated && released->sequence < recreated->sequence);
    if (released && !recreated) {
      EXPECT_EQ(Refusal(recreated), pd::kCodeAlreadyReleased);
      EXPECT_EQ(stored, *released);
    }
    if (recreated && !released) {
      EXPECT_EQ(Refusal(released), pd::kCodeChangedSinceRead);
      EXPECT_EQ(stored, *recreated);
    }
    if (released && recreated) {
      EXPECT_EQ(stored, *released);
    }
  }
}

TEST_F(ServiceTest, ListOrderTenantsAndRoutes) {
  Create("B");
  Create("A");
  Create("C");
  ASSERT_TRUE(service_->Release(ctx_, nord_, K("c"), {"Dr. A"}, now_ + std::chrono::hours(1)));
  auto list = service_->List(ctx_, nord_);
  ASSERT_TRUE(list) << list.error().Message();
  ASSERT_EQ(list->size(), 3u);
  EXPECT_EQ((*list)[0].key.String(), "c");  // released last
  EXPECT_EQ((*list)[1].key.String(), "a");  // equal instants by key
  EXPECT_EQ((*list)[2].key.String(), "b");

  // A route outside the vocabulary is refused, so the collection stays
  // listable.
  pd::CreateInput odd = pd::fixtures::SampleInput("D");
  odd.profile.application_route = static_cast<domain::batchproduction::Route>(7);
  auto refused = service_->Create(ctx_, nord_, odd, now_);
  EXPECT_EQ(Refusal(refused), pd::kCodeProfileInvalid);
  EXPECT_EQ(pd::AsError(refused.error())->field(), "applicationRoute");
  EXPECT_EQ(service_->List(ctx_, nord_).value().size(), 3u);

  auto no_tenant = service_->List(ctx_, tenant::ID());
  ASSERT_FALSE(no_tenant);
  EXPECT_EQ(Code(no_tenant.error()), pd::kCodeTenantUnknown);
  EXPECT_TRUE(pd::AsError(no_tenant.error())->cause());
  auto superseded = service_->Superseded(ctx_, tenant::ID(), K("a"));
  EXPECT_EQ(Code(superseded.error()), pd::kCodeTenantUnknown);
  EXPECT_FALSE(pd::AsError(superseded.error())->cause());
  EXPECT_EQ(Code(service_->Get(ctx_, nord_, pd::Key()).error()), pd::kCodeKeyInvalid);

  const auto unsigned_service =
      pd::NewTypeService(repo_, nullptr, {}, pd::fixtures::Berlin()).value();
  EXPECT_EQ(Refusal(unsigned_service->Release(ctx_, nord_, K("a"), {"Dr. A"}, now_)),
            pd::kCodeSignerMissing);
}

}  // namespace
}  // namespace kalvento::repository::products
