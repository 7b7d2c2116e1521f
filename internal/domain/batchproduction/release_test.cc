#include "internal/domain/batchproduction/release.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "internal/domain/batchproduction/batchproduction_test_support.h"
#include "internal/domain/signatures/signatures_test_support.h"

namespace kalvento::domain::batchproduction {
namespace {

using fixtures::At;
using fixtures::CodeOf;
using fixtures::Nord;
using fixtures::TestClock;
using fixtures::TestSigner;

const clock::Instant kSignAt = At("2025-03-07T12:00:00Z");

// A card signer whose answers the test sets.
class FakeCard final : public QESSigner, public QESIdentifier {
 public:
  errs::Result<std::string> SignerName(const ctx::Context&) const override { return holder; }
  errs::Result<QESResult> SignRelease(const ctx::Context&,
                                      std::string_view payload) const override {
    signed_payload = std::string(payload);
    return result;
  }
  std::string holder = "Dr. Card";
  QESResult result{.value = "c2ln",
                   .algorithm = "",
                   .certificate = Certificate{.subject = "CN=Dr. Card", .serial = "1", .chain = {}},
                   .container = SignatureContainer::kCAdES,
                   .signer_name = "Dr. Card"};
  mutable std::string signed_payload;
};

// A card signer that cannot name the holder.
class BareCard final : public QESSigner {
 public:
  errs::Result<QESResult> SignRelease(const ctx::Context&, std::string_view) const override {
    return QESResult{.value = "x"};
  }
};

// A verifier that accepts what it is told to.
class Judge final : public SignatureVerifier {
 public:
  explicit Judge(errs::Result<bool> verdict) : verdict_(std::move(verdict)) {}
  errs::Result<bool> Verify(std::string_view, const Signature&) const override { return verdict_; }

 private:
  errs::Result<bool> verdict_;
};

Releaser Internal(std::shared_ptr<const InternalSigner> signer = std::make_shared<TestSigner>()) {
  return Releaser(std::make_unique<TestClock>(kSignAt), std::move(signer), nullptr);
}

TEST(ReleaseTest, InternalRelease) {
  Batch b = fixtures::OpenRun();
  const ReleaseRequest request{
      .pharmacist = "  Apothekerin A ", .account = std::nullopt, .drawing = std::nullopt};
  ASSERT_TRUE(Internal().Release(Nord(), &b, request));
  ASSERT_TRUE(b.signature);
  EXPECT_EQ(b.status, Status::kReleased);
  EXPECT_EQ(b.updated_at, kSignAt);
  EXPECT_EQ(b.signature->kind, SignatureKind::kInternalRelease);
  EXPECT_EQ(b.signature->payload_version, 2);
  EXPECT_EQ(b.signature->signed_by, "Apothekerin A");
  EXPECT_EQ(b.signature->algorithm, "HMAC-SHA256");
  EXPECT_EQ(b.signature->value, TestSigner::Mac(ReleasePayload(Nord(), b, *b.signature).value()));
  EXPECT_EQ(CodeOf(Internal().Release(Nord(), &b, request).error()), "batch.already_released");
}

TEST(ReleaseTest, Refusals) {
  const Account account = fixtures::PharmacistAccount();
  Account other = account;
  other.tenant = "NORD";
  const auto canonical = signatures::fixtures::Canonical();
  struct Case {
    const char* name;
    ReleaseRequest request;
    std::shared_ptr<const InternalSigner> signer;
    const char* code;
  };
  const Case cases[] = {
      {"blank pharmacist",
       {" ", {}, {}},
       std::make_shared<TestSigner>(),
       "batch.pharmacist_required"},
      {"account of another tenant",
       {"A", other, {}},
       std::make_shared<TestSigner>(),
       "batch.release_account_invalid"},
      {"no signer", {"A", {}, {}}, nullptr, "batch.release_signer_missing"},
      {"drawing without account",
       {"A", {}, canonical},
       std::make_shared<TestSigner>(),
       "batch.release_integrity_invalid"},
      {"drawing not canonical",
       {"A", account, signatures::Drawing{"AAAA"}},
       std::make_shared<TestSigner>(),
       "batch.release_integrity_invalid"},
      {"drawn with another algorithm",
       {"A", account, canonical},
       std::make_shared<TestSigner>("HMAC-SHA512"),
       "batch.release_signer_missing"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Batch b = fixtures::OpenRun();
    const Batch before = b;
    auto got = Internal(c.signer).Release(Nord(), &b, c.request);
    ASSERT_FALSE(got);
    EXPECT_EQ(CodeOf(got.error()), c.code);
    EXPECT_EQ(b, before);
  }
  Batch b = fixtures::OpenRun();
  EXPECT_EQ(CodeOf(Internal().Release(tenant::ID(), &b, {"A", {}, {}}).error()), "tenant.unknown");
  EXPECT_EQ(CodeOf(Internal().Release(Nord(), nullptr, {"A", {}, {}}).error()), "batch.not_found");
  b.status = Status::kReleased;
  EXPECT_EQ(CodeOf(Internal().Release(Nord(), &b, {"A", {}, {}}).error()),
            "batch.release_integrity_invalid");
}

TEST(ReleaseTest, DrawnRelease) {
  Batch b = fixtures::OpenRun();
  const ReleaseRequest request{"A", fixtures::PharmacistAccount(),
                               signatures::fixtures::Canonical()};
  ASSERT_TRUE(Internal().Release(Nord(), &b, request));
  EXPECT_EQ(b.signature->kind, SignatureKind::kDrawn);
  EXPECT_EQ(b.signature->payload_version, 3);
  const std::string payload = ReleasePayload(Nord(), b, *b.signature).value();
  EXPECT_NE(payload.find(R"("method":"drawn","drawing":{"image":")"), std::string::npos);
  EXPECT_TRUE(VerifyRelease(Nord(), fixtures::TestVerifiers(), b).AllowsUse());
}

TEST(ReleaseTest, QualifiedInOneStep) {
  auto card = std::make_shared<FakeCard>();
  Releaser releaser(std::make_unique<TestClock>(kSignAt), nullptr, card, card.get());
  Batch b = fixtures::OpenRun();
  ASSERT_TRUE(releaser.ReleaseWithQES(ctx::Background(), Nord(), &b, {"Someone", {}, {}}));
  EXPECT_EQ(b.signature->kind, SignatureKind::kQESHBA);
  EXPECT_EQ(b.signature->signed_by, "Dr. Card");
  EXPECT_EQ(b.signature->algorithm, "RSA-SHA256");
  EXPECT_EQ(b.signature->container, SignatureContainer::kCAdES);
  EXPECT_EQ(card->signed_payload, ReleasePayload(Nord(), b, *b.signature).value());

  // The holder's name differs between the two answers.
  card->result.signer_name = "Dr. Other";
  Batch c = fixtures::OpenRun();
  EXPECT_EQ(CodeOf(releaser.ReleaseWithQES(ctx::Background(), Nord(), &c, {"A", {}, {}}).error()),
            "batch.qes_failed");
  EXPECT_FALSE(c.signature);
  EXPECT_EQ(CodeOf(releaser
                       .ReleaseWithQES(ctx::Background(), Nord(), &c,
                                       {"A", {}, signatures::fixtures::Canonical()})
                       .error()),
            "batch.release_integrity_invalid");
  // A signer that cannot name the holder, and one whose naming nobody wired.
  Releaser bare(std::make_unique<TestClock>(kSignAt), nullptr, std::make_shared<BareCard>());
  EXPECT_EQ(CodeOf(bare.ReleaseWithQES(ctx::Background(), Nord(), &c, {"A", {}, {}}).error()),
            "batch.qes_unavailable");
  Releaser unnamed(std::make_unique<TestClock>(kSignAt), nullptr, card);
  EXPECT_EQ(CodeOf(unnamed.ReleaseWithQES(ctx::Background(), Nord(), &c, {"A", {}, {}}).error()),
            "batch.qes_unavailable");
}

TEST(ReleaseTest, QualifiedInTwoSteps) {
  Releaser releaser(std::make_unique<TestClock>(kSignAt), nullptr, nullptr);
  Batch b = fixtures::OpenRun();
  const Signature card{
      .kind = SignatureKind::kQESHBA, .signed_by = "A", .signed_at = kSignAt, .payload_version = 2};
  QESProof proof{kSignAt, ReleasePayload(Nord(), b, card).value(),
                 QESResult{.value = "v", .container = SignatureContainer::kCAdES}};
  // The notes changed after the card signed.
  Batch changed = b;
  changed.notes = "later";
  EXPECT_EQ(CodeOf(releaser.AttachQES(Nord(), &changed, {"A", {}, {}}, proof).error()),
            "batch.qes_failed");
  ASSERT_TRUE(releaser.AttachQES(Nord(), &b, {"A", {}, {}}, proof));
  EXPECT_EQ(b.signature->algorithm, "RSA-SHA256");
  EXPECT_EQ(b.updated_at, kSignAt);
}

TEST(VerifyReleaseTest, Outcomes) {
  const Verifiers verifiers = fixtures::TestVerifiers();
  Batch released = fixtures::ReleasedRun();
  Batch altered = released;
  altered.product.name = "Something else";
  Batch sold = released;
  ASSERT_TRUE(sold.Sell(4, At("2025-03-08T10:00:00Z"), VerifyRelease(Nord(), verifiers, sold)));
  Batch bare = fixtures::OpenRun();
  bare.status = Status::kReleased;
  Batch qualified = released;
  qualified.signature->kind = SignatureKind::kQESHBA;
  Batch drawn_with_cert = released;
  drawn_with_cert.signature->kind = SignatureKind::kDrawn;
  drawn_with_cert.signature->payload_version = 3;
  drawn_with_cert.signature->certificate = Certificate{};
  Batch case_account = released;
  case_account.signature->account = fixtures::PharmacistAccount();
  case_account.signature->account->tenant = "Nord";
  Batch signed_open = released;
  signed_open.status = Status::kOpen;
  struct Case {
    const char* name;
    const Batch& run;
    Verifiers verifiers;
    tenant::ID tenant;
    IntegrityStatus status;
    const char* reason;
  };
  const Case cases[] = {
      {"unsigned", fixtures::OpenRun(), verifiers, Nord(), IntegrityStatus::kUnsigned, ""},
      {"released without signature", bare, verifiers, Nord(), IntegrityStatus::kInvalid,
       "batch.release_integrity_invalid"},
      {"verified", released, verifiers, Nord(), IntegrityStatus::kVerified, ""},
      {"sales keep it verified", sold, verifiers, Nord(), IntegrityStatus::kVerified, ""},
      {"name altered after release", altered, verifiers, Nord(), IntegrityStatus::kInvalid,
       "batch.release_integrity_invalid"},
      {"qualified without QES verifier", qualified, verifiers, Nord(),
       IntegrityStatus::kUnverifiable, "batch.release_unverifiable"},
      {"verifier fails", released,
       Verifiers{std::make_shared<Judge>(errs::Fail(errs::New("x"))), {}}, Nord(),
       IntegrityStatus::kUnverifiable, "batch.release_unverifiable"},
      {"drawn with certificate", drawn_with_cert, verifiers, Nord(), IntegrityStatus::kInvalid,
       "batch.release_integrity_invalid"},
      {"account tenant in another case", case_account, verifiers, Nord(), IntegrityStatus::kInvalid,
       "batch.release_account_invalid"},
      {"signed but open", signed_open, verifiers, Nord(), IntegrityStatus::kInvalid,
       "batch.release_integrity_invalid"},
      {"no tenant", released, verifiers, tenant::ID(), IntegrityStatus::kInvalid, "tenant.unknown"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Integrity got = VerifyRelease(c.tenant, c.verifiers, c.run);
    EXPECT_EQ(got.status, c.status);
    EXPECT_EQ(got.reason, c.reason);
  }
  const Integrity ok = VerifyRelease(Nord(), verifiers, released);
  EXPECT_EQ(ok.signed_by, "Apothekerin A");
  EXPECT_EQ(ok.kind, SignatureKind::kInternalRelease);
}

}  // namespace
}  // namespace kalvento::domain::batchproduction
