#pragma once

// Releasing a run: the canonical payload that is signed, the three ways to
// a signed run (internal, optionally drawn; qualified in one step; qualified
// in two steps through the card flow) and the verification of a release.

#include <memory>
#include <optional>
#include <string>

#include "internal/domain/batchproduction/batch.h"
#include "internal/domain/signatures/drawing.h"
#include "internal/kernel/tenant/tenant.h"
#include "internal/platform/clock/clock.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"

namespace kalvento::domain::batchproduction {

class Clock {
 public:
  virtual ~Clock() = default;
  virtual clock::Instant Now() const = 0;
};

// A Clock over a function value.
class FuncClock final : public Clock {
 public:
  explicit FuncClock(clock::NowFunc now) : now_(std::move(now)) {}
  clock::Instant Now() const override { return now_(); }

 private:
  clock::NowFunc now_;
};

struct SignedValue {
  std::string value{};
  std::string algorithm{};
};

class InternalSigner {
 public:
  virtual ~InternalSigner() = default;
  virtual errs::Result<SignedValue> SignRelease(std::string_view payload) const = 0;
};

struct QESResult {
  std::string value{};
  std::string algorithm{};
  std::optional<Certificate> certificate{};
  SignatureContainer container = SignatureContainer::kNone;
  // The card holder's name as the signer reports it; may be empty.
  std::string signer_name{};
};

class QESSigner {
 public:
  virtual ~QESSigner() = default;
  virtual errs::Result<QESResult> SignRelease(const ctx::Context& c,
                                              std::string_view payload) const = 0;
};

// Offered besides QESSigner by signers that can name the card holder, and
// named beside the signer by whoever builds the releaser.
class QESIdentifier {
 public:
  virtual ~QESIdentifier() = default;
  virtual errs::Result<std::string> SignerName(const ctx::Context& c) const = 0;
};

class SignatureVerifier {
 public:
  virtual ~SignatureVerifier() = default;
  // A failure means the signature cannot be checked; false that it does not
  // match.
  virtual errs::Result<bool> Verify(std::string_view payload, const Signature& signature) const = 0;
};

struct Verifiers {
  std::shared_ptr<const SignatureVerifier> internal;
  std::shared_ptr<const SignatureVerifier> qes;
};

struct ReleaseRequest {
  std::string pharmacist{};
  std::optional<Account> account{};
  std::optional<signatures::Drawing> drawing{};
};

struct QESProof {
  clock::Instant signed_at{};
  std::string payload{};
  QESResult result{};
};

// The canonical release payload of the run with this signature.
errs::Result<std::string> ReleasePayload(const tenant::ID& tenant, const Batch& batch,
                                         const Signature& signature);

// Recomputes the payload and checks the signature; never fails.
Integrity VerifyRelease(const tenant::ID& tenant, const Verifiers& verifiers, const Batch& batch);

class Releaser {
 public:
  // The releaser owns its clock; a missing clock is a programming error;
  // the signers may be absent. identifier names the card holder, into the
  // object qes holds; without it no one-step qualified release is made.
  Releaser(std::unique_ptr<const Clock> clock, std::shared_ptr<const InternalSigner> internal,
           std::shared_ptr<const QESSigner> qes, const QESIdentifier* identifier = nullptr);

  // The run is changed only on success: signature set, status released,
  // update time the signing time.
  errs::Result<void> Release(const tenant::ID& tenant, Batch* batch,
                             const ReleaseRequest& request) const;
  errs::Result<void> ReleaseWithQES(const ctx::Context& c, const tenant::ID& tenant, Batch* batch,
                                    const ReleaseRequest& request) const;
  errs::Result<void> AttachQES(const tenant::ID& tenant, Batch* batch,
                               const ReleaseRequest& request, const QESProof& proof) const;

 private:
  std::unique_ptr<const Clock> clock_;
  std::shared_ptr<const InternalSigner> internal_;
  std::shared_ptr<const QESSigner> qes_;
  const QESIdentifier* const identifier_;
};

std::unique_ptr<const Releaser> NewReleaser(std::unique_ptr<const Clock> clock,
                                            std::shared_ptr<const InternalSigner> internal,
                                            std::shared_ptr<const QESSigner> qes,
                                            const QESIdentifier* identifier = nullptr);

}  // namespace kalvento::domain::batchproduction
