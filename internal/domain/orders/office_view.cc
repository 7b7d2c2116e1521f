/*
 * Judges office rows under a workflow policy and gathers the results into an inbox view, then
 * lists the intake approvals of the visible rows. MakeOfficeInboxView either takes a row's entry
 * from an earlier view or has OfficeInboxRowOf work it out. Its editions come from a counter
 * shared by the whole process and let ViewApprovals spot an unchanged row without comparing it.
 * ViewApprovals needs the very rows the view was made from, because the view refers to them by
 * index.
 */
#include "internal/domain/orders/office_view.h"

#include <atomic>
#include <utility>

#include "internal/domain/orders/office_rows.h"
#include "internal/domain/orders/order_workflow.h"
#include "internal/platform/textfold/textfold.h"

namespace kalvento::domain::orders {

workflow::Facts OfficeFacts(const OfficeRow& row) {
  workflow::Facts facts = WorkflowFactsOf(row);
  if (facts.delivery_type.empty()) facts.delivery_type = row.delivery;
  return facts;
}

std::string OfficeFulfillmentRoom(const workflow::Policy& policy, const OfficeRow& row) {
  const workflow::Facts facts = OfficeFacts(row);
  // A pickup order is settled here and never falls through to the shipping room.
  if (row.channel == kChannelPickup) return policy.Visible("pickup", facts) ? "pickup" : "";
  if (policy.Visible("shipping", facts)) return "shipping";
  if (workflow::DeliveryClass(facts) == "unknown" && policy.Visible("pickup", facts)) {
    return "pickup";
  }
  return "";
}

std::string OfficeDeliveryText(const OfficeRow& row) {
  std::string text(textfold::TrimSpace(row.delivery));
  if (!text.empty()) return text;
  if (row.channel == kChannelPickup) return "pickup";
  if (row.channel == kChannelShipping) return "standard";
  return "unknown";
}

// Must cover every row member the judging reads: a member missing here would let
// MakeOfficeInboxView keep a stale entry. Names, city and value are left out, so a change in them
// costs no new judging.
bool SeenAlikeByWorkflow(const OfficeRow& a, const OfficeRow& b) {
  return a.number == b.number && a.status == b.status && a.payment == b.payment &&
         a.prescription == b.prescription && a.channel == b.channel &&
         a.status_pending == b.status_pending && a.delivery_type == b.delivery_type &&
         a.delivery_method == b.delivery_method && a.delivery == b.delivery;
}

OfficeInboxRow OfficeInboxRowOf(const workflow::Policy& policy, const OfficeRow& row,
                                bool only_open) {
  OfficeInboxRow out;
  out.open = !only_open || IsOpenOfficeStatus(row.status);
  if (!out.open) return out;
  const workflow::Facts facts = OfficeFacts(row);
  out.room = OfficeFulfillmentRoom(policy, row);
  // A row with a room is visible even where the policy does not show it in the order inbox.
  out.visible = !out.room.empty() || policy.Visible("orderInbox", facts);
  out.filling_ready = policy.FillingBlocker(facts).empty();
  out.fulfilment_free = policy.FulfilmentBlocker(facts).empty();
  return out;
}

namespace {

// The editions handed out so far in this process: an edition is never
// handed out twice.
std::atomic<std::uint64_t> editions{0};

}  // namespace

OfficeInboxView MakeOfficeInboxView(std::shared_ptr<const std::vector<OfficeRow>> shared,
                                    const std::vector<OfficeRow>& rows, bool only_open,
                                    const std::shared_ptr<const workflow::Policy>& policy,
                                    const OfficeInboxView* earlier) {
  OfficeInboxView view{.rows = std::move(shared), .policy = policy, .by_row = {}, .visible = {}};
  // Entries hold only under an equal policy, compared by content, so a reloaded but equal policy
  // still allows reuse. Without its rows an earlier view has nothing to compare with.
  if (earlier != nullptr &&
      (earlier->rows == nullptr || earlier->policy == nullptr || !(*earlier->policy == *policy))) {
    earlier = nullptr;
  }
  view.by_row.reserve(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (only_open && !IsOpenOfficeStatus(rows[i].status)) {
      // The empty entry keeps by_row in step with rows; its edition stays 0.
      view.by_row.emplace_back();
      continue;
    }
    // An earlier edition of 0 marks an entry that was never judged, so it must not be taken even
    // if the row is unchanged.
    const bool placed = earlier != nullptr && i < earlier->by_row.size() &&
                        i < earlier->rows->size() && earlier->by_row[i].edition != 0;
    if (placed && SameOfficeRow((*earlier->rows)[i], rows[i])) {
      view.by_row.push_back(earlier->by_row[i]);
      if (view.by_row.back().visible) view.visible.push_back(i);
      continue;
    }
    if (placed && SeenAlikeByWorkflow((*earlier->rows)[i], rows[i])) {
      view.by_row.push_back(earlier->by_row[i]);
    } else {
      view.by_row.push_back(OfficeInboxRowOf(*policy, rows[i], only_open));
    }
    // Replaces the copied edition too, since the row differs in some member. Adding 1 makes the
    // first edition 1 and keeps 0 free; relaxed order is enough because only uniqueness counts.
    view.by_row.back().edition = editions.fetch_add(1, std::memory_order_relaxed) + 1;
    if (view.by_row.back().visible) view.visible.push_back(i);
  }
  return view;
}

errs::Result<std::vector<IntakeApproval>> ViewApprovals(
    const OfficeInboxView& view, const std::vector<OfficeRow>& rows,
    const EarlierApprovals* earlier,
    const std::function<errs::Result<IntakeApproval>(const OfficeRow&)>& read) {
  // Approvals are matched to visible rows by position, so a list of another length cannot be used.
  if (earlier != nullptr && (earlier->view == nullptr || earlier->view->rows == nullptr ||
                             earlier->approvals == nullptr ||
                             earlier->approvals->size() != earlier->view->visible.size())) {
    earlier = nullptr;
  }
  std::vector<IntakeApproval> out;
  out.reserve(view.visible.size());
  // Both lists of visible rows run in the order of the rows.
  std::size_t at = 0;
  for (const std::size_t i : view.visible) {
    if (earlier != nullptr) {
      // The position only moves forward, so both lists are walked once: with earlier rows 0, 2, 5
      // and present rows 2, 5 it goes to 1, then to 2.
      const std::vector<std::size_t>& before = earlier->view->visible;
      while (at < before.size() && before[at] < i) ++at;
      // The same edition is the same row; another may still be of the
      // same order.
      if (at < before.size() && before[at] == i &&
          (earlier->view->by_row[i].edition == view.by_row[i].edition ||
           (i < earlier->view->rows->size() && SameOrder((*earlier->view->rows)[i], rows[i])))) {
        out.push_back((*earlier->approvals)[at]);
        continue;
      }
    }
    // A failed read ends the whole call with its error; no partial list is returned.
    KV_ASSIGN_OR_RETURN(IntakeApproval approval, read(rows[i]));
    out.push_back(std::move(approval));
  }
  return out;
}

}  // namespace kalvento::domain::orders
