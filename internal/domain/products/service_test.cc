#include "internal/domain/products/service.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "internal/domain/products/error.h"
#include "internal/domain/products/products_test_support.h"
#include "internal/kernel/apperr/apperr.h"

namespace kalvento::domain::products {
namespace {

using fixtures::Code;

const clock::Instant kToday = fixtures::At("2026-03-05T09:00:00Z");

Key TypeKey(std::string_view text) { return ParseKey(text).value(); }

// The code of an approval's fault or of a product-type fault.
std::string FaultCode(const errs::Error& err) {
  if (auto fault = apperr::From(err)) return std::string(fault->code().String());
  return Code(err);
}

// The product types in memory, keeping the repository's promises: a save
// never overwrites a released, unarchived type or one of a higher sequence;
// the deletion decides on the type as it reads it; sequences never repeat.
// A hook runs before the next save or delete (another writer landing
// between the service's read and its write), and each call may fail.
class MemoryTypes final : public ProductTypeRepository {
 public:
  errs::Result<void> Archive(const ctx::Context&, const tenant::ID&,
                             const ProductType& pt) override {
    if (fail_archive) return errs::Fail(fail_archive);
    archived[pt.key.String()].insert(archived[pt.key.String()].begin(), pt);
    return {};
  }
  errs::Result<void> Delete(
      const ctx::Context&, const tenant::ID&, const Key& key,
      const std::function<errs::Result<void>(const ProductType& stored)>& removable) override {
    Meanwhile();
    auto it = current.find(key.String());
    if (it == current.end()) return errs::Fail(NewError(Fault{.code = "product_type.not_found"}));
    KV_TRY(removable(it->second));
    current.erase(it);
    return {};
  }
  // One creation as the store runs it: the current product type and the
  // next sequence are read, make decides, and what it made is archived and
  // saved through the same failures as a plain archive and save.
  errs::Result<ProductType> Create(const ctx::Context& c, const tenant::ID& tenant, const Key& key,
                                   const CreationFunc& make) override {
    if (fail_read) return errs::Fail(fail_read);
    std::optional<ProductType> now;
    if (auto it = current.find(key.String()); it != current.end()) now = it->second;
    if (fail_sequence) return errs::Fail(fail_sequence);
    const std::int64_t next = std::max(sequences[key.String()], now ? now->sequence : 0) + 1;
    KV_ASSIGN_OR_RETURN(Creation creation, make(now, next));
    if (creation.archive_current && now) KV_TRY(Archive(c, tenant, *now));
    KV_TRY(Save(c, tenant, creation.created));
    sequences[key.String()] = next;
    return creation.created;
  }
  errs::Result<std::optional<ProductType>> Get(const ctx::Context&, const tenant::ID&,
                                               const Key& key) override {
    if (fail_read) return errs::Fail(fail_read);
    auto it = current.find(key.String());
    if (it == current.end()) return std::optional<ProductType>();
    return std::optional<ProductType>(it->second);
  }
  errs::Result<std::vector<ProductType>> List(const ctx::Context&, const tenant::ID&) override {
    if (fail_read) return errs::Fail(fail_read);
    std::vector<ProductType> out;
    for (const auto& [key, pt] : current) out.push_back(pt);
    return out;
  }
  errs::Result<std::int64_t> NextDocumentSequence(const ctx::Context&, const tenant::ID&,
                                                  const Key& key) override {
    if (fail_sequence) return errs::Fail(fail_sequence);
    return ++sequences[key.String()];
  }
  errs::Result<void> Save(const ctx::Context&, const tenant::ID&, const ProductType& pt) override {
    Meanwhile();
    if (fail_save) return errs::Fail(fail_save);
    auto it = current.find(pt.key.String());
    if (it != current.end() &&
        (it->second.sequence > pt.sequence ||
         (it->second.Released() && it->second.sequence == pt.sequence && !(it->second == pt)))) {
      return errs::Fail(NewError(Fault{.code = std::string(kCodeReleasedSinceRead)}));
    }
    current[pt.key.String()] = pt;
    return {};
  }
  errs::Result<std::vector<ProductType>> Superseded(const ctx::Context&, const tenant::ID&,
                                                    const Key& key) override {
    return archived[key.String()];
  }

  std::map<std::string, ProductType> current;
  std::map<std::string, std::vector<ProductType>> archived;
  std::map<std::string, std::int64_t> sequences;
  std::function<void(MemoryTypes&)> meanwhile;
  errs::Error fail_read, fail_save, fail_archive, fail_sequence;

 private:
  void Meanwhile() {
    if (meanwhile) std::exchange(meanwhile, nullptr)(*this);
  }
};

class TypeServiceTest : public ::testing::Test {
 protected:
  std::shared_ptr<const TypeService> Service(Verifiers verifiers = fixtures::InternalOnly()) {
    return NewTypeService(repo_, fixtures::ReleaseSigner(), std::move(verifiers),
                          fixtures::Berlin())
        .value();
  }
  errs::Result<ProductType> Create(std::string name, bool force = false) {
    CreateInput in = fixtures::SampleInput(std::move(name));
    in.force = force;
    return service_->Create(ctx::Background(), nord_, in, kToday);
  }
  static std::string Outcome(const errs::Result<ProductType>& got) {
    return got ? "done" : Code(got.error());
  }
  static std::string Outcome(const errs::Result<void>& got) {
    return got ? "done" : Code(got.error());
  }

  const tenant::ID& nord_ = fixtures::Nord();
  std::shared_ptr<MemoryTypes> repo_ = std::make_shared<MemoryTypes>();
  std::shared_ptr<const TypeService> service_ = Service();
};

// Each step of a product type's life in turn, over the store's promises.
TEST_F(TypeServiceTest, Lifecycle) {
  const ctx::Context c = ctx::Background();
  const Key k = TypeKey("bedrocan flos");
  const clock::Instant later = kToday + std::chrono::minutes(1);
  struct Step {
    const char* name;
    std::function<std::string()> run;
    std::string outcome;
  } steps[] = {
      {"created", [&] { return Outcome(Create("Bedrocan Flos")); }, "done"},
      {"created again over the open one",
       [&] {
         auto got = Create(" bedrocan  FLOS ");
         return got && got->sequence == 2 && got->doc_nr_manufacture == "FH260305-02"
                    ? "done"
                    : Outcome(got) + " at sequence " + std::to_string(got ? got->sequence : 0);
       },
       "done"},
      {"no copy of an open type is kept",
       [&] { return std::to_string(service_->Superseded(c, nord_, k).value().size()); }, "0"},
      {"released", [&] { return Outcome(service_->Release(c, nord_, k, {" Dr. Weber "}, later)); },
       "done"},
      {"created again over the released one", [&] { return Outcome(Create("Bedrocan Flos")); },
       std::string(kCodeAlreadyReleased)},
      {"removed when released", [&] { return Outcome(service_->Remove(c, nord_, k)); },
       std::string(kCodeAlreadyReleased)},
      {"released twice", [&] { return Outcome(service_->Release(c, nord_, k, {"A"}, later)); },
       std::string(kCodeAlreadyReleased)},
      {"a payload to sign when released",
       [&] {
         auto got = service_->SigningPayload(c, nord_, k, "A", later);
         return got ? "done" : Code(got.error());
       },
       std::string(kCodeAlreadyReleased)},
      {"signed qualified when released",
       [&] {
         return Outcome(service_->ReleaseQES(c, nord_, k, {"A"}, later, "p", {.value = "v"}));
       },
       std::string(kCodeAlreadyReleased)},
      {"the released type is what is stored",
       [&] {
         const ProductType stored = service_->Get(c, nord_, k).value();
         return std::string(String(stored.status)) + " by " + stored.signature->signed_by;
       },
       "released by Dr. Weber"},
      {"created again by force",
       [&] {
         auto got = Create("Bedrocan Flos", /*force=*/true);
         return got && got->sequence == 3 && !got->Released() ? "done" : Outcome(got);
       },
       "done"},
      {"the released one kept as a copy",
       [&] {
         auto copies = service_->Superseded(c, nord_, k).value();
         return copies.size() == 1 && copies[0].Released() ? "done" : "no copy";
       },
       "done"},
      {"removed when open", [&] { return Outcome(service_->Remove(c, nord_, k)); }, "done"},
      {"read when gone", [&] { return Outcome(service_->Get(c, nord_, k)); },
       std::string(kCodeNotFound)},
      {"removed when gone", [&] { return Outcome(service_->Remove(c, nord_, k)); },
       std::string(kCodeNotFound)},
      {"released when gone", [&] { return Outcome(service_->Release(c, nord_, k, {"A"}, later)); },
       std::string(kCodeNotFound)},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    EXPECT_EQ(s.run(), s.outcome);
  }
}

// What the store says between the service's read and its write decides.
TEST_F(TypeServiceTest, AWriteThatCrossedAnotherIsDecidedByTheStore) {
  const ctx::Context c = ctx::Background();
  const Key k = TypeKey("a");
  const auto release_meanwhile = [&](MemoryTypes& r) {
    r.current["a"] =
        Release(nord_, "Dr. B", fixtures::ReleaseSigner().get(), kToday, r.current["a"]).value();
  };
  struct Case {
    const char* name;
    std::function<void(MemoryTypes&)> meanwhile;
    std::function<std::string()> run;
    std::string outcome;
    std::string signed_by;  // of the stored release afterwards; empty: still open
  } cases[] = {
      {"a removal over a release that landed since", release_meanwhile,
       [&] { return Outcome(service_->Remove(c, nord_, k)); }, std::string(kCodeAlreadyReleased),
       "Dr. B"},
      {"a release over a release that landed since", release_meanwhile,
       [&] { return Outcome(service_->Release(c, nord_, k, {"Dr. A"}, kToday)); },
       std::string(kCodeReleasedSinceRead), "Dr. B"},
      {"a release over a re-creation that landed since",
       [&](MemoryTypes& r) {
         ProductType newer = r.current["a"];
         newer.sequence = 9;
         r.current["a"] = newer;
       },
       [&] { return Outcome(service_->Release(c, nord_, k, {"Dr. A"}, kToday)); },
       std::string(kCodeReleasedSinceRead), ""},
  };
  for (const Case& cs : cases) {
    SCOPED_TRACE(cs.name);
    repo_->current.clear();
    ASSERT_TRUE(Create("A"));
    repo_->meanwhile = cs.meanwhile;
    EXPECT_EQ(cs.run(), cs.outcome);
    ASSERT_TRUE(repo_->current.contains("a"));
    const ProductType& stored = repo_->current["a"];
    EXPECT_EQ(stored.signature ? stored.signature->signed_by : "", cs.signed_by);
  }
}

TEST_F(TypeServiceTest, RefusalsAndFailuresOfThePort) {
  const ctx::Context c = ctx::Background();
  const errs::Error down = errs::New("store: unreachable");
  struct Case {
    const char* name;
    std::function<void(MemoryTypes&)> arrange;
    std::function<std::string()> run;
    std::string outcome;
  } cases[] = {
      {"an unknown tenant", nullptr,
       [&] { return Outcome(service_->Get(c, tenant::ID(), TypeKey("a"))); },
       std::string(kCodeTenantUnknown)},
      {"no key", nullptr, [&] { return Outcome(service_->Get(c, nord_, Key())); },
       std::string(kCodeKeyInvalid)},
      {"no product name", nullptr, [&] { return Outcome(Create("  ")); },
       std::string(kCodeProductNameRequired)},
      {"the read fails", [&](MemoryTypes& r) { r.fail_read = down; },
       [&] { return Outcome(service_->Get(c, nord_, TypeKey("a"))); }, std::string(kCodeInternal)},
      {"the listing fails", [&](MemoryTypes& r) { r.fail_read = down; },
       [&] {
         auto got = service_->List(c, nord_);
         return got ? "done" : Code(got.error());
       },
       std::string(kCodeInternal)},
      {"no sequence", [&](MemoryTypes& r) { r.fail_sequence = down; },
       [&] { return Outcome(Create("A")); }, std::string(kCodeInternal)},
      {"the save fails", [&](MemoryTypes& r) { r.fail_save = down; },
       [&] { return Outcome(Create("A")); }, std::string(kCodeInternal)},
      {"the store's own refusal passes as it is",
       [&](MemoryTypes& r) { r.fail_save = NewError(Fault{.code = std::string(kCodeKeyInvalid)}); },
       [&] { return Outcome(Create("A")); }, std::string(kCodeKeyInvalid)},
      {"the archive of a replaced release fails",
       [&](MemoryTypes& r) {
         r.current["a"] =
             Release(
                 fixtures::Nord(), "Dr. A", fixtures::ReleaseSigner().get(), kToday,
                 NewProductType(fixtures::SampleInput("A"), kToday, fixtures::Berlin(), 1, nullptr)
                     .value())
                 .value();
         r.fail_archive = down;
       },
       [&] { return Outcome(Create("A", /*force=*/true)); }, std::string(kCodeInternal)},
  };
  for (const Case& cs : cases) {
    SCOPED_TRACE(cs.name);
    repo_ = std::make_shared<MemoryTypes>();
    service_ = Service();
    if (cs.arrange) cs.arrange(*repo_);
    EXPECT_EQ(cs.run(), cs.outcome);
  }
  // A failure of the port keeps its cause.
  repo_->fail_read = down;
  EXPECT_TRUE(errs::Is(service_->Get(c, nord_, TypeKey("a")).error(), down));
  EXPECT_FALSE(NewTypeService(repo_, nullptr, {}, nullptr));
  EXPECT_FALSE(NewTypeService(nullptr, nullptr, {}, fixtures::Berlin()));
}

TEST_F(TypeServiceTest, ListsTheNewestFirst) {
  for (const char* name : {"B", "A", "C"}) ASSERT_TRUE(Create(name));
  repo_->current["c"].updated_at = kToday - std::chrono::hours(1);
  auto listed = service_->List(ctx::Background(), nord_);
  ASSERT_TRUE(listed) << listed.error().Message();
  std::vector<std::string> keys;
  for (const ProductType& pt : *listed) keys.push_back(pt.key.String());
  EXPECT_EQ(keys, (std::vector<std::string>{"a", "b", "c"}));
}

class Passwords final : public approvals::PasswordConfirmation {
 public:
  errs::Result<approvals::Approver> Confirm(const ctx::Context&, const auth::Session&,
                                            std::string_view password) const override {
    if (password == "richtig") return approvals::Approver{.name = "Dr. A"};
    if (password == "namenlos") return approvals::Approver{.name = " "};
    return errs::Fail(apperr::New("auth.invalid_credentials"));
  }
};

class Attempt final : public approvals::ApprovalAttempt {
 public:
  void Approved() override { outcome = "approved"; }
  void Refused(const errs::Error& refusal) override { outcome = FaultCode(refusal); }
  std::string outcome = "untried";
};

TEST_F(TypeServiceTest, APasswordReleaseIsApprovedFirstAndEveryRefusalCounts) {
  const Passwords passwords;
  struct Case {
    const char* name;
    const approvals::PasswordConfirmation* passwords;
    std::string password;
    std::string outcome;  // "done" or the fault
    std::string attempt;
  } cases[] = {
      {"the password", &passwords, "richtig", "done", "approved"},
      {"a blank password", &passwords, "  ", "validation.failed", "validation.failed"},
      {"a wrong password", &passwords, "falsch", "auth.invalid_credentials",
       "auth.invalid_credentials"},
      {"an approver without a name", &passwords, "namenlos", "auth.reauthentication_required",
       "auth.reauthentication_required"},
      {"no confirmation", nullptr, "richtig", "internal.unavailable", "untried"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(Create("A", /*force=*/true));
    Attempt attempt;
    auto got = service_->Release(
        ctx::Background(), nord_, TypeKey("a"),
        PasswordApproval{.passwords = c.passwords, .password = c.password, .attempt = &attempt},
        kToday);
    EXPECT_EQ(got ? "done" : FaultCode(got.error()), c.outcome);
    EXPECT_EQ(attempt.outcome, c.attempt);
    EXPECT_EQ(repo_->current["a"].Released(), c.outcome == "done");
    if (got) {
      EXPECT_EQ(got->signature->signed_by, "Dr. A");
    }
  }
}

TEST_F(TypeServiceTest, AQualifiedReleaseCoversThePayloadItWasGiven) {
  const ctx::Context c = ctx::Background();
  ASSERT_TRUE(Create("A"));
  const clock::Instant at = kToday + std::chrono::seconds(30);
  const std::string payload = service_->SigningPayload(c, nord_, TypeKey("a"), "Dr. Q", at).value();
  // Created again in between: new numbers, so the signed bytes do not fit.
  ASSERT_TRUE(Create("A"));
  EXPECT_EQ(
      Outcome(service_->ReleaseQES(c, nord_, TypeKey("a"), {"Dr. Q"}, at, payload, {.value = "v"})),
      kCodeQESPayloadMismatch);
  EXPECT_FALSE(repo_->current["a"].Released());
  const std::string fresh = service_->SigningPayload(c, nord_, TypeKey("a"), "Dr. Q", at).value();
  auto released =
      service_->ReleaseQES(c, nord_, TypeKey("a"), {"Dr. Q"}, at, fresh, {.value = "v"});
  ASSERT_TRUE(released) << released.error().Message();
  EXPECT_EQ(released->signature->kind, SignatureKind::kQES);
  EXPECT_EQ(repo_->current["a"], *released);
}

TEST_F(TypeServiceTest, AReferenceOnlyForAReleaseThatVerifies) {
  const ctx::Context c = ctx::Background();
  ASSERT_TRUE(Create("A"));
  EXPECT_FALSE(service_->ReleasedReference(c, nord_, TypeKey("a")).value());     // open
  EXPECT_FALSE(service_->ReleasedReference(c, nord_, TypeKey("none")).value());  // absent
  ASSERT_TRUE(service_->Release(c, nord_, TypeKey("a"), {"Dr. A"}, kToday));
  auto ref = service_->ReleasedReference(c, nord_, TypeKey("a"));
  ASSERT_TRUE(ref && *ref);
  EXPECT_EQ((*ref)->released_by, "Dr. A");
  // Without a verifier, or with a text changed after the release, none.
  EXPECT_FALSE(Service(Verifiers{})->ReleasedReference(c, nord_, TypeKey("a")).value());
  repo_->current["a"].content.manufacture.steps += "!";
  EXPECT_FALSE(service_->ReleasedReference(c, nord_, TypeKey("a")).value());
}

TEST_F(TypeServiceTest, TheGateBlocksOnEveryFailure) {
  ASSERT_TRUE(Create("A"));
  ASSERT_TRUE(service_->Release(ctx::Background(), nord_, TypeKey("a"), {"Dr. A"}, kToday));
  const errs::Error unreadable = errs::New("settings: unreadable");
  const batchproduction::ProductTypeRef released{"a",           "PF260305-01", "FH260305-01",
                                                 "FA260305-01", "Dr. A",       kToday};
  struct Case {
    const char* name;
    errs::Result<bool> required;
    tenant::ID tenant;
    std::string key, product;
    std::optional<batchproduction::ProductTypeRef> ref;
    bool blocks;
    std::string err;  // the fault's code or text; empty: none
  } cases[] = {
      {"the settings unreadable", errs::Fail(unreadable), nord_, "", "A", std::nullopt, true,
       "settings: unreadable"},
      {"a released type, not required", false, nord_, " ", "A", released, false, ""},
      {"a released type, required", true, nord_, "", "A", released, true, ""},
      {"no product to look up", true, nord_, " ", "\u00AD", std::nullopt, true, ""},
      {"an undocumented product", true, nord_, "b", "", std::nullopt, true, ""},
      {"the lookup fails", false, tenant::ID(), "a", "", std::nullopt, true,
       std::string(kCodeTenantUnknown)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto gate = NewGate(service_, std::make_unique<fixtures::FixedRequirement>(c.required)).value();
    const GateAnswer got = gate->ProductType(ctx::Background(), c.tenant, c.key, c.product);
    EXPECT_EQ(got.ref, c.ref);
    EXPECT_EQ(got.required, c.blocks);
    EXPECT_EQ(got.err ? Code(got.err) : "", c.err);
  }
  EXPECT_FALSE(NewGate(nullptr, std::make_unique<fixtures::FixedRequirement>(true)));
  EXPECT_FALSE(NewGate(service_, nullptr));
}

}  // namespace
}  // namespace kalvento::domain::products
