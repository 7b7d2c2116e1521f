#pragma once

// What the shipping domain requires of its neighbours: the stores of labels,
// of purchases in progress and of the operator list, the carrier connection
// and the loader of label documents.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "internal/domain/shipping/model.h"
#include "internal/kernel/tenant/tenant.h"
#include "internal/platform/clock/clock.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"

namespace kalvento::domain::shipping {

// A stored label and whether there was one.
struct FoundLabel {
  Label label{};
  bool found = false;
};

class LabelRepository {
 public:
  virtual ~LabelRepository() = default;
  // A missing label is no fault.
  virtual errs::Result<void> Delete(const ctx::Context& ctx, const tenant::ID& tenant,
                                    std::string_view order) = 0;
  // The stored label of the order.
  virtual errs::Result<FoundLabel> Label(const ctx::Context& ctx, const tenant::ID& tenant,
                                         std::string_view order) = 0;
  virtual errs::Result<std::vector<shipping::Label>> List(const ctx::Context& ctx,
                                                          const tenant::ID& tenant) = 0;
  // Writes the label under its order, replacing an earlier one.
  virtual errs::Result<void> Store(const ctx::Context& ctx, const tenant::ID& tenant,
                                   const shipping::Label& label) = 0;
};

class RecoveryRepository {
 public:
  virtual ~RecoveryRepository() = default;
  // Creates the order's bare claim dated at; false without fault when an
  // entry exists.
  virtual errs::Result<bool> Claim(const ctx::Context& ctx, const tenant::ID& tenant,
                                   std::string_view order, clock::Instant at) = 0;
  // Every claim and receipt of the tenant.
  virtual errs::Result<std::vector<Label>> Pending(const ctx::Context& ctx,
                                                   const tenant::ID& tenant) = 0;
  // A missing entry is no fault.
  virtual errs::Result<void> Release(const ctx::Context& ctx, const tenant::ID& tenant,
                                     std::string_view order) = 0;
  // Writes the label as the order's receipt, replacing the claim.
  virtual errs::Result<void> Retain(const ctx::Context& ctx, const tenant::ID& tenant,
                                    const Label& label) = 0;
};

// One carrier connection. An answer without error means postage may have
// been spent.
class CarrierClient {
 public:
  virtual ~CarrierClient() = default;
  virtual errs::Result<Label> CreateLabel(const ctx::Context& ctx, const tenant::ID& tenant,
                                          const CarrierRequest& request) = 0;
};

// Loads a label document from its address within the context's deadline.
class LabelFetcher {
 public:
  virtual ~LabelFetcher() = default;
  virtual errs::Result<std::string> FetchLabel(const ctx::Context& ctx, std::string_view url) = 0;
};

// One row of the operator list.
struct OperatorRow {
  std::string name{};
  std::int64_t shipments = 0;
  clock::Instant last_at{};
  friend bool operator==(const OperatorRow&, const OperatorRow&) = default;
};

// The operator list as read, with the version a save must expect (0 when
// there is no list yet).
struct OperatorList {
  std::vector<OperatorRow> rows;
  std::int64_t version = 0;
};

// The save of an operator list met a list written meanwhile.
inline const errs::Error kErrOperatorsChanged =
    errs::New("shipping: the operator list changed meanwhile");

class OperatorLogRepository {
 public:
  virtual ~OperatorLogRepository() = default;
  // No list yet is an empty list of version 0.
  virtual errs::Result<OperatorList> Operators(const ctx::Context& ctx,
                                               const tenant::ID& tenant) = 0;
  // Replaces the whole list when the stored version is still expected (0:
  // only when none exists); otherwise a fault that wraps
  // kErrOperatorsChanged.
  virtual errs::Result<void> Save(const ctx::Context& ctx, const tenant::ID& tenant,
                                  const std::vector<OperatorRow>& rows,
                                  std::int64_t expected_version) = 0;
};

}  // namespace kalvento::domain::shipping
