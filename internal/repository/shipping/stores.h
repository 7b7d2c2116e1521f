#pragma once

// The shipping domain's data as documents of the tenant-scoped store, every
// collection sealed per tenant: "shipping-labels" (one label per order),
// "shipping-label-recovery" (one bare claim or receipt per order) and
// "shipping-operator-log" (the document "operators").
//
// Faults are the shipping fault: an invalid tenant internal.error without
// order, an empty order validation.malformed, any other store, encoding or
// decoding failure internal.error with the order and the cause. The stores
// never retry. They hold nothing but the store and serve any number of
// threads.

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "internal/domain/shipping/ports.h"
#include "internal/kernel/tenant/tenant.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"
#include "internal/store/store.h"

namespace kalvento::repository::shipping {

// The document operations of a store.
class DocumentsHandle {
 public:
  // Over given document operations, which must outlive the handle.
  explicit DocumentsHandle(store::Documents& docs);
  store::Documents& docs() const { return *docs_; }

 private:
  store::Documents* docs_;
};

class Labels final : public domain::shipping::LabelRepository {
 public:
  explicit Labels(DocumentsHandle docs) : docs_(std::move(docs)) {}

  errs::Result<void> Delete(const ctx::Context& ctx, const tenant::ID& tenant,
                            std::string_view order) override;
  // "store: not found" answers found false.
  errs::Result<domain::shipping::FoundLabel> Label(const ctx::Context& ctx,
                                                   const tenant::ID& tenant,
                                                   std::string_view order) override;
  // Pages of 200 in ascending store order.
  errs::Result<std::vector<domain::shipping::Label>> List(const ctx::Context& ctx,
                                                          const tenant::ID& tenant) override;
  errs::Result<void> Store(const ctx::Context& ctx, const tenant::ID& tenant,
                           const domain::shipping::Label& label) override;

 private:
  DocumentsHandle docs_;
};

class Recovery final : public domain::shipping::RecoveryRepository {
 public:
  explicit Recovery(DocumentsHandle docs) : docs_(std::move(docs)) {}

  // Create-only: losing the race is false, not a fault.
  errs::Result<bool> Claim(const ctx::Context& ctx, const tenant::ID& tenant,
                           std::string_view order, clock::Instant at) override;
  errs::Result<std::vector<domain::shipping::Label>> Pending(const ctx::Context& ctx,
                                                             const tenant::ID& tenant) override;
  errs::Result<void> Release(const ctx::Context& ctx, const tenant::ID& tenant,
                             std::string_view order) override;
  // Writes the label marked as a receipt.
  errs::Result<void> Retain(const ctx::Context& ctx, const tenant::ID& tenant,
                            const domain::shipping::Label& label) override;

 private:
  DocumentsHandle docs_;
};

// "Operators" of the operator log; the class is named apart from its operation.
class OperatorLogStore final : public domain::shipping::OperatorLogRepository {
 public:
  explicit OperatorLogStore(store::Store& st);

  errs::Result<domain::shipping::OperatorList> Operators(const ctx::Context& ctx,
                                                         const tenant::ID& tenant) override;
  errs::Result<void> Save(const ctx::Context& ctx, const tenant::ID& tenant,
                          const std::vector<domain::shipping::OperatorRow>& rows,
                          std::int64_t expected_version) override;

 private:
  store::Store& st_;
};

// The constructors under the names the composition root uses.
std::shared_ptr<Labels> NewLabels(store::Store& st);
std::shared_ptr<Recovery> NewRecovery(store::Store& st);
std::unique_ptr<OperatorLogStore> NewOperators(store::Store& st);
std::unique_ptr<Labels> NewLabelsOver(store::Documents& docs);
std::unique_ptr<Recovery> NewRecoveryOver(store::Documents& docs);

}  // namespace kalvento::repository::shipping
