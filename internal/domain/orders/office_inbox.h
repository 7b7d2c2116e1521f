#pragma once

// The office inbox as a station shows it: of the rows the workflow shows,
// the ones a request asks for, each with the room it goes to next, its
// intake approval and whether it may progress, and the counts of the whole
// inbox; what the answer says stays true until the first row's age in days
// or staleness changes.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "internal/domain/orders/office.h"
#include "internal/domain/orders/office_view.h"
#include "internal/domain/orders/order.h"
#include "internal/platform/clock/clock.h"

namespace kalvento::domain::orders {

// What a request asks of the inbox beyond the office filter.
struct OfficeInboxQuery {
  OfficeFilter filter;
  // A row older than this many days is stale.
  std::int64_t max_age_days = 14;
  bool only_ready = false;
  bool only_stale = false;
  bool only_pickup_ready = false;
  // Empty or "any", "waiting", "approved", "required".
  std::string approval;
  // Empty, "pickup" or "shipping": the room the rows go to next.
  std::string fulfillment;
};

// One row of the answer; row and approval point into the lists the answer
// was assembled from.
struct OfficeInboxEntry {
  const OfficeRow* row = nullptr;
  // The row's edition in the view.
  std::uint64_t edition = 0;
  const IntakeApproval* approval = nullptr;
  std::string room;
  // The pharmacy's label of the row's delivery value; empty without one.
  std::string delivery_label;
  bool can_progress_without_intake_approval = false;
  bool can_progress = false;
};

// Counts of every row the inbox shows, whatever the request kept.
struct OfficeInboxCounts {
  std::int64_t pickup_ready = 0;
  std::int64_t total = 0;
  std::int64_t approval_required = 0;
  std::int64_t ready = 0;
  std::int64_t stale = 0;
};

struct OfficeInboxAnswer {
  clock::Instant at{};
  std::vector<OfficeInboxEntry> orders;
  // The kept rows' order numbers, in the order of orders.
  std::vector<std::string> pickup_ready;
  std::vector<std::string> ready;
  std::vector<std::string> stale;
  OfficeInboxCounts summary;
  // The first instant at which a row's age in days or staleness changes.
  clock::Instant until = clock::Instant::max();
};

// The empty text, or at most 128 bytes that are not all white space and
// hold no C0 or C1 control character or DEL.
bool ValidDeliveryFilter(std::string_view text);
// The options of a pharmacy without its own: the rows' distinct valid
// delivery values, each its own label, sorted by value.
std::vector<DeliveryOption> RowDeliveryOptions(const std::vector<const OfficeRow*>& rows);

// The answer to the query at `at` over the view's rows. approvals holds one
// entry for each visible row of the view, or none at all (every row then
// needs none); folds, when given, one for each row.
OfficeInboxAnswer AssembleOfficeInbox(clock::Instant at, const OfficeInboxQuery& query,
                                      const std::vector<DeliveryOption>& options,
                                      const std::vector<OfficeRow>& rows,
                                      const OfficeInboxView& view,
                                      const std::vector<IntakeApproval>& approvals,
                                      const std::vector<FoldedOfficeRow>* folds);

}  // namespace kalvento::domain::orders
