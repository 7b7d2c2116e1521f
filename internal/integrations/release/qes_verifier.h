#pragma once

// The verifiers of qualified releases of batch runs and product types. A
// card signature is verified only when its value matches the payload under
// the signer certificate's key and that certificate leads, at the signing
// moment, to one of the installation's trusted card authorities; without
// such authorities it cannot be checked here. Simulated values count only
// on a demonstration installation.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal/domain/batchproduction/release.h"
#include "internal/domain/products/release.h"
#include "internal/domain/weighing/release.h"
#include "internal/integrations/release/card_check.h"
#include "internal/integrations/release/signer.h"
#include "internal/platform/clock/clock.h"
#include "internal/platform/errs/errs.h"

namespace kalvento::integrations::release {

struct QESVerifierOptions {
  // The card authorities; none leaves every card signature unverifiable.
  std::shared_ptr<const TrustStore> trust{};
  // Whether simulated values are judged (a demonstration in mode
  // simulated); otherwise they cannot be checked here.
  bool simulated = false;
};

// The steps shared by both verifiers, after the kind check.
class QESJudge {
 public:
  QESJudge(std::shared_ptr<const Signer> signer, QESVerifierOptions options)
      : signer_(std::move(signer)), options_(std::move(options)) {}
  errs::Result<bool> Judge(std::string_view payload, std::string_view algorithm,
                           std::string_view value, const std::vector<std::string>* chain,
                           clock::Instant signed_at) const;
  const Signer& signer() const { return *signer_; }
  bool simulated() const { return options_.simulated; }
  bool trusted() const { return options_.trust != nullptr; }

 private:
  std::shared_ptr<const Signer> signer_;
  QESVerifierOptions options_;
};

class QESVerifier final : public domain::batchproduction::SignatureVerifier {
 public:
  explicit QESVerifier(QESJudge judge) : judge_(std::move(judge)) {}
  // Judges qes-hba signatures only; a mismatch is false, not a failure.
  errs::Result<bool> Verify(std::string_view payload,
                            const domain::batchproduction::Signature& signature) const override;

 private:
  QESJudge judge_;
};

class ProductTypeQESVerifier final : public domain::products::SignatureVerifier {
 public:
  explicit ProductTypeQESVerifier(QESJudge judge) : judge_(std::move(judge)) {}
  // Judges qes signatures only; a mismatch is false, not a failure.
  errs::Result<bool> Verify(std::string_view payload,
                            const domain::products::Signature& signature) const override;

 private:
  QESJudge judge_;
};

// The check of a weighing protocol's qualified signature before the
// protocol is filed: the judge's verdict, where a card value without card
// authorities is domain::weighing::kErrNoCardAuthorities and any verdict
// other than valid refuses the value.
class ProtocolQESCheck final : public domain::weighing::QualifiedCheck {
 public:
  explicit ProtocolQESCheck(QESJudge judge) : judge_(std::move(judge)) {}
  errs::Result<void> CheckQualified(std::string_view payload,
                                    const domain::weighing::Release& release) const override;

 private:
  QESJudge judge_;
};

errs::Result<std::unique_ptr<const QESVerifier>> NewQESVerifier(
    std::shared_ptr<const Signer> signer, QESVerifierOptions options = {});
errs::Result<std::unique_ptr<const ProductTypeQESVerifier>> NewProductTypeQESVerifier(
    std::shared_ptr<const Signer> signer, QESVerifierOptions options = {});
errs::Result<std::unique_ptr<const ProtocolQESCheck>> NewProtocolQESCheck(
    std::shared_ptr<const Signer> signer, QESVerifierOptions options = {});

}  // namespace kalvento::integrations::release
