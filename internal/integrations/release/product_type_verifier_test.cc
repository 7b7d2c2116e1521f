/*
 * Checks that the factory insists on a signer, and that Verify keeps two outcomes apart: false for
 * an internal value that does not match, an error for input it cannot judge.
 */
#include "internal/integrations/release/product_type_verifier.h"

#include <gtest/gtest.h>

#include <string>

#include "internal/integrations/release/errors.h"

namespace kalvento::integrations::release {
namespace {

namespace pt = domain::products;

std::shared_ptr<const Signer> ProductTypeTestSigner() {
  return NewSigner(std::string(32, 'r')).value();
}

TEST(ProductTypeVerifierTest, NeedsTheInstallationSigner) {
  auto none = NewProductTypeVerifier(nullptr);
  ASSERT_FALSE(none);
  EXPECT_TRUE(errs::Is(none.error(), kErrUnusableConfiguration));
  EXPECT_EQ(none.error().Message(),
            "release: unusable configuration: the document-set verifier needs the "
            "installation's release key");
}

TEST(ProductTypeVerifierTest, JudgesInternalReleasesByTheirMac) {
  const auto signer = ProductTypeTestSigner();
  const auto verifier = NewProductTypeVerifier(signer).value();
  const std::string payload = R"({"schema":"kalvento.product-type-release"})";
  // The value comes from SignRelease, so this also holds signing and verifying to the same tag.
  pt::Signature s{.kind = pt::SignatureKind::kInternal,
                  .value = signer->SignRelease(payload).value().value};
  EXPECT_EQ(verifier->Verify(payload, s), true);
  // One added space is enough to break the match.
  EXPECT_EQ(verifier->Verify(payload + " ", s), false);
  // A MAC under another tag (a ticket) is no release.
  s.value = signer->Mac(kTicketTag, payload);
  EXPECT_EQ(verifier->Verify(payload, s), false);
  // A missing value is an ordinary mismatch too, unlike a missing payload.
  s.value.clear();
  EXPECT_EQ(verifier->Verify(payload, s), false);
}

TEST(ProductTypeVerifierTest, CannotJudgeQualifiedOrEmpty) {
  const auto verifier = NewProductTypeVerifier(ProductTypeTestSigner()).value();
  // The kind is checked first, so the placeholder value "x" is not compared.
  auto qes = verifier->Verify("p", pt::Signature{.kind = pt::SignatureKind::kQES, .value = "x"});
  ASSERT_FALSE(qes);
  EXPECT_TRUE(errs::Is(qes.error(), kErrWrongKind));
  EXPECT_EQ(qes.error().Message(),
            "release: this verifier does not judge signatures of that kind: qes");
  // The kind is left at its default, which must be internal, or kErrWrongKind would be returned
  // before the payload is looked at.
  auto empty = verifier->Verify("", pt::Signature{.value = "x"});
  ASSERT_FALSE(empty);
  EXPECT_TRUE(errs::Is(empty.error(), kErrNothingToSign));
}

}  // namespace
}  // namespace kalvento::integrations::release
