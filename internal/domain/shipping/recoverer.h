#pragma once

// Finishes purchases that stopped before their label was stored, without
// ever buying again: receipts are stored as labels (with their document
// loaded again where possible), bare claims are reported for a person to
// check, and a settled bare claim can be discarded.
//
// Holds no state of its own; thread-safe.

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal/domain/shipping/coordinator.h"
#include "internal/domain/shipping/model.h"
#include "internal/domain/shipping/ports.h"
#include "internal/kernel/tenant/tenant.h"
#include "internal/platform/clock/clock.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"

namespace kalvento::domain::shipping {

struct RecoveryReport {
  int pending = 0;
  int recovered = 0;
  int without_document = 0;
  int failed = 0;
  int unresolved = 0;
  std::vector<std::string> unresolved_orders{};
  friend bool operator==(const RecoveryReport&, const RecoveryReport&) = default;
};

// A label with the document recovery could give it, and the fault when it
// could not (the label is then unchanged).
struct DocumentRecovery {
  Label label{};
  errs::Error err;
};

// How long a claim may still belong to a purchase in its carrier round trip.
inline constexpr std::chrono::minutes kClaimSettleTime{10};
inline constexpr std::chrono::seconds kDefaultRecoveryFetchLimit{10};

class Recoverer {
 public:
  // The coordinator may be null (then no key state is cleared); a null
  // fetcher loads no document.
  Recoverer(std::shared_ptr<LabelFetcher> fetcher, std::shared_ptr<LabelRepository> labels,
            std::shared_ptr<RecoveryRepository> recovery, Coordinator* coordinator,
            std::chrono::nanoseconds fetch_limit = kDefaultRecoveryFetchLimit);

  DocumentRecovery RecoverDocument(const ctx::Context& ctx, const Label& label) const;
  errs::Result<RecoveryReport> RecoverPending(const ctx::Context& ctx,
                                              const tenant::ID& tenant) const;
  errs::Result<void> DiscardClaim(const ctx::Context& ctx, const tenant::ID& tenant,
                                  std::string_view order, clock::Instant now) const;

 private:
  std::shared_ptr<LabelFetcher> fetcher_;
  std::shared_ptr<LabelRepository> labels_;
  std::shared_ptr<RecoveryRepository> recovery_;
  Coordinator* coordinator_;
  std::chrono::nanoseconds fetch_limit_;
};

}  // namespace kalvento::domain::shipping
