#pragma once

// The persisted order range history of a pharmacy: a copy of every order row
// read by creation time, with the spans read and when, so that the shop-order
// analytics are answered from stored rows and only what is missing is read
// from the platform. Rows whose lines are incomplete are completed a batch at
// a time, and a changed history is handed to the analytics until they
// acknowledge it.
//
// Only the fields the analytics need are kept: customer, address, billing
// and shipment data never enter the history.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/domain/analytics/ports.h"
#include "internal/integrations/shop/adapters_analytics.h"
#include "internal/integrations/shop/order.h"
#include "internal/integrations/shop/sources.h"
#include "internal/kernel/tenant/tenant.h"
#include "internal/platform/clock/clock.h"
#include "internal/platform/contextlock/contextlock.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/sync/sync.h"

namespace date {
class time_zone;
}

namespace kalvento::integrations::shop {

// At most this many rows are completed per batch.
inline constexpr std::size_t kHistoryBatchRows = 40;
// The earliest next batch after one has started.
inline constexpr std::chrono::minutes kHistoryBatchSpacing{2};
// How long a span read today covers today itself.
inline constexpr std::chrono::seconds kHistoryTodayWindow{90};

// One span of creation time read: [start, end), read at read_at.
struct HistoryWindow {
  clock::Instant start{};
  clock::Instant end{};
  clock::Instant read_at{};
  friend bool operator==(const HistoryWindow&, const HistoryWindow&) = default;
};

// The persisted history of one pharmacy.
struct HistorySnapshot {
  // The span and time of the last range read.
  clock::Instant start{};
  clock::Instant end{};
  clock::Instant read_at{};
  // Earliest start of the next completion batch; zero at first.
  clock::Instant next_batch{};
  // Every row kept, in history form.
  std::vector<Order> rows{};
  // By order number: the row's lines are complete.
  std::map<std::string, bool> complete{};
  // By order number: when the row's details were last attempted.
  std::map<std::string, clock::Instant> attempted{};
  // One per saved range read and per row whose lines a batch changed.
  std::uint64_t revision = 0;
  // The revision the analytics last acknowledged.
  std::uint64_t published = 0;
  std::vector<HistoryWindow> windows{};
  friend bool operator==(const HistorySnapshot&, const HistorySnapshot&) = default;
};

// The stored form: a JSON object whose members are named as the fields
// ("Start", "End", "ReadAt", "NextBatch", "Rows", "Complete", "Attempted",
// "Revision", "Published", "Windows"), instants in RFC 3339 with the
// fraction, the two maps as objects keyed by order number and the rows in
// the stored form of an order. Revisions are written and read as exact
// unsigned integers.
errs::Result<std::string> EncodeHistory(const HistorySnapshot& snapshot);
// Reads the stored form, also the older ones without "Windows",
// "Attempted" or "NextBatch". A damaged text fails with
// "shop: the stored order history is damaged: ..." and its cause.
errs::Result<HistorySnapshot> DecodeHistory(std::string_view text);

// Where the history of a pharmacy is kept.
class HistoryStore {
 public:
  virtual ~HistoryStore() = default;
  // None without error when nothing is stored (a cold store included).
  virtual errs::Result<std::optional<HistorySnapshot>> LoadHistory(const ctx::Context& c,
                                                                   const tenant::ID& pharmacy) = 0;
  // Replaces the stored snapshot whole.
  virtual errs::Result<void> SaveHistory(const ctx::Context& c, const tenant::ID& pharmacy,
                                         const HistorySnapshot& snapshot) = 0;
};

// An authoritative read of one order from the platform.
using HistoryDetailFunc = std::function<errs::Result<Order>(const ctx::Context&, const tenant::ID&,
                                                            std::string_view number)>;
// Adds prices to an order's lines.
using HistorySupplementFunc =
    std::function<errs::Result<Order>(const ctx::Context&, const tenant::ID&, const Order&)>;

struct HistoryOptions {
  std::shared_ptr<RangeSource> source{};
  std::shared_ptr<HistoryStore> store{};
  clock::NowFunc now{};
  HistoryDetailFunc detail{};          // optional
  HistorySupplementFunc supplement{};  // optional
  // The pharmacy's zone; required, days are never cut in an assumed zone.
  const date::time_zone* location = nullptr;
  // The pharmacy's locally held details; optional.
  std::shared_ptr<LocalOrderDetails> local{};
  // The orders as the pharmacy's last orders refresh saw them; optional.
  // A stored row follows the status and payment shown there, so that a
  // day read once does not keep an order's old status for good.
  std::shared_ptr<OrderSnapshotSource> current{};
};

// The completeness rules of a row's lines. Named: at least one line and
// every name non-blank. Quantified: at least one line and every amount known
// and above 0. Complete: both, and every price per gram known and not
// negative.
bool HistoryNamed(const std::vector<Line>& lines);
bool HistoryQuantified(const std::vector<Line>& lines);
bool HistoryComplete(const std::vector<Line>& lines);

// Equal numbers, and equal ids and creation instants where both sides have
// one.
bool SameHistoryOrder(const Order& a, const Order& b);

// The history form of an order: identity, creation, status, payment,
// delivery type, carrier fields and lines; everything else empty.
Order HistoryOrder(const Order& order);

// The snapshot's windows; the older single-window form counts as one window.
std::vector<HistoryWindow> HistoryWindows(const HistorySnapshot& snapshot);

// The span of [from, to) that the snapshot's windows do not cover at now,
// from the first gap's start to the last gap's end; none when covered. A
// window read 90 s ago or longer covers nothing from the midnight (in zone)
// that began the day of its read.
std::optional<HistoryWindow> MissingRange(clock::Instant from, clock::Instant to,
                                          const HistorySnapshot& snapshot, clock::Instant now,
                                          const date::time_zone* zone);

// Copies of the rows created in [from, to), in row order; rows without a
// creation instant never.
std::vector<Order> HistoryRows(const std::vector<Order>& rows, clock::Instant from,
                               clock::Instant to);

// The current orders by number; a number shown more than once (in two
// status lists at a time) is left out, as its status is not known.
std::map<std::string, Order> CurrentByNumber(const std::vector<Order>& current);
// The stored rows take the status and payment of the same order among the
// current ones; answers how many rows changed.
std::size_t FollowCurrent(std::vector<Order>& rows, const std::map<std::string, Order>& current);

class RangeHistory;
// "shop: the range history needs ..." when the source, the store, the clock
// or the zone is missing.
errs::Result<std::unique_ptr<RangeHistory>> NewRangeHistory(HistoryOptions options);

// Range reads, completion batches and acknowledgements run one at a time
// through the crawl slot; answers from a covering stored snapshot and the
// progress report do not wait for it. Safe for any number of tasks.
class RangeHistory final : public RangeSource,
                           public RangeContinuation,
                           public RangeAcknowledgement {
 public:
  // The history-form rows created in [from, to): from the stored rows when
  // their windows cover the span, else after one source read of the missing
  // span, merged and saved. Nothing is read for from ≥ to.
  errs::Result<std::vector<Order>> OrdersInRange(const ctx::Context& c, const tenant::ID& pharmacy,
                                                 clock::Instant from, clock::Instant to) override;
  // One completion batch of at most kHistoryBatchRows rows, then every row
  // when the history changed since the analytics last acknowledged it. The
  // rows are valid whatever the error.
  RangeRows ContinueRange(const ctx::Context& c, const tenant::ID& pharmacy) override;
  // Marks the handed-out revision as taken when nothing changed since.
  errs::Result<void> AcknowledgeRange(const ctx::Context& c, const tenant::ID& pharmacy) override;
  // None while there is no history or it has no rows.
  errs::Result<std::optional<domain::analytics::HistoryProgress>> HistoryProgress(
      const ctx::Context& c, const tenant::ID& pharmacy);

 private:
  friend errs::Result<std::unique_ptr<RangeHistory>> NewRangeHistory(HistoryOptions options);
  explicit RangeHistory(HistoryOptions options) : opts_(std::move(options)), store_(opts_.store) {}

  // Rows marked complete whose lines are not are marked incomplete.
  errs::Result<std::optional<HistorySnapshot>> Load(const ctx::Context& c,
                                                    const tenant::ID& pharmacy);
  errs::Result<void> Save(const ctx::Context& c, const tenant::ID& pharmacy,
                          const HistorySnapshot& snapshot);
  errs::Result<Order> ReadDetail(const ctx::Context& c, const tenant::ID& pharmacy,
                                 const Order& row);
  std::vector<Order> Unpublished(const tenant::ID& pharmacy, const HistorySnapshot& snapshot)
      KV_REQUIRES(work_);
  RangeRows Batch(const ctx::Context& c, const tenant::ID& pharmacy) KV_REQUIRES(work_);
  errs::Result<std::vector<Order>> Crawl(const ctx::Context& c, const tenant::ID& pharmacy,
                                         clock::Instant from, clock::Instant to,
                                         const std::map<std::string, Order>& current)
      KV_REQUIRES(work_);
  // The current orders by number; none without a source of them, while it
  // is cold or when it cannot be read (the stored rows then stand).
  std::map<std::string, Order> Current(const ctx::Context& c, const tenant::ID& pharmacy);

  const HistoryOptions opts_;
  // One load or save of the stored history at a time.
  sync::Mutex store_mu_;
  const std::shared_ptr<HistoryStore> store_ KV_GUARDED_BY(store_mu_);
  // The crawl slot.
  contextlock::Mutex work_;
  // By pharmacy: the revision the last ContinueRange handed out; memory only.
  std::map<std::string, std::uint64_t> reported_ KV_GUARDED_BY(work_);
};

}  // namespace kalvento::integrations::shop
