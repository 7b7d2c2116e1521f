#include "internal/integrations/release/open.h"

#include "internal/integrations/release/errors.h"
#include "internal/platform/enumtable/enumtable.h"
#include "internal/platform/textfold/textfold.h"

namespace kalvento::integrations::release {

namespace bp = domain::batchproduction;

namespace {

constexpr auto kModes = enumtable::Of<Mode>({
    {Mode::kUnset, enumtable::kUnnamed},
    {Mode::kOff, "off"},
    {Mode::kSignatureAgent, "signature-agent"},
    {Mode::kSimulated, "simulated"},
});

}  // namespace

std::string_view String(Mode mode) { return kModes.Name(mode); }

Mode ChooseMode(bool qes_disabled, std::string_view agent_url, bool card_reader_verified,
                bool demonstration) {
  if (qes_disabled) return Mode::kOff;
  if (card_reader_verified && !textfold::TrimSpace(agent_url).empty()) {
    return Mode::kSignatureAgent;
  }
  // The simulated card would let anybody release with a signature that
  // proves nothing; only a demonstration may use it.
  if (demonstration) return Mode::kSimulated;
  return Mode::kOff;
}

domain::qes::Simulation ValueCheck::Classify(const domain::qes::Signature& signature) const {
  if (!LooksSimulated(signature.value)) return domain::qes::Simulation::kNone;
  return simulated_ ? domain::qes::Simulation::kAccepted : domain::qes::Simulation::kRefused;
}

errs::Result<void> ValueCheck::Check(std::string_view payload,
                                     const domain::qes::Signature& signature) const {
  if (LooksSimulated(signature.value)) {
    if (!simulated_) {
      return errs::Fail(errs::Errorf("%w: a simulated signature counts only on a demonstration",
                                     kErrCannotCheck));
    }
    const bool ok = signature.value.starts_with("SIM1:")
                        ? signer_->Matches(kSimulatedCardTag, payload, signature.value.substr(5))
                        : CardSimulatorMatches(payload, signature.value);
    if (!ok) {
      return errs::Fail(
          errs::Errorf("%w: the simulated value does not match the payload", kErrCannotCheck));
    }
    return {};
  }
  static const std::vector<std::string> kNoChain;
  const std::vector<std::string>& chain =
      signature.certificate ? signature.certificate->chain : kNoChain;
  KV_ASSIGN_OR_RETURN(const bool ok,
                      CheckCardValue(payload, signature.algorithm, chain, signature.value));
  if (!ok) {
    return errs::Fail(errs::Errorf("%w: the value does not match the payload under the card's key",
                                   kErrCannotCheck));
  }
  return {};
}

errs::Result<void> TrustedValueCheck::Check(std::string_view payload,
                                            const domain::qes::Signature& signature) const {
  KV_TRY(values_.Check(payload, signature));
  if (LooksSimulated(signature.value)) return {};
  if (!trust_) {
    return errs::Fail(
        errs::Errorf("%w: no trusted card authorities are configured", kErrCannotCheck));
  }
  static const std::vector<std::string> kNoChain;
  return trust_->Validate(signature.certificate ? signature.certificate->chain : kNoChain,
                          signature.signed_at);
}

errs::Result<bp::QESResult> CheckedAgent::SignRelease(const ctx::Context& c,
                                                      std::string_view payload) const {
  KV_ASSIGN_OR_RETURN(bp::QESResult result, agent_->SignRelease(c, payload));
  static const std::vector<std::string> kNoChain;
  const std::vector<std::string>& chain =
      result.certificate && result.certificate->chain ? *result.certificate->chain : kNoChain;
  const std::string algorithm =
      result.algorithm.empty() ? std::string(domain::qes::kDefaultAlgorithm) : result.algorithm;
  KV_ASSIGN_OR_RETURN(const bool ok, CheckCardValue(payload, algorithm, chain, result.value));
  if (!ok) {
    return errs::Fail(errs::Errorf("%w: the value does not match the payload under the card's key",
                                   kErrCannotCheck));
  }
  // The holder is the one the certificate itself names, never the agent's
  // subject text; the releaser compares it with the card holder it asked.
  result.signer_name = ChainHolderName(chain);
  if (result.signer_name.empty()) return errs::Fail(kErrCertificateNoSigner);
  return result;
}

errs::Result<Adapters> Open(bool qes_disabled, std::string_view agent_url,
                            ossl::SecretBytes agent_token, bool card_reader_verified,
                            bool demonstration, clock::NowFunc now, std::string_view release_key,
                            std::shared_ptr<Registry> registry,
                            std::shared_ptr<const TrustStore> trust, std::shared_ptr<Doer> doer,
                            FaultFunc fault) {
  if (!now) {
    return errs::Fail(
        errs::Errorf("%w: the release seam needs a clock", kErrUnusableConfiguration));
  }
  Adapters out;
  KV_ASSIGN_OR_RETURN(out.signer, NewSigner(release_key));
  KV_ASSIGN_OR_RETURN(out.approver, NewAuthenticator(std::move(registry)));
  out.mode = ChooseMode(qes_disabled, agent_url, card_reader_verified, demonstration);
  const bool simulated = out.mode == Mode::kSimulated;
  const QESVerifierOptions options{.trust = trust, .simulated = simulated};
  KV_ASSIGN_OR_RETURN(auto qes_verifier, NewQESVerifier(out.signer, options));
  KV_ASSIGN_OR_RETURN(out.product_type_qes, NewProductTypeQESVerifier(out.signer, options));
  KV_ASSIGN_OR_RETURN(out.protocol_qes, NewProtocolQESCheck(out.signer, options));
  KV_ASSIGN_OR_RETURN(auth::Throttle throttle, auth::NewThrottle(auth::Kind::kPassword));
  out.throttle = std::move(throttle);
  // Both signers can name the card holder; the identifier is the signer's
  // own object and lives as long as the releaser holds it.
  std::shared_ptr<const bp::QESSigner> qualified;
  const bp::QESIdentifier* identifier = nullptr;
  if (out.mode == Mode::kSignatureAgent) {
    KV_ASSIGN_OR_RETURN(auto agent, NewAgent(agent_url, std::move(agent_token), std::move(doer)));
    auto checked = std::make_shared<const CheckedAgent>(std::move(agent));
    identifier = checked.get();
    qualified = std::move(checked);
  } else if (simulated) {
    KV_ASSIGN_OR_RETURN(out.simulator, NewSimulator(now, out.signer, std::move(fault)));
    identifier = out.simulator.get();
    qualified = out.simulator;
  }
  out.value_check = std::make_shared<const ValueCheck>(out.signer, simulated);
  out.trust = std::move(trust);
  out.verifiers = bp::Verifiers{.internal = out.signer, .qes = std::move(qes_verifier)};
  out.releaser = bp::NewReleaser(std::make_unique<const bp::FuncClock>(now), out.signer,
                                 std::move(qualified), identifier);
  return out;
}

}  // namespace kalvento::integrations::release
