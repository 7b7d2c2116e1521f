#pragma once

// Releasing a product type: the canonical payload a pharmacist's signature
// covers, the content hash inside it, the internal release, attaching a
// qualified signature made elsewhere, and verifying a stored release.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "internal/domain/batchproduction/release.h"
#include "internal/domain/products/product_type.h"
#include "internal/kernel/tenant/tenant.h"
#include "internal/platform/clock/clock.h"
#include "internal/platform/errs/errs.h"

namespace kalvento::domain::products {

// The internal release signer: signs exactly the given bytes and names its
// algorithm; the installation's release signer fills it.
using Signer = batchproduction::InternalSigner;

// True when the signature value belongs to the payload, false when it does
// not; a failure means the verifier cannot decide.
class SignatureVerifier {
 public:
  virtual ~SignatureVerifier() = default;
  virtual errs::Result<bool> Verify(std::string_view payload, const Signature& signature) const = 0;
};

struct Verifiers {
  std::shared_ptr<const SignatureVerifier> internal{};
  std::shared_ptr<const SignatureVerifier> qes{};
  // Internal for kind 0, qes for kind 1, none otherwise.
  const SignatureVerifier* ForKind(SignatureKind kind) const;
};

// What the qualified signature flow hands over after the card signed.
struct QESResult {
  std::string value{};
  std::string algorithm{};
  std::string container{};
  std::optional<Certificate> certificate{};
};

struct ReleaseRequest {
  std::string pharmacist{};
};

inline constexpr std::string_view kIntegrityVerified = "verified";
inline constexpr std::string_view kIntegrityInvalid = "invalid";
inline constexpr std::string_view kIntegrityUnverifiable = "unverifiable";
inline constexpr std::string_view kIntegrityUnsigned = "unsigned";

struct Integrity {
  // kIntegrityVerified, kIntegrityInvalid, kIntegrityUnverifiable or
  // kIntegrityUnsigned.
  std::string status{};
  // A fault code explaining invalid and unverifiable; empty otherwise.
  std::string reason{};
  SignatureKind kind = SignatureKind::kInternal;
  std::string signed_by{};
  clock::Instant signed_at{};
  bool Usable() const { return status == kIntegrityVerified; }
  friend bool operator==(const Integrity&, const Integrity&) = default;
};

inline constexpr std::string_view kPayloadSchema = "kalvento.product-type-release";
// The version of every release made now; 1 lacks the profile.
inline constexpr std::int64_t kPayloadVersion = 2;
// The algorithm of a qualified signature that names none.
inline constexpr std::string_view kDefaultQESAlgorithm = "SHA256withRSA";

// The canonical release payload of the given version (1 or 2).
errs::Result<std::string> ReleasePayload(std::int64_t version, const tenant::ID& tenant,
                                         std::string_view signed_by, clock::Instant signed_at,
                                         const ProductType& pt);

// SHA-256 over the content's fields, each as its byte length in decimal, ":"
// and its bytes; 64 lower-case hexadecimal digits.
std::string ContentHash(const Content& content);

// The released copy signed by the internal signer.
errs::Result<ProductType> Release(const tenant::ID& tenant, std::string_view pharmacist,
                                  const Signer* signer, clock::Instant signed_at,
                                  const ProductType& pt);

// The released copy carrying a qualified signature over signed_payload,
// which must be the payload rebuilt for the same pharmacist and instant.
errs::Result<ProductType> AttachQES(const tenant::ID& tenant, std::string_view pharmacist,
                                    clock::Instant signed_at, const ProductType& pt,
                                    std::string_view signed_payload, const QESResult& result);

// Whether the stored release holds for the product type as it now stands;
// never fails.
Integrity VerifyRelease(const tenant::ID& tenant, const Verifiers& verifiers,
                        const ProductType& pt);

}  // namespace kalvento::domain::products
