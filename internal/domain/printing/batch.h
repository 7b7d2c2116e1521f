#pragma once

// Batch runs: the same document kinds for up to twenty orders at one
// station, reported per order and document, and the process's board of the
// runs in progress.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "internal/domain/printing/error.h"
#include "internal/domain/printing/vocabulary.h"
#include "internal/domain/stations/print_profile.h"
#include "internal/kernel/tenant/tenant.h"
#include "internal/platform/sync/sync.h"

namespace kalvento::domain::printing {

inline constexpr std::int64_t kMaxBatchOrders = 20;
inline constexpr std::int64_t kMaxBatchDocuments = 5;
inline constexpr std::size_t kMaxRunIDBytes = 64;
inline constexpr std::size_t kMaxTrackedRuns = 128;

struct BatchDocument {
  doctype::Type doc{};
  // 0: the default.
  std::int64_t copies = 0;

  friend bool operator==(const BatchDocument&, const BatchDocument&) = default;
};

struct BatchRequest {
  std::uint8_t shipping_service = 0;
  // In the order to print.
  std::vector<std::string> orders{};
  stations::Channel channel = stations::Channel::kUnknown;
  std::vector<BatchDocument> documents{};
  stations::StationID station{};
  // The caller's name of the run for progress polling; may be empty.
  std::string run_id{};
};

// One order's planned jobs, one per batch document, in document order.
struct OrderJobs {
  std::string order{};
  std::vector<Plan> jobs{};

  friend bool operator==(const OrderJobs&, const OrderJobs&) = default;
};

struct DocumentOutcome {
  // What refused admission, the label date or the rendering; never part of
  // the JSON form.
  errs::Error failure{};
  // The refusal a device failure carried, with its details.
  std::optional<printing::Error> fault{};
  doctype::Type doc{};
  std::int64_t copies = 0;
  bool ok = false;
  bool printed = false;
  // A simulator took it: nothing reached paper.
  bool simulated = false;
  // The refusal code when not ok.
  std::string code{};
};

struct OrderOutcome {
  std::string order{};
  // An order-level refusal; empty when the order was worked.
  std::string code{};
  std::vector<DocumentOutcome> documents{};
};

struct BatchSummary {
  std::int64_t total = 0;
  std::int64_t completed = 0;
  std::int64_t partial = 0;
  std::int64_t failed = 0;
  std::int64_t pending = 0;

  friend bool operator==(const BatchSummary&, const BatchSummary&) = default;
};

struct BatchRun {
  BatchSummary summary{};
  std::vector<OrderOutcome> orders{};
  bool simulated = false;
};

struct RunProgress {
  std::int64_t total = 0;
  std::int64_t done = 0;
  // The order being printed.
  std::string current{};

  friend bool operator==(const RunProgress&, const RunProgress&) = default;
};

// The runs in progress of this process, at most kMaxTrackedRuns. Each
// operation holds the mutex for one map operation only.
class RunBoard {
 public:
  RunBoard() = default;
  RunBoard(const RunBoard&) = delete;
  RunBoard& operator=(const RunBoard&) = delete;

  // Tracks the run and returns what ends the tracking. An empty or over-long
  // run id, an invalid tenant or a full board track nothing, and the
  // returned function does nothing.
  std::function<void()> Begin(const tenant::ID& tenant, const std::string& run_id,
                              std::int64_t total);
  // Ignored for a run that is not tracked.
  void Advance(const tenant::ID& tenant, const std::string& run_id, std::int64_t done,
               const std::string& current);
  // The run's progress and whether it is tracked.
  std::pair<RunProgress, bool> Progress(const tenant::ID& tenant, const std::string& run_id);

 private:
  using Key = std::pair<std::string, std::string>;
  sync::Mutex mu_;
  std::map<Key, RunProgress> runs_ KV_GUARDED_BY(mu_);
};

std::unique_ptr<RunBoard> NewRunBoard();

// The orders (repeats dropped, first place kept) and kinds of the request
// planned against the profile; the first refusal refuses the whole run.
errs::Result<std::vector<OrderJobs>> PlanBatch(
    const stations::PrintConfig& default_config,
    const std::map<stations::Document, stations::PrintConfig>& documents,
    const BatchRequest& request);

// Per order: pending when nothing failed, something is pending and the
// order has no code; failed when no document is ok; completed when nothing
// failed; partial otherwise.
BatchSummary SummariseBatch(const std::vector<OrderOutcome>& orders);

// The patient label, the barcode and the QR code.
bool Reprintable(doctype::Type doc);

}  // namespace kalvento::domain::printing
