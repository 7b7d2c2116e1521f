#pragma once

// The release seam, built once at start: the internal release signer, the
// source of qualified signatures the installation may use, the batch
// releaser with its verifiers, the checks of qualified values, the approver
// re-authentication and the throttle that guards it.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "internal/domain/batchproduction/release.h"
#include "internal/domain/qes/qes.h"
#include "internal/integrations/release/agent.h"
#include "internal/integrations/release/approver.h"
#include "internal/integrations/release/card_check.h"
#include "internal/integrations/release/qes_verifier.h"
#include "internal/integrations/release/signer.h"
#include "internal/integrations/release/simulator.h"
#include "internal/kernel/auth/throttle.h"
#include "internal/platform/clock/clock.h"
#include "internal/platform/errs/errs.h"

namespace kalvento::integrations::release {

enum class Mode : std::uint8_t { kUnset = 0, kOff = 1, kSignatureAgent = 2, kSimulated = 3 };
// "", "off", "signature-agent", "simulated".
std::string_view String(Mode mode);

// The mode: off when disabled; the signature agent with a verified reader
// and an agent address; the simulated card only on a demonstration; off
// otherwise.
Mode ChooseMode(bool qes_disabled, std::string_view agent_url, bool card_reader_verified,
                bool demonstration);

// The check of qualified values before the two-step flow files them:
// simulated values only in mode simulated, every other value against
// chain[0]'s key.
class ValueCheck final : public domain::qes::SignatureCheck {
 public:
  ValueCheck(std::shared_ptr<const Signer> signer, bool simulated)
      : signer_(std::move(signer)), simulated_(simulated) {}
  domain::qes::Simulation Classify(const domain::qes::Signature& signature) const override;
  errs::Result<void> Check(std::string_view payload,
                           const domain::qes::Signature& signature) const override;

 private:
  std::shared_ptr<const Signer> signer_;
  bool simulated_;
};

// The check the two-step flow's handshake uses: ValueCheck, and for a
// card's value also its certificate leading, at the signing moment, to one
// of the installation's card authorities, as the verifiers judge a filed
// release. Without authorities no card value is filed: a certificate the
// client brought along proves nothing about who holds it.
class TrustedValueCheck final : public domain::qes::SignatureCheck {
 public:
  TrustedValueCheck(std::shared_ptr<const Signer> signer, bool simulated,
                    std::shared_ptr<const TrustStore> trust)
      : values_(std::move(signer), simulated), trust_(std::move(trust)) {}
  domain::qes::Simulation Classify(const domain::qes::Signature& signature) const override {
    return values_.Classify(signature);
  }
  errs::Result<void> Check(std::string_view payload,
                           const domain::qes::Signature& signature) const override;

 private:
  ValueCheck values_;
  std::shared_ptr<const TrustStore> trust_;
};

// The agent's one-step signing, which files a value only after checking it
// against the payload with chain[0]'s key.
class CheckedAgent final : public domain::batchproduction::QESSigner,
                           public domain::batchproduction::QESIdentifier {
 public:
  explicit CheckedAgent(std::unique_ptr<const Agent> agent) : agent_(std::move(agent)) {}
  errs::Result<domain::batchproduction::QESResult> SignRelease(
      const ctx::Context& c, std::string_view payload) const override;
  errs::Result<std::string> SignerName(const ctx::Context& c) const override {
    return agent_->SignerName(c);
  }

 private:
  std::unique_ptr<const Agent> agent_;
};

struct Adapters {
  std::shared_ptr<const domain::batchproduction::Releaser> releaser{};
  domain::batchproduction::Verifiers verifiers{};
  std::shared_ptr<const Signer> signer{};
  std::shared_ptr<const Authenticator> approver{};
  std::optional<auth::Throttle> throttle{};
  std::shared_ptr<const Simulator> simulator{};
  Mode mode = Mode::kUnset;
  // For the two-step flow's handshake (qes::WithSignatureCheck).
  std::shared_ptr<const ValueCheck> value_check{};
  // The qualified product-type verifier under the same trust and mode.
  std::shared_ptr<const ProductTypeQESVerifier> product_type_qes{};
  // The weighing service's check before a protocol is filed as qualified,
  // under the same trust and mode.
  std::shared_ptr<const ProtocolQESCheck> protocol_qes{};
  // The card authorities the qualified values are judged against (none: no
  // card value verifies).
  std::shared_ptr<const TrustStore> trust{};
};

errs::Result<Adapters> Open(bool qes_disabled, std::string_view agent_url,
                            ossl::SecretBytes agent_token, bool card_reader_verified,
                            bool demonstration, clock::NowFunc now, std::string_view release_key,
                            std::shared_ptr<Registry> registry,
                            std::shared_ptr<const TrustStore> trust = nullptr,
                            std::shared_ptr<Doer> doer = nullptr, FaultFunc fault = nullptr);

}  // namespace kalvento::integrations::release
