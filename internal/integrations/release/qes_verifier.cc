/*
 * Decides whether the value of a qualified signature belongs to a payload and may count here.
 * Three thin adapters translate the signature types of batch runs, product types and weighing
 * protocols into the same arguments and hand them to one shared judge. The judge answers true,
 * false for a value that does not match, or an error when it cannot decide; the protocol adapter
 * turns false into an error too. The factories refuse a null signer, which the judge relies on.
 */
#include "internal/integrations/release/qes_verifier.h"

#include "internal/domain/weighing/error.h"
#include "internal/integrations/release/errors.h"

namespace kalvento::integrations::release {

namespace bp = domain::batchproduction;
namespace pt = domain::products;

// The order of the steps decides the answer: empty payload, simulated value, missing certificate,
// value against key, and authorities last.
errs::Result<bool> QESJudge::Judge(std::string_view payload, std::string_view algorithm,
                                   std::string_view value, const std::vector<std::string>* chain,
                                   clock::Instant signed_at) const {
  if (payload.empty()) return errs::Fail(kErrNothingToSign);
  if (LooksSimulated(value)) {
    // A simulated value proves nothing about a pharmacist; outside a
    // demonstration it must never read as a verified release.
    if (!options_.simulated) {
      return errs::Fail(errs::Errorf("%w: a simulated signature counts only on a demonstration",
                                     kErrCannotCheck));
    }
    if (value.starts_with("SIM1:")) {
      // Drops the five characters of "SIM1:" and compares the rest as a MAC over the payload. A
      // bare "SIM1:" leaves an empty MAC, which is a mismatch and not an error.
      return signer_->Matches(kSimulatedCardTag, payload, value.substr(5));
    }
    // The other simulated form is judged from payload and value alone, without the signer's key.
    return CardSimulatorMatches(payload, value);
  }
  if (chain == nullptr || chain->empty()) {
    return errs::Fail(
        errs::Errorf("%w: a qualified signature with no certificate and no "
                     "simulator marker",
                     kErrCannotCheck));
  }
  KV_ASSIGN_OR_RETURN(const bool matches, CheckCardValue(payload, algorithm, *chain, value));
  // Returns before the authorities are looked at, so an altered payload gives false even where no
  // authorities are configured.
  if (!matches) return false;
  if (!options_.trust) {
    return errs::Fail(
        errs::Errorf("%w: no trusted card authorities are configured", kErrCannotCheck));
  }
  // Validates at the signing moment and not at the present time, so a certificate that has expired
  // since then does not undo an earlier release.
  KV_TRY(options_.trust->Validate(*chain, signed_at));
  return true;
}

errs::Result<bool> QESVerifier::Verify(std::string_view payload,
                                       const bp::Signature& signature) const {
  if (signature.kind != bp::SignatureKind::kQESHBA) {
    return errs::Fail(errs::Errorf("%w: %s", kErrWrongKind, bp::String(signature.kind)));
  }
  const std::vector<std::string>* chain = nullptr;
  // Both the certificate and its chain are optional in this type. The pointer refers into
  // `signature` and is used only during the call.
  if (signature.certificate && signature.certificate->chain) chain = &*signature.certificate->chain;
  return judge_.Judge(payload, signature.algorithm, signature.value, chain, signature.signed_at);
}

errs::Result<bool> ProductTypeQESVerifier::Verify(std::string_view payload,
                                                  const pt::Signature& signature) const {
  if (signature.kind != pt::SignatureKind::kQES) {
    return errs::Fail(errs::Errorf("%w: %s", kErrWrongKind, pt::String(signature.kind)));
  }
  // The chain is a plain vector here, so a certificate without entries yields a pointer to an
  // empty vector; the judge treats that like null.
  const std::vector<std::string>* chain =
      signature.certificate ? &signature.certificate->chain : nullptr;
  return judge_.Judge(payload, signature.algorithm, signature.value, chain, signature.signed_at);
}

errs::Result<void> ProtocolQESCheck::CheckQualified(
    std::string_view payload, const domain::weighing::Release& release) const {
  // Asked before judging, so a card value without authorities gets this error even when it does
  // not match the payload. Simulated values need no authorities and go straight to the judge.
  if (!LooksSimulated(release.value) && !judge_.trusted()) {
    return errs::Fail(
        errs::Errorf("%w: %w", domain::weighing::kErrNoCardAuthorities, kErrCannotCheck));
  }
  const std::vector<std::string>* chain =
      release.certificate ? &release.certificate->chain : nullptr;
  KV_ASSIGN_OR_RETURN(const bool valid, judge_.Judge(payload, release.algorithm, release.value,
                                                     chain, release.signed_at));
  // The result has no room for a verdict of false, so a mismatch has to become an error or it
  // would pass as filed.
  if (!valid) {
    return errs::Fail(
        errs::Errorf("%w: the value does not belong to the payload", kErrCannotCheck));
  }
  return {};
}

namespace {

// A judged check over the installation's release key; `what` names it in
// the refusal without a key.
template <typename T>
errs::Result<std::unique_ptr<const T>> NewJudged(std::shared_ptr<const Signer> signer,
                                                 QESVerifierOptions options,
                                                 std::string_view what) {
  // The judge dereferences its signer without a check, so null has to be stopped before one is
  // built.
  if (!signer) {
    return errs::Fail(errs::Errorf("%w: %s needs the installation's release key",
                                   kErrUnusableConfiguration, what));
  }
  return std::make_unique<const T>(QESJudge(std::move(signer), std::move(options)));
}

}  // namespace

errs::Result<std::unique_ptr<const QESVerifier>> NewQESVerifier(
    std::shared_ptr<const Signer> signer, QESVerifierOptions options) {
  return NewJudged<QESVerifier>(std::move(signer), std::move(options), "the qualified verifier");
}

errs::Result<std::unique_ptr<const ProductTypeQESVerifier>> NewProductTypeQESVerifier(
    std::shared_ptr<const Signer> signer, QESVerifierOptions options) {
  return NewJudged<ProductTypeQESVerifier>(std::move(signer), std::move(options),
                                           "the qualified document-set verifier");
}

// A missing trust store is no construction error; card values are then refused on each call
// instead.
errs::Result<std::unique_ptr<const ProtocolQESCheck>> NewProtocolQESCheck(
    std::shared_ptr<const Signer> signer, QESVerifierOptions options) {
  return NewJudged<ProtocolQESCheck>(std::move(signer), std::move(options),
                                     "the protocol's qualified check");
}

}  // namespace kalvento::integrations::release
