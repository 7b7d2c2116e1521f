#include "internal/domain/products/service.h"

#include <algorithm>

#include "internal/domain/products/error.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/platform/textfold/textfold.h"

namespace kalvento::domain::products {
namespace {

errs::Error Internal(const Key& key, errs::Error cause) {
  return NewError(
      Fault{.code = std::string(kCodeInternal), .key = key.String(), .cause = std::move(cause)});
}

errs::Error KeyError(std::string_view code, const Key& key) {
  return NewError(Fault{.code = std::string(code), .key = key.String()});
}

errs::Error AlreadyReleased(const ProductType& pt) {
  return NewError(Fault{.code = std::string(kCodeAlreadyReleased),
                        .key = pt.key.String(),
                        .existing_doc_nr = pt.doc_nr_manufacture});
}

errs::Result<void> TenantValid(const tenant::ID& tenant, const Key& key, bool with_cause = true) {
  if (auto valid = tenant.Validate(); !valid) {
    return errs::Fail(NewError(Fault{.code = std::string(kCodeTenantUnknown),
                                     .key = key.String(),
                                     .cause = with_cause ? valid.error() : errs::Error()}));
  }
  return {};
}

}  // namespace

void SortByUpdatedDesc(std::vector<ProductType>& types) {
  std::stable_sort(types.begin(), types.end(), [](const ProductType& a, const ProductType& b) {
    if (a.updated_at != b.updated_at) return a.updated_at > b.updated_at;
    return a.key.String() < b.key.String();
  });
}

errs::Result<std::unique_ptr<const TypeService>> NewTypeService(
    std::shared_ptr<ProductTypeRepository> repo, std::shared_ptr<const Signer> signer,
    Verifiers verify, const date::time_zone* loc) {
  if (loc == nullptr) {
    return errs::Fail(
        errs::New("products: no pharmacy time zone; document numbers have no implicit UTC"));
  }
  if (!repo) return errs::Fail(errs::New("products: no repository to keep the product types in"));
  return std::unique_ptr<const TypeService>(
      new TypeService(std::move(repo), std::move(signer), std::move(verify), loc));
}

errs::Result<std::optional<ProductType>> TypeService::Load(const ctx::Context& c,
                                                           const tenant::ID& tenant,
                                                           const Key& key) const {
  KV_TRY(TenantValid(tenant, key));
  if (key.IsZero()) return errs::Fail(KeyError(kCodeKeyInvalid, key));
  auto got = repo_->Get(c, tenant, key);
  if (!got) return errs::Fail(Internal(key, got.error()));
  return std::move(*got);
}

errs::Result<std::vector<ProductType>> TypeService::List(const ctx::Context& c,
                                                         const tenant::ID& tenant) const {
  KV_TRY(TenantValid(tenant, Key()));
  auto listed = repo_->List(c, tenant);
  if (!listed) return errs::Fail(Internal(Key(), listed.error()));
  SortByUpdatedDesc(*listed);
  return std::move(*listed);
}

errs::Result<ProductType> TypeService::Get(const ctx::Context& c, const tenant::ID& tenant,
                                           const Key& key) const {
  KV_ASSIGN_OR_RETURN(std::optional<ProductType> pt, Load(c, tenant, key));
  if (!pt) return errs::Fail(KeyError(kCodeNotFound, key));
  return std::move(*pt);
}

errs::Result<void> TypeService::SaveChecked(const ctx::Context& c, const tenant::ID& tenant,
                                            const ProductType& pt) const {
  auto saved = repo_->Save(c, tenant, pt);
  if (!saved) {
    // The repository's own refusals (a stale save, a bad key) reach the
    // caller as they are.
    if (AsError(saved.error())) return errs::Fail(saved.error());
    return errs::Fail(Internal(pt.key, saved.error()));
  }
  return {};
}

errs::Result<ProductType> TypeService::Create(const ctx::Context& c, const tenant::ID& tenant,
                                              const CreateInput& input, clock::Instant now) const {
  KV_TRY(TenantValid(tenant, Key()));
  KV_ASSIGN_OR_RETURN(const Key key, CreationKey(input.product_key, input.product_name));
  // A released product type refuses a creation without force before the
  // creation queues behind the key's others.
  KV_ASSIGN_OR_RETURN(const std::optional<ProductType> read, Load(c, tenant, key));
  if (read && read->Released() && !input.force) return errs::Fail(AlreadyReleased(*read));
  // Decided again on the product type as the creation's transaction reads
  // it; the released predecessor stays as an archived copy.
  auto created = repo_->Create(
      c, tenant, key,
      [&](const std::optional<ProductType>& current,
          std::int64_t sequence) -> errs::Result<Creation> {
        const ProductType* existing = current ? &*current : nullptr;
        KV_ASSIGN_OR_RETURN(ProductType pt, NewProductType(input, now, loc_, sequence, existing));
        return Creation{.created = std::move(pt),
                        .archive_current = existing != nullptr && existing->Released()};
      });
  if (!created) {
    if (AsError(created.error())) return errs::Fail(created.error());
    return errs::Fail(Internal(key, created.error()));
  }
  return std::move(*created);
}

errs::Result<void> TypeService::Remove(const ctx::Context& c, const tenant::ID& tenant,
                                       const Key& key) const {
  KV_ASSIGN_OR_RETURN(const std::optional<ProductType> pt, Load(c, tenant, key));
  if (!pt) return errs::Fail(KeyError(kCodeNotFound, key));
  // Decided again on the product type as the deletion reads it: a release
  // that landed since the load above keeps it.
  auto deleted = repo_->Delete(c, tenant, key, [](const ProductType& stored) -> errs::Result<void> {
    if (stored.Released()) return errs::Fail(AlreadyReleased(stored));
    return {};
  });
  if (!deleted) {
    if (AsError(deleted.error())) return errs::Fail(deleted.error());
    return errs::Fail(Internal(key, deleted.error()));
  }
  return {};
}

errs::Result<ProductType> TypeService::Release(const ctx::Context& c, const tenant::ID& tenant,
                                               const Key& key, const ReleaseRequest& request,
                                               clock::Instant now) const {
  KV_ASSIGN_OR_RETURN(const std::optional<ProductType> pt, Load(c, tenant, key));
  if (!pt) return errs::Fail(KeyError(kCodeNotFound, key));
  KV_ASSIGN_OR_RETURN(ProductType released,
                      products::Release(tenant, request.pharmacist, signer_.get(), now, *pt));
  KV_TRY(SaveChecked(c, tenant, released));
  return released;
}

errs::Result<ProductType> TypeService::Release(const ctx::Context& c, const tenant::ID& tenant,
                                               const Key& key, const PasswordApproval& approval,
                                               clock::Instant now) const {
  if (approval.passwords == nullptr) return errs::Fail(apperr::New("internal.unavailable"));
  const auto refuse = [&](errs::Error refusal) {
    if (approval.attempt != nullptr) approval.attempt->Refused(refusal);
    return errs::Fail(std::move(refusal));
  };
  if (textfold::TrimSpace(approval.password).empty()) {
    apperr::ValidationError faults = apperr::NewValidation();
    faults.Add(*apperr::FieldByName("password"), "validation.required");
    return refuse(*faults.Err());
  }
  errs::Result<approvals::Approver> approver =
      approval.passwords->Confirm(c, approval.session, approval.password);
  if (!approver) return refuse(approver.error());
  if (textfold::TrimSpace(approver->name).empty()) {
    return refuse(apperr::New("auth.reauthentication_required"));
  }
  if (approval.attempt != nullptr) approval.attempt->Approved();
  return Release(c, tenant, key, ReleaseRequest{.pharmacist = approver->name}, now);
}

errs::Result<ProductType> TypeService::OpenForSigning(const ctx::Context& c,
                                                      const tenant::ID& tenant,
                                                      const Key& key) const {
  KV_ASSIGN_OR_RETURN(std::optional<ProductType> pt, Load(c, tenant, key));
  if (!pt) return errs::Fail(KeyError(kCodeNotFound, key));
  if (pt->Released() || pt->signature) return errs::Fail(AlreadyReleased(*pt));
  return std::move(*pt);
}

errs::Result<std::string> TypeService::SigningPayload(const ctx::Context& c,
                                                      const tenant::ID& tenant, const Key& key,
                                                      std::string_view pharmacist,
                                                      clock::Instant signed_at) const {
  KV_ASSIGN_OR_RETURN(const ProductType pt, OpenForSigning(c, tenant, key));
  return ReleasePayload(kPayloadVersion, tenant, pharmacist, signed_at, pt);
}

errs::Result<ProductType> TypeService::ReleaseQES(const ctx::Context& c, const tenant::ID& tenant,
                                                  const Key& key, const ReleaseRequest& request,
                                                  clock::Instant signed_at,
                                                  std::string_view signed_payload,
                                                  const QESResult& result) const {
  KV_ASSIGN_OR_RETURN(const ProductType pt, OpenForSigning(c, tenant, key));
  KV_ASSIGN_OR_RETURN(ProductType released,
                      AttachQES(tenant, request.pharmacist, signed_at, pt, signed_payload, result));
  KV_TRY(SaveChecked(c, tenant, released));
  return released;
}

errs::Result<std::optional<Reference>> TypeService::ReleasedReference(const ctx::Context& c,
                                                                      const tenant::ID& tenant,
                                                                      const Key& key) const {
  KV_ASSIGN_OR_RETURN(const std::optional<ProductType> pt, Load(c, tenant, key));
  if (!pt) return std::nullopt;
  std::optional<Reference> ref = products::ReleasedReference(*pt);
  if (!ref || !VerifyRelease(tenant, verify_, *pt).Usable()) return std::nullopt;
  return ref;
}

errs::Result<std::vector<ProductType>> TypeService::Superseded(const ctx::Context& c,
                                                               const tenant::ID& tenant,
                                                               const Key& key) const {
  KV_TRY(TenantValid(tenant, key, /*with_cause=*/false));
  if (key.IsZero()) return errs::Fail(KeyError(kCodeKeyInvalid, key));
  auto archived = repo_->Superseded(c, tenant, key);
  if (!archived) return errs::Fail(Internal(key, archived.error()));
  return std::move(*archived);
}

errs::Result<std::unique_ptr<const Gate>> NewGate(
    std::shared_ptr<const TypeService> types, std::unique_ptr<DocumentRequirement> requirement) {
  if (!types) return errs::Fail(errs::New("products: no document-set service behind the § 8 gate"));
  if (!requirement) {
    return errs::Fail(
        errs::New("products: the § 8 gate needs the settings that say whether it is required"));
  }
  return std::unique_ptr<const Gate>(new Gate(std::move(types), std::move(requirement)));
}

GateAnswer Gate::ProductType(const ctx::Context& c, const tenant::ID& tenant,
                             std::string_view product_key, std::string_view product_name) const {
  auto required = requirement_->RequireReleasedProductTypes(c, tenant);
  if (!required) return GateAnswer{.ref = std::nullopt, .required = true, .err = required.error()};
  const std::optional<Key> key = KeyOf(product_key, product_name);
  if (!key) return GateAnswer{.required = *required};
  auto ref = types_->ReleasedReference(c, tenant, *key);
  if (!ref) return GateAnswer{.ref = std::nullopt, .required = true, .err = ref.error()};
  if (!*ref) return GateAnswer{.required = *required};
  const Reference& r = **ref;
  return GateAnswer{
      .ref = batchproduction::ProductTypeRef{r.key, r.doc_nr_plausibility, r.doc_nr_manufacture,
                                             r.doc_nr_inspection, r.released_by, r.released_at},
      .required = *required};
}

}  // namespace kalvento::domain::products
