#pragma once

// The installation's release signer: every internal signature (batch runs,
// product types, weighing protocols, handshake tickets, order-intake
// approvals) is an HMAC-SHA256 under the release key over a domain tag, one
// zero byte and the payload, written as 64 lower-case hexadecimal
// characters and compared in constant time.

#include <memory>
#include <string>
#include <string_view>

#include "internal/domain/batchproduction/release.h"
#include "internal/domain/orders/intake_approvals.h"
#include "internal/domain/qes/qes.h"
#include "internal/domain/weighing/release.h"
#include "internal/platform/errs/errs.h"

namespace kalvento::integrations::release {

// The domain tags. Stored signatures depend on them: they never change.
inline constexpr std::string_view kInternalReleaseTag = "kalvento.release.internal.v1";
inline constexpr std::string_view kProtocolTag = "kalvento.release.protocol.v1";
inline constexpr std::string_view kSimulatedCardTag = "kalvento.release.simulatedcard.v1";
inline constexpr std::string_view kSimulatedPasswordTag = "kalvento.release.simulated-password.v1";
inline constexpr std::string_view kTicketTag = "kalvento.qes.ticket.v1";

inline constexpr std::size_t kMinKeyLen = 32;
inline constexpr std::string_view kAlgorithm = "HMAC-SHA256";

class Signer final : public domain::batchproduction::InternalSigner,
                     public domain::batchproduction::SignatureVerifier,
                     public domain::weighing::ReleaseSigner,
                     public domain::weighing::ReleasePayloads,
                     public domain::qes::TicketSigner,
                     public domain::orders::IntakeSigner {
 public:
  ~Signer() override;
  Signer(const Signer&) = delete;
  Signer& operator=(const Signer&) = delete;

  // The MAC under the internal release tag and "HMAC-SHA256".
  errs::Result<domain::batchproduction::SignedValue> SignRelease(
      std::string_view payload) const override;
  // Internal and drawn batch signatures only; a mismatch is false, not a
  // failure.
  errs::Result<bool> Verify(std::string_view payload,
                            const domain::batchproduction::Signature& signature) const override;
  errs::Result<std::string> SignTicket(std::string_view message) const override;
  // An empty presented value never matches.
  errs::Result<bool> VerifyTicket(std::string_view message,
                                  std::string_view presented) const override;

  // Weighing protocols. The payload is the drawn form for facts with a
  // drawing and a valid account, the protocol form for facts with neither;
  // anything else is kErrNothingToSign.
  errs::Result<std::string> ProtocolPayload(
      const domain::weighing::ReleaseFacts& facts) const override;
  // An internal release, or a drawn one for facts with a canonical drawing.
  errs::Result<domain::weighing::Release> SignProtocol(
      const domain::weighing::ReleaseFacts& facts) const override;
  // Internal and drawn releases only; a mismatch is false, not a failure.
  errs::Result<bool> VerifyProtocol(const domain::weighing::ReleaseFacts& facts,
                                    const domain::weighing::Release& release) const;

  // Order-intake approvals: the MAC under the internal release tag.
  std::string SignIntake(std::string_view payload) const override {
    return Mac(kInternalReleaseTag, payload);
  }
  bool IntakeMatches(std::string_view payload, std::string_view presented) const override {
    return Matches(kInternalReleaseTag, payload, presented);
  }
  std::string_view IntakeAlgorithm() const override { return kAlgorithm; }

  // The one MAC primitive.
  std::string Mac(std::string_view tag, std::string_view payload) const;
  // Whether presented equals the MAC, in constant time.
  bool Matches(std::string_view tag, std::string_view payload, std::string_view presented) const;

 private:
  friend errs::Result<std::shared_ptr<const Signer>> NewSigner(std::string_view key);
  explicit Signer(std::string key) : key_(std::move(key)) {}
  std::string key_;
};

// A key shorter than 32 bytes is refused; the key is copied.
errs::Result<std::shared_ptr<const Signer>> NewSigner(std::string_view key);

}  // namespace kalvento::integrations::release
