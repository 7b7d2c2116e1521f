#pragma once

// The office inbox as the pharmacy's workflow sees it: for each row of the
// office list whether it is open, whether it shows in the inbox or one of
// its rooms, the room it goes to next and what the workflow asks of it. A
// view is worked out once for a shared list and policy; the next view of a
// changed list takes the rows the workflow sees alike from the earlier one.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "internal/domain/orders/office.h"
#include "internal/domain/orders/order.h"
#include "internal/domain/workflow/policy.h"
#include "internal/platform/errs/errs.h"

namespace kalvento::domain::orders {

// What the workflow says of one row.
struct OfficeInboxRow {
  bool open = false;     // of a status the office lists
  bool visible = false;  // in the inbox or one of its rooms
  // "pickup", "shipping" or empty: the room the row goes to next.
  std::string room;
  bool filling_ready = false;    // the policy blocks no filling
  bool fulfilment_free = false;  // the policy asks no more evidence
  // Names what the row holds: two open rows of the same edition are alike
  // in every member, whichever views they are of. 0 for a row not open.
  std::uint64_t edition = 0;
};

// The rows of one shared list as the workflow sees them: one entry for
// each row, in order, and the visible rows' indexes.
struct OfficeInboxView {
  // Held: the view is of these rows, and the next view of a changed list
  // takes the unchanged rows' entries from this one.
  std::shared_ptr<const std::vector<OfficeRow>> rows;
  std::shared_ptr<const workflow::Policy> policy;
  std::vector<OfficeInboxRow> by_row;
  std::vector<std::size_t> visible;
};

// The workflow facts of an office row: its delivery word stands in for an
// empty delivery value.
workflow::Facts OfficeFacts(const OfficeRow& row);
// The room the row goes to next: a pickup order to the pickup room when the
// policy shows it there; another to the shipping room, or to the pickup room
// when its delivery is unknown; empty when neither shows it.
std::string OfficeFulfillmentRoom(const workflow::Policy& policy, const OfficeRow& row);
// The delivery the inbox names: the row's own word, else by its channel
// ("pickup", "standard"), else "unknown".
std::string OfficeDeliveryText(const OfficeRow& row);
// Whether the workflow sees the two rows alike: everything their facts,
// their room and their status checks are made of is the same.
bool SeenAlikeByWorkflow(const OfficeRow& a, const OfficeRow& b);
// What the policy says of the row; only_open leaves rows of a status the
// office does not list closed and unjudged.
OfficeInboxRow OfficeInboxRowOf(const workflow::Policy& policy, const OfficeRow& row,
                                bool only_open);
// The view of rows under the policy, holding shared when the rows are that
// shared list (none for a list of the caller's own); a row the earlier view
// of the same policy has at its place alike in every member is taken from
// there with its edition, and one the workflow sees alike is taken with an
// edition of its own, so that after a status write one row or two are
// worked out again, not thousands. Every other open row is worked out, with
// an edition of its own.
OfficeInboxView MakeOfficeInboxView(std::shared_ptr<const std::vector<OfficeRow>> shared,
                                    const std::vector<OfficeRow>& rows, bool only_open,
                                    const std::shared_ptr<const workflow::Policy>& policy,
                                    const OfficeInboxView* earlier);

// The intake approvals of the view's visible rows, in their order. With
// the approvals the earlier view's visible rows had under the same
// approvals state, a row that view has at its place, of the same edition
// or order, takes its approval from there (the same state answers the same order
// alike), so that after a status write one approval or two are read again,
// not thousands; every other row's is read.
struct EarlierApprovals {
  const OfficeInboxView* view = nullptr;
  const std::vector<IntakeApproval>* approvals = nullptr;
};
errs::Result<std::vector<IntakeApproval>> ViewApprovals(
    const OfficeInboxView& view, const std::vector<OfficeRow>& rows,
    const EarlierApprovals* earlier,
    const std::function<errs::Result<IntakeApproval>(const OfficeRow&)>& read);

}  // namespace kalvento::domain::orders
