#include "internal/domain/orders/office_inbox.h"

#include <algorithm>
#include <map>
#include <set>

#include "internal/platform/textfold/textfold.h"
#include "internal/platform/utf8/utf8.h"

namespace kalvento::domain::orders {
namespace {

// Whether the workflow lets the row go on without its intake approval: a
// row with a write under way never does; one past the steps the workflow
// watches always does; the others when the policy asks no more evidence.
bool ProgressesWithoutApproval(const OfficeRow& row, const OfficeInboxRow& seen) {
  if (row.status_pending) return false;
  if (row.status != kStatusNew && row.status != kStatusConfirmed &&
      row.status != kStatusInProcess && !row.status.IsOnHold()) {
    return true;
  }
  return seen.fulfilment_free;
}

bool KeptByApproval(std::string_view filter, const IntakeApproval& approval, bool pending) {
  if (filter == "required") return pending;
  if (filter == "approved") return approval.approved;
  if (filter == "waiting") return !approval.required && !approval.approved;
  return true;
}

}  // namespace

bool ValidDeliveryFilter(std::string_view text) {
  constexpr std::size_t kMaxDeliveryFilterBytes = 128;
  if (text.empty()) return true;
  if (text.size() > kMaxDeliveryFilterBytes || textfold::TrimSpace(text).empty()) return false;
  // Only the first 256 code points are checked; an invalid byte reads as
  // U+FFFD and passes.
  for (std::size_t i = 0; i < text.size();) {
    const utf8::Rune r = utf8::DecodeRune(text.substr(i));
    if (r.value < 0x20 || (r.value >= 0x7f && r.value <= 0x9f)) return false;
    i += r.size;
  }
  return true;
}

std::vector<DeliveryOption> RowDeliveryOptions(const std::vector<const OfficeRow*>& rows) {
  std::set<std::string> values;
  for (const OfficeRow* row : rows) {
    const std::string& value = row->SourceDeliveryValue();
    if (!value.empty() && ValidDeliveryFilter(value)) values.insert(value);
  }
  std::vector<DeliveryOption> out;
  out.reserve(values.size());
  for (const std::string& value : values) out.push_back({.value = value, .label = value});
  return out;
}

OfficeInboxAnswer AssembleOfficeInbox(clock::Instant at, const OfficeInboxQuery& query,
                                      const std::vector<DeliveryOption>& options,
                                      const std::vector<OfficeRow>& rows,
                                      const OfficeInboxView& view,
                                      const std::vector<IntakeApproval>& approvals,
                                      const std::vector<FoldedOfficeRow>* folds) {
  static const IntakeApproval kNone;
  const OfficeMatcher match(query.filter);
  std::map<std::string_view, std::string_view> labels;
  for (const DeliveryOption& option : options) labels.insert_or_assign(option.value, option.label);

  OfficeInboxAnswer answer;
  answer.at = at;
  const std::vector<std::size_t>& inbox = view.visible;
  answer.summary.total = static_cast<std::int64_t>(inbox.size());
  // A large pharmacy's inbox holds thousands of rows: growing the list as it
  // fills would move every entry made so far again and again.
  answer.orders.reserve(inbox.size());
  // Every row counts in the summary; only the rows the query keeps are
  // entered (a search keeps a few of thousands).
  for (std::size_t i = 0; i < inbox.size(); ++i) {
    const OfficeRow& row = rows[inbox[i]];
    const OfficeInboxRow& seen = view.by_row[inbox[i]];
    answer.until = std::min(answer.until, row.AgeUnchangedUntil(at));
    const IntakeApproval& approval = approvals.empty() ? kNone : approvals[i];
    const bool pending = approval.required && !approval.approved;
    const bool ready = seen.filling_ready && !pending;
    const bool pickup_ready = seen.room == "pickup" && row.status == kStatusPickupReady;
    const bool stale = row.IsStale(at, query.max_age_days);

    if (pickup_ready) ++answer.summary.pickup_ready;
    if (pending) ++answer.summary.approval_required;
    if (ready) ++answer.summary.ready;
    if (stale) ++answer.summary.stale;

    const bool keep =
        KeptByApproval(query.approval, approval, pending) && (!query.only_ready || ready) &&
        (!query.only_stale || stale) && (!query.only_pickup_ready || pickup_ready) &&
        (query.fulfillment.empty() || query.fulfillment == seen.room) &&
        (folds != nullptr ? match.Keep(at, row, (*folds)[inbox[i]]) : match.Keep(at, row));
    if (!keep) continue;

    OfficeInboxEntry entry;
    entry.row = &row;
    entry.edition = seen.edition;
    entry.approval = &approval;
    entry.room = seen.room;
    if (const auto it = labels.find(row.SourceDeliveryValue()); it != labels.end()) {
      entry.delivery_label = std::string(it->second);
    }
    entry.can_progress_without_intake_approval = ProgressesWithoutApproval(row, seen);
    entry.can_progress = entry.can_progress_without_intake_approval && !pending;
    const std::string number = row.number.String();
    if (pickup_ready) answer.pickup_ready.push_back(number);
    if (stale) answer.stale.push_back(number);
    if (ready) answer.ready.push_back(number);
    answer.orders.push_back(std::move(entry));
  }
  return answer;
}

}  // namespace kalvento::domain::orders
