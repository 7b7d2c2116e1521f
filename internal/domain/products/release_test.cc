#include "internal/domain/products/release.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "internal/domain/products/products_test_support.h"
#include "internal/integrations/release/product_type_verifier.h"
#include "internal/integrations/release/signer.h"

namespace kalvento::domain::products {
namespace {

using fixtures::At;
using fixtures::Code;
using fixtures::Nord;
namespace bp = batchproduction;

const clock::Instant kSigned = fixtures::At("2026-03-05T09:04:07.250999Z");

ProductType OpenType() {
  ProductType pt = NewProductType(fixtures::SampleInput(), At("2026-03-05T09:00:00Z"),
                                  fixtures::Berlin(), 3, nullptr)
                       .value();
  return pt;
}

// A signer that counts its calls and answers as told.
class ScriptedSigner final : public Signer {
 public:
  explicit ScriptedSigner(errs::Result<bp::SignedValue> answer) : answer_(std::move(answer)) {}
  errs::Result<bp::SignedValue> SignRelease(std::string_view) const override {
    ++calls;
    return answer_;
  }
  mutable int calls = 0;

 private:
  errs::Result<bp::SignedValue> answer_;
};

// A verifier that must not be asked.
class UnaskedVerifier final : public SignatureVerifier {
 public:
  errs::Result<bool> Verify(std::string_view, const Signature&) const override {
    ADD_FAILURE() << "the verifier was consulted";
    return true;
  }
};

ProductType Released(const ProductType& pt = OpenType()) {
  return Release(Nord(), " Dr. Weber ", fixtures::ReleaseSigner().get(), kSigned, pt).value();
}

TEST(ContentHashTest, EmptyContentHasItsKnownAnswer) {
  EXPECT_EQ(ContentHash(Content{}),
            "e3cf1e88cc4ed0a7ee3694edde2e6f111c315bb5f36e95980ac45be70150531e");
}

TEST(ReleasePayloadTest, GoldenBytesKeepHtmlCharactersAndEscapeTheRest) {
  ProductType pt;
  pt.key = ParseKey("bedrocan flos").value();
  pt.doc_nr_plausibility = "PF260305-03";
  pt.doc_nr_manufacture = "FH260305-03";
  pt.doc_nr_inspection = "FA260305-03";
  pt.content.plausibility.starting_material = "x<y";
  pt.profile = Profile{.kind = bp::Kind::kFlower,
                       .application_route = bp::Route::kPeroral,
                       .thc = " <22> ",
                       .cbd = "a&b",
                       .scale = "W\t1",
                       .correction_factor = "1,0"};
  const std::string want =
      R"({"schema":"kalvento.product-type-release","payloadVersion":2,"tenant":"nord",)"
      R"("key":"bedrocan flos","docNrPlausibilitaet":"PF260305-03",)"
      R"("docNrHerstellung":"FH260305-03","docNrPruefung":"FA260305-03",)"
      R"("contentHash":"4f0d3333430baf224d4787a3d9157bee1164a459c6931c5611b871cf45f82ff2",)"
      R"("profile":{"kind":"flower","applikationsart":"peroral","thc":"<22>","cbd":"a&b",)"
      R"("waage":"W\t1","korrekturfaktor":"1,0"},"signedBy":"Dr. \ufffdWeber",)"
      R"("signedAt":"2026-03-05T09:04:07.250Z"})";
  EXPECT_EQ(ReleasePayload(2, Nord(), " Dr. \xffWeber\n", kSigned, pt).value(), want);
  // Version 1 lacks the profile; an instant in the same millisecond gives
  // the same bytes.
  auto v1 = ReleasePayload(1, Nord(), "Dr. A", kSigned - std::chrono::microseconds(250), pt);
  ASSERT_TRUE(v1);
  EXPECT_EQ(v1->find("profile"), std::string::npos);
  EXPECT_EQ(*v1, ReleasePayload(1, Nord(), "Dr. A", kSigned, pt).value());

  struct Case {
    const char* name;
    std::int64_t version;
    tenant::ID tenant;
    std::string by;
    clock::Instant at;
    std::string_view code;
  };
  const Case cases[] = {
      {"invalid tenant", 2, tenant::ID(), "A", kSigned, kCodeTenantUnknown},
      {"version 3", 3, Nord(), "A", kSigned, kCodePayloadVersionUnknown},
      {"blank signer", 2, Nord(), " \t", kSigned, kCodePharmacistRequired},
      {"zero instant", 2, Nord(), "A", clock::Instant{}, kCodePharmacistRequired},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = ReleasePayload(c.version, c.tenant, c.by, c.at, pt);
    ASSERT_FALSE(got);
    EXPECT_EQ(Code(got.error()), c.code);
  }
}

TEST(ReleaseTest, SignsTheTrimmedPharmacist) {
  const ProductType open = OpenType();
  const ProductType r = Released(open);
  EXPECT_EQ(r.status, Status::kReleased);
  EXPECT_EQ(r.updated_at, kSigned);
  ASSERT_TRUE(r.signature);
  EXPECT_EQ(r.signature->kind, SignatureKind::kInternal);
  EXPECT_EQ(r.signature->algorithm, "HMAC-SHA256");
  EXPECT_EQ(r.signature->signed_by, "Dr. Weber");
  EXPECT_EQ(r.signature->payload_version, 2);
  EXPECT_FALSE(r.signature->certificate);
  const std::string payload = ReleasePayload(2, Nord(), "Dr. Weber", kSigned, open).value();
  EXPECT_EQ(r.signature->value, fixtures::ReleaseSigner()->SignRelease(payload).value().value);
  EXPECT_NE(payload.find(R"("signedBy":"Dr. Weber")"), std::string::npos);
}

TEST(ReleaseTest, Refusals) {
  const ProductType released = Released();
  ProductType blank = OpenType();
  blank.content = Content{};
  blank.content.inspection.procedure = {" "};
  ScriptedSigner ok(bp::SignedValue{"v", "A"});
  ScriptedSigner broken(errs::Fail(errs::New("card gone")));
  ScriptedSigner empty(bp::SignedValue{"", "A"});
  struct Case {
    const char* name;
    ProductType pt;
    std::string pharmacist;
    const Signer* signer;
    std::string_view code;
  };
  const Case cases[] = {
      {"already released", released, "A", &ok, kCodeAlreadyReleased},
      {"blank pharmacist", OpenType(), "  ", &ok, kCodePharmacistRequired},
      {"documents blank", blank, "A", &ok, kCodeContentRequired},
      {"no signer", OpenType(), "A", nullptr, kCodeSignerMissing},
      {"signer fails", OpenType(), "A", &broken, kCodeSignatureFailed},
      {"signer gives nothing", OpenType(), "A", &empty, kCodeSignatureFailed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = Release(Nord(), c.pharmacist, c.signer, kSigned, c.pt);
    ASSERT_FALSE(got);
    EXPECT_EQ(Code(got.error()), c.code);
  }
  EXPECT_EQ(ok.calls, 0);  // no refusal before signing asked the signer
  auto failed = Release(Nord(), "A", &broken, kSigned, OpenType());
  EXPECT_EQ(failed.error().Message(),
            "product_type.signature_failed [key \"bedrocan flos\"]: card gone");
  auto again = Release(Nord(), "A", &ok, kSigned, released);
  EXPECT_EQ(AsError(again.error())->existing_doc_nr(), "FH260305-03");
}

TEST(AttachQESTest, NeedsTheExactPayload) {
  const ProductType open = OpenType();
  const std::string payload = ReleasePayload(2, Nord(), "Dr. Q", kSigned, open).value();
  const QESResult result{.value = "sig",
                         .algorithm = " ",
                         .container = " cades ",
                         .certificate = Certificate{"CN=Q", "01", {"MIIB", "MIIC"}}};

  auto later =
      AttachQES(Nord(), "Dr. Q", kSigned + std::chrono::milliseconds(1), open, payload, result);
  ASSERT_FALSE(later);
  EXPECT_EQ(Code(later.error()), kCodeQESPayloadMismatch);

  auto same_ms =
      AttachQES(Nord(), " Dr. Q ", kSigned - std::chrono::microseconds(1), open, payload, result);
  ASSERT_TRUE(same_ms) << same_ms.error().Message();
  const Signature& s = *same_ms->signature;
  EXPECT_EQ(s.kind, SignatureKind::kQES);
  EXPECT_EQ(s.algorithm, "SHA256withRSA");
  EXPECT_EQ(s.container, "cades");
  EXPECT_EQ(s.signed_by, "Dr. Q");
  EXPECT_EQ(s.certificate, result.certificate);
  EXPECT_EQ(same_ms->status, Status::kReleased);

  QESResult spaces = result;
  spaces.value = "  ";
  auto mismatch_first = AttachQES(Nord(), "Dr. Q", kSigned, open, payload + " ", spaces);
  EXPECT_EQ(Code(mismatch_first.error()), kCodeQESPayloadMismatch);
  auto blank = AttachQES(Nord(), "Dr. Q", kSigned, open, payload, spaces);
  EXPECT_EQ(Code(blank.error()), kCodeQESFailed);
  auto twice = AttachQES(Nord(), "Dr. Q", kSigned, *same_ms, payload, result);
  EXPECT_EQ(Code(twice.error()), kCodeAlreadyReleased);
}

TEST(VerifyReleaseTest, Outcomes) {
  const Verifiers verifiers = fixtures::InternalOnly();
  const ProductType released = Released();

  // A version-1 release made over the payload without the profile.
  ProductType v1 = released;
  const std::string v1_payload = ReleasePayload(1, Nord(), "Dr. Weber", kSigned, v1).value();
  v1.signature->payload_version = 1;
  v1.signature->value = fixtures::ReleaseSigner()->SignRelease(v1_payload).value().value;

  struct Case {
    const char* name;
    ProductType pt;
    std::function<void(ProductType&)> change;
    std::string_view status;
    std::string_view reason;
  };
  const Case cases[] = {
      {"as released", released, [](ProductType&) {}, kIntegrityVerified, ""},
      {"product name changed", released, [](ProductType& p) { p.product_name = "Other"; },
       kIntegrityVerified, ""},
      {"quantities changed", released, [](ProductType& p) { p.total_grams = 1; },
       kIntegrityVerified, ""},
      {"one document character changed", released,
       [](ProductType& p) { p.content.inspection.procedure[0] = "Farbf"; }, kIntegrityInvalid,
       kCodeReleaseIntegrityInvalid},
      {"version 2, profile changed", released, [](ProductType& p) { p.profile.thc = "23"; },
       kIntegrityInvalid, kCodeReleaseIntegrityInvalid},
      {"version 1, profile changed", v1, [](ProductType& p) { p.profile.thc = "23"; },
       kIntegrityVerified, ""},
      {"version 1, number changed", v1, [](ProductType& p) { p.doc_nr_inspection = "FA1"; },
       kIntegrityInvalid, kCodeReleaseIntegrityInvalid},
      {"version 3", released, [](ProductType& p) { p.signature->payload_version = 3; },
       kIntegrityUnverifiable, kCodeReleaseUnverifiable},
      {"open but signed", released, [](ProductType& p) { p.status = Status::kOpen; },
       kIntegrityInvalid, kCodeReleaseIntegrityInvalid},
      {"released without signature", released, [](ProductType& p) { p.signature.reset(); },
       kIntegrityInvalid, kCodeReleaseIntegrityInvalid},
      {"open without signature", OpenType(), [](ProductType&) {}, kIntegrityUnsigned, ""},
      {"qualified without a qualified verifier", released,
       [](ProductType& p) { p.signature->kind = SignatureKind::kQES; }, kIntegrityUnverifiable,
       kCodeReleaseUnverifiable},
      {"blank signer", released, [](ProductType& p) { p.signature->signed_by = " "; },
       kIntegrityInvalid, kCodeReleaseIntegrityInvalid},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProductType pt = c.pt;
    c.change(pt);
    const Integrity got = VerifyRelease(Nord(), verifiers, pt);
    EXPECT_EQ(got.status, c.status);
    EXPECT_EQ(got.reason, c.reason);
    EXPECT_EQ(got.Usable(), c.status == kIntegrityVerified);
  }

  const Integrity ok = VerifyRelease(Nord(), verifiers, released);
  EXPECT_EQ(ok.signed_by, "Dr. Weber");
  EXPECT_EQ(ok.signed_at, kSigned);
  EXPECT_EQ(VerifyRelease(tenant::ID(), verifiers, released).reason, kCodeTenantUnknown);
  // Another tenant's payload differs, so the release does not carry over.
  EXPECT_EQ(VerifyRelease(tenant::MustParse("sued"), verifiers, released).status,
            kIntegrityInvalid);

  // Kind 2 is invalid before any verifier is asked; no internal verifier
  // leaves an internal release unverifiable.
  ProductType kind2 = released;
  kind2.signature->kind = static_cast<SignatureKind>(2);
  const auto unasked = std::make_shared<UnaskedVerifier>();
  EXPECT_EQ(VerifyRelease(Nord(), Verifiers{unasked, unasked}, kind2).status, kIntegrityInvalid);
  EXPECT_EQ(VerifyRelease(Nord(), Verifiers{nullptr, unasked}, released).status,
            kIntegrityUnverifiable);
}

TEST(VerifyReleaseTest, TheInstallationSignerAndItsVerifierAgree) {
  const auto signer = integrations::release::NewSigner(std::string(32, 'i')).value();
  const Verifiers verifiers{integrations::release::NewProductTypeVerifier(signer).value(), nullptr};
  ProductType released = Release(Nord(), "Dr. Weber", signer.get(), kSigned, OpenType()).value();
  EXPECT_EQ(released.signature->algorithm, "HMAC-SHA256");
  EXPECT_EQ(VerifyRelease(Nord(), verifiers, released).status, kIntegrityVerified);
  released.content.manufacture.steps += ".";
  EXPECT_EQ(VerifyRelease(Nord(), verifiers, released).status, kIntegrityInvalid);
  // Another installation's key does not verify it.
  const auto other = integrations::release::NewSigner(std::string(32, 'o')).value();
  released.content.manufacture.steps.pop_back();
  EXPECT_EQ(
      VerifyRelease(
          Nord(), Verifiers{integrations::release::NewProductTypeVerifier(other).value(), nullptr},
          released)
          .status,
      kIntegrityInvalid);
}

}  // namespace
}  // namespace kalvento::domain::products
