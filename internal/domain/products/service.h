#pragma once

// The use cases of product types (TypeService) over a repository that this
// component declares, and the gate through which batch production learns the
// released product type of a product and whether the settings demand one.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "internal/domain/approvals/approval.h"
#include "internal/domain/batchproduction/batch.h"
#include "internal/domain/products/product_type.h"
#include "internal/domain/products/release.h"
#include "internal/kernel/tenant/tenant.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"

namespace date {
class time_zone;
}

namespace kalvento::domain::products {

// What a creation stores: the new product type, and whether the key's
// current one is kept as an archived copy first.
struct Creation {
  ProductType created{};
  bool archive_current = false;
};
// Makes the creation from the key's current product type (none when there is
// none) and the document sequence it is to carry.
using CreationFunc = std::function<errs::Result<Creation>(const std::optional<ProductType>& current,
                                                          std::int64_t sequence)>;

class ProductTypeRepository {
 public:
  virtual ~ProductTypeRepository() = default;
  // Keeps a copy of a product type under its key and sequence.
  virtual errs::Result<void> Archive(const ctx::Context& c, const tenant::ID& tenant,
                                     const ProductType& pt) = 0;
  // Reads the key's current product type and deletes exactly the version
  // read, in one transaction, when removable accepts it as stored (its
  // refusal is returned unchanged); product_type.not_found when the key has
  // no current product type.
  virtual errs::Result<void> Delete(
      const ctx::Context& c, const tenant::ID& tenant, const Key& key,
      const std::function<errs::Result<void>(const ProductType& stored)>& removable) = 0;
  // Creates the key's next product type in one transaction, creations of one
  // key one after another: make is given the current product type as the
  // transaction reads it and the next document sequence, and what it makes
  // is stored under that sequence. A refusal of make is returned unchanged
  // and stores nothing: the sequence stays free for the next creation.
  virtual errs::Result<ProductType> Create(const ctx::Context& c, const tenant::ID& tenant,
                                           const Key& key, const CreationFunc& make) = 0;
  // Nothing when the key has no current product type.
  virtual errs::Result<std::optional<ProductType>> Get(const ctx::Context& c,
                                                       const tenant::ID& tenant,
                                                       const Key& key) = 0;
  // The current product types, archived copies excluded, in no set order.
  virtual errs::Result<std::vector<ProductType>> List(const ctx::Context& c,
                                                      const tenant::ID& tenant) = 0;
  // Above every sequence handed out for the key and its current one; never 0.
  virtual errs::Result<std::int64_t> NextDocumentSequence(const ctx::Context& c,
                                                          const tenant::ID& tenant,
                                                          const Key& key) = 0;
  // Refuses with product_type.released_since_read to overwrite a released,
  // unarchived product type, and with product_type.changed_since_read to
  // overwrite one of a higher sequence.
  virtual errs::Result<void> Save(const ctx::Context& c, const tenant::ID& tenant,
                                  const ProductType& pt) = 0;
  // The archived copies of the key, highest sequence first.
  virtual errs::Result<std::vector<ProductType>> Superseded(const ctx::Context& c,
                                                            const tenant::ID& tenant,
                                                            const Key& key) = 0;
};

// Whether the pharmacy's settings demand a released product type for batch
// runs.
class DocumentRequirement {
 public:
  virtual ~DocumentRequirement() = default;
  virtual errs::Result<bool> RequireReleasedProductTypes(const ctx::Context& c,
                                                         const tenant::ID& tenant) = 0;
};

// Stable by update instant, later first; equal instants by key ascending.
void SortByUpdatedDesc(std::vector<ProductType>& types);

// A release approved by the pharmacist's password, confirmed again; the try
// is one counted attempt of the approvals throttle.
struct PasswordApproval {
  const approvals::PasswordConfirmation* passwords = nullptr;
  auth::Session session{};
  std::string_view password{};
  approvals::ApprovalAttempt* attempt = nullptr;
};

class TypeService {
 public:
  // Every failure but the constructor's is a product-type fault.
  errs::Result<std::vector<ProductType>> List(const ctx::Context& c,
                                              const tenant::ID& tenant) const;
  errs::Result<ProductType> Get(const ctx::Context& c, const tenant::ID& tenant,
                                const Key& key) const;
  // Creates, or re-creates over the key's current product type (a released
  // one only with force; it is archived first).
  errs::Result<ProductType> Create(const ctx::Context& c, const tenant::ID& tenant,
                                   const CreateInput& input, clock::Instant now) const;
  errs::Result<void> Remove(const ctx::Context& c, const tenant::ID& tenant, const Key& key) const;
  errs::Result<ProductType> Release(const ctx::Context& c, const tenant::ID& tenant, const Key& key,
                                    const ReleaseRequest& request, clock::Instant now) const;
  // The release under the name the confirmed password gives. Every refusal
  // of the approval counts against the attempt by its fault: a blank
  // password (validation.failed on "password"), the confirmation's own, and
  // an approver without a name (auth.reauthentication_required); those are
  // answered as they are. Without a confirmation: internal.unavailable.
  errs::Result<ProductType> Release(const ctx::Context& c, const tenant::ID& tenant, const Key& key,
                                    const PasswordApproval& approval, clock::Instant now) const;
  // The payload a qualified signature must cover; the caller keeps the
  // pharmacist and the instant for ReleaseQES.
  errs::Result<std::string> SigningPayload(const ctx::Context& c, const tenant::ID& tenant,
                                           const Key& key, std::string_view pharmacist,
                                           clock::Instant signed_at) const;
  errs::Result<ProductType> ReleaseQES(const ctx::Context& c, const tenant::ID& tenant,
                                       const Key& key, const ReleaseRequest& request,
                                       clock::Instant signed_at, std::string_view signed_payload,
                                       const QESResult& result) const;
  // The reference of a product type whose release verifies; nothing
  // otherwise.
  errs::Result<std::optional<Reference>> ReleasedReference(const ctx::Context& c,
                                                           const tenant::ID& tenant,
                                                           const Key& key) const;
  errs::Result<std::vector<ProductType>> Superseded(const ctx::Context& c, const tenant::ID& tenant,
                                                    const Key& key) const;

 private:
  friend errs::Result<std::unique_ptr<const TypeService>> NewTypeService(
      std::shared_ptr<ProductTypeRepository> repo, std::shared_ptr<const Signer> signer,
      Verifiers verify, const date::time_zone* loc);
  TypeService(std::shared_ptr<ProductTypeRepository> repo, std::shared_ptr<const Signer> signer,
              Verifiers verify, const date::time_zone* loc)
      : repo_(std::move(repo)), signer_(std::move(signer)), verify_(std::move(verify)), loc_(loc) {}

  errs::Result<std::optional<ProductType>> Load(const ctx::Context& c, const tenant::ID& tenant,
                                                const Key& key) const;
  errs::Result<ProductType> OpenForSigning(const ctx::Context& c, const tenant::ID& tenant,
                                           const Key& key) const;
  errs::Result<void> SaveChecked(const ctx::Context& c, const tenant::ID& tenant,
                                 const ProductType& pt) const;

  std::shared_ptr<ProductTypeRepository> repo_;
  std::shared_ptr<const Signer> signer_;
  Verifiers verify_;
  const date::time_zone* loc_;
};

// The signer and the verifiers may be absent; the repository and the
// location are required.
errs::Result<std::unique_ptr<const TypeService>> NewTypeService(
    std::shared_ptr<ProductTypeRepository> repo, std::shared_ptr<const Signer> signer,
    Verifiers verify, const date::time_zone* loc);

// The gate's answer: a failure always comes with required set, so a caller
// that blocks on the flag also blocks on failures.
struct [[nodiscard]] GateAnswer {
  std::optional<batchproduction::ProductTypeRef> ref{};
  bool required = false;
  errs::Error err{};
};

class Gate {
 public:
  // Looks the reference up whether or not the settings require one.
  GateAnswer ProductType(const ctx::Context& c, const tenant::ID& tenant,
                         std::string_view product_key, std::string_view product_name) const;

 private:
  friend errs::Result<std::unique_ptr<const Gate>> NewGate(
      std::shared_ptr<const TypeService> types, std::unique_ptr<DocumentRequirement> requirement);
  Gate(std::shared_ptr<const TypeService> types, std::unique_ptr<DocumentRequirement> requirement)
      : types_(std::move(types)), requirement_(std::move(requirement)) {}

  std::shared_ptr<const TypeService> types_;
  std::unique_ptr<DocumentRequirement> requirement_;
};

// The gate owns the requirement it asks.
errs::Result<std::unique_ptr<const Gate>> NewGate(std::shared_ptr<const TypeService> types,
                                                  std::unique_ptr<DocumentRequirement> requirement);

}  // namespace kalvento::domain::products
