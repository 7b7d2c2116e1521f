#pragma once

// Fulfilling orders from released runs exactly once: the ledger of
// fulfilment markers, the fulfilment of one order, the coverage request and
// the summary above the run list.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "internal/domain/batchproduction/planner.h"
#include "internal/domain/batchproduction/release.h"
#include "internal/domain/batchproduction/stores.h"
#include "internal/domain/orders/status.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"

namespace kalvento::domain::batchproduction {

inline constexpr std::size_t kMaxCoverageOrders = 20;
inline constexpr std::int64_t kMaxAllocations = 100;
inline constexpr std::int64_t kMaxPackagesPerRun = 100;
inline constexpr std::int64_t kMaxMarkers = 20000;
inline constexpr std::size_t kMaxOrderNumberLen = 128;

struct FulfilmentResult {
  bool already_applied = false;
  clock::Instant applied_at{};
  std::vector<Allocation> allocations{};
  friend bool operator==(const FulfilmentResult&, const FulfilmentResult&) = default;
};

struct SourceOrder {
  std::string number{};
  orders::Status status{};
  Customer customer{};
  std::vector<OrderItem> items{};
};

// The authoritative order reader; kErrOrderNotFound for an unknown order.
class OrderSource {
 public:
  virtual ~OrderSource() = default;
  virtual errs::Result<SourceOrder> Order(const ctx::Context& c, const tenant::ID& tenant,
                                          std::string_view number) = 0;
};

// The same over the local order-detail snapshot.
class PreviewOrderSource {
 public:
  virtual ~PreviewOrderSource() = default;
  virtual errs::Result<SourceOrder> Order(const ctx::Context& c, const tenant::ID& tenant,
                                          std::string_view number) = 0;
};

// Trimmed, 1 to 128 bytes, no control character, DEL or line and paragraph
// separator; otherwise batch.order_number_invalid.
errs::Result<FulfilmentKey> NewFulfilmentKey(std::string_view number);

class Ledger {
 public:
  Ledger(std::shared_ptr<const Clock> clock, std::shared_ptr<FulfilmentRepository> repo,
         Verifiers verifiers);

  // The booking of the order, if any.
  errs::Result<std::optional<FulfilmentResult>> Get(const ctx::Context& c, const tenant::ID& tenant,
                                                    std::string_view number) const;
  // Books the allocations once; a repeated booking returns the first.
  errs::Result<FulfilmentResult> Apply(const ctx::Context& c, const tenant::ID& tenant,
                                       std::string_view number,
                                       const std::vector<Allocation>& allocations) const;

 private:
  std::shared_ptr<const Clock> clock_;
  std::shared_ptr<FulfilmentRepository> repo_;
  Verifiers verifiers_{};
};

class Fulfilment {
 public:
  // Plans up to 20 orders of the local snapshot against the runs.
  errs::Result<std::vector<CoverageOrder>> Classify(const ctx::Context& c, const tenant::ID& tenant,
                                                    const std::vector<std::string>& numbers) const;
  // Books a delivered or completed order from the runs, once.
  errs::Result<FulfilmentResult> Fulfil(const ctx::Context& c, const tenant::ID& tenant,
                                        std::string_view number) const;

 private:
  friend errs::Result<std::unique_ptr<const Fulfilment>> NewFulfilment(
      std::shared_ptr<Shelf>, std::unique_ptr<const Ledger>, std::shared_ptr<PreviewOrderSource>,
      std::shared_ptr<OrderSource>, Verifiers, std::shared_ptr<const Clock>);
  Fulfilment() = default;

  std::shared_ptr<Shelf> shelf_;
  std::unique_ptr<const Ledger> ledger_;
  std::shared_ptr<PreviewOrderSource> preview_;
  std::shared_ptr<OrderSource> source_;
  Verifiers verifiers_{};
  std::shared_ptr<const Clock> clock_;
};

// Every part but the verifiers is required; each missing one is refused
// with its own text. The fulfilment owns the ledger it commits through.
errs::Result<std::unique_ptr<const Fulfilment>> NewFulfilment(
    std::shared_ptr<Shelf> shelf, std::unique_ptr<const Ledger> ledger,
    std::shared_ptr<PreviewOrderSource> preview, std::shared_ptr<OrderSource> source,
    Verifiers verifiers, std::shared_ptr<const Clock> clock);

struct Quota {
  std::int64_t limit = 0;
  std::int64_t produced = 0;
  std::int64_t remaining = 0;
  friend bool operator==(const Quota&, const Quota&) = default;
};

struct Summary {
  std::int64_t total = 0;
  std::int64_t open = 0;
  std::int64_t released = 0;
  std::int64_t stock = 0;
  std::int64_t expired = 0;
  std::int64_t sold = 0;
  production::Day day{};
  std::int64_t runs = 0;
  Quota quota{};
  friend bool operator==(const Summary&, const Summary&) = default;
};

Summary Summarise(const tenant::ID& tenant, const std::vector<Batch>& runs,
                  const Verifiers& verifiers, const production::Day& day, clock::Instant now);

}  // namespace kalvento::domain::batchproduction
