#include "internal/services/orderanswers/office_inbox.h"

#include <utility>

#include "internal/domain/orders/office_rows.h"
#include "internal/domain/orders/office_view.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/platform/textfold/textfold.h"
#include "internal/repository/answercache/office_inbox_memo.h"

namespace kalvento::orderanswers {

namespace ord = domain::orders;
namespace st = domain::stations;
using repository::answercache::OfficeInboxMemo;

namespace {

InboxFailure OrdersFailure(errs::Error err) {
  return InboxFailure{.err = std::move(err), .fault = InboxFault::kOrders};
}

// The pickup, shipping and office rooms' configurations, in this order;
// none without room settings.
errs::Result<std::vector<std::shared_ptr<const st::RoomConfig>>> InboxRooms(
    const ctx::Context& c, const tenant::ID& tenant, st::RoomSettings* rooms) {
  if (!rooms) return std::vector<std::shared_ptr<const st::RoomConfig>>{};
  static constexpr st::Room kRooms[] = {st::Room::kPickup, st::Room::kShipping, st::Room::kOffice};
  return rooms->SharedConfigs(c, tenant, kRooms);
}

}  // namespace

OfficeInbox::OfficeInbox(OfficeInboxPorts ports, EncodeOfficeInbox encode)
    : ports_(std::move(ports)),
      encode_(std::move(encode)),
      memo_(std::make_unique<OfficeInboxMemo>()) {}

OfficeInbox::~OfficeInbox() = default;

InboxAnswer OfficeInbox::Read(const ctx::Context& c, const tenant::ID& tenant,
                              const ord::OfficeInboxQuery& query, std::string_view raw_query) {
  return Answer(c, tenant, query, raw_query, memo_.get());
}

InboxAnswer OfficeInbox::Rebuild(const ctx::Context& c, const tenant::ID& tenant,
                                 const ord::OfficeInboxQuery& query) {
  if (!Rebuildable()) return std::unexpected(OrdersFailure(apperr::New("internal.unavailable")));
  if (errs::Result<void> rebuilt = ports_.refresh->InvalidateOffice(c, tenant); !rebuilt) {
    return std::unexpected(OrdersFailure(rebuilt.error()));
  }
  return Answer(c, tenant, query, "", nullptr);
}

void OfficeInbox::LetGoOfReplaced() { memo_->LetGoOfRetired(); }

InboxAnswer OfficeInbox::Answer(const ctx::Context& c, const tenant::ID& tenant,
                                const ord::OfficeInboxQuery& query, std::string_view raw_query,
                                OfficeInboxMemo* memo) {
  if (!Available()) return std::unexpected(OrdersFailure(apperr::New("internal.unavailable")));
  const clock::Instant now = Now();
  // The open rows, shared as the reader holds them where it can (a large
  // pharmacy's inbox is thousands of rows: a copy each request costs more
  // than the answer's own work), else as it answers them.
  OfficeInboxMemo::Inputs inputs;
  inputs.tenant = tenant;
  std::vector<ord::OfficeRow> copied;
  if (ports_.shared != nullptr) {
    errs::Result<std::shared_ptr<const std::vector<ord::OfficeRow>>> rows =
        ports_.shared->SharedOfficeOrders(c, tenant);
    if (!rows) return std::unexpected(OrdersFailure(rows.error()));
    inputs.rows = *std::move(rows);
  } else {
    errs::Result<std::vector<ord::OfficeRow>> rows =
        ports_.office->OfficeOrders(c, tenant, now, ord::OfficeFilter{});
    if (!rows) return std::unexpected(OrdersFailure(rows.error()));
    copied = *std::move(rows);
  }
  const std::vector<ord::OfficeRow>& rows = inputs.rows != nullptr ? *inputs.rows : copied;
  const bool kept = memo != nullptr && inputs.rows != nullptr;

  // The policy, the options and the rooms as their readers share them: a
  // kept answer is told by their identity, without a copy or a comparison
  // of their contents.
  errs::Result<std::shared_ptr<const domain::workflow::Policy>> policy =
      domain::workflow::ReadSharedWorkflow(c, tenant, ports_.workflow.get());
  if (!policy) return std::unexpected(OrdersFailure(policy.error()));
  inputs.policy = *std::move(policy);
  if (ports_.options != nullptr) {
    errs::Result<std::shared_ptr<const std::vector<ord::DeliveryOption>>> options =
        ports_.options->SharedDeliveryOptions(c, tenant);
    if (!options) return std::unexpected(OrdersFailure(options.error()));
    inputs.options = *options != nullptr
                         ? *std::move(options)
                         : std::make_shared<const std::vector<ord::DeliveryOption>>();
  } else {
    std::vector<const ord::OfficeRow*> open;
    open.reserve(rows.size());
    for (const ord::OfficeRow& row : rows) {
      if (inputs.rows == nullptr || ord::IsOpenOfficeStatus(row.status)) open.push_back(&row);
    }
    inputs.options =
        std::make_shared<const std::vector<ord::DeliveryOption>>(ord::RowDeliveryOptions(open));
  }
  errs::Result<std::vector<std::shared_ptr<const st::RoomConfig>>> rooms =
      InboxRooms(c, tenant, ports_.rooms.get());
  if (!rooms)
    return std::unexpected(InboxFailure{.err = rooms.error(), .fault = InboxFault::kRooms});
  inputs.rooms = *std::move(rooms);
  inputs.query = std::string(raw_query);

  // The rows as the workflow sees them: kept for the shared rows and the
  // policy, so a kept answer's request does no work for each row.
  std::shared_ptr<const ord::OfficeInboxView> view;
  const auto see = [&]() -> errs::Result<void> {
    if (view != nullptr) return {};
    if (kept) {
      KV_ASSIGN_OR_RETURN(
          view, memo->View(c, inputs.rows, inputs.policy, [&](const ord::OfficeInboxView* earlier) {
            return ord::MakeOfficeInboxView(inputs.rows, rows, true, inputs.policy, earlier);
          }));
    } else {
      view = std::make_shared<const ord::OfficeInboxView>(ord::MakeOfficeInboxView(
          inputs.rows, rows, inputs.rows != nullptr, inputs.policy, nullptr));
    }
    return {};
  };
  // Without intake approvals nothing else goes into the answer: a kept one
  // is found before a row is looked at. Without them every row has the
  // empty one.
  if (ports_.intake != nullptr) {
    if (errs::Result<void> seen = see(); !seen) {
      return std::unexpected(OrdersFailure(seen.error()));
    }
    const auto read_all = [&](const ord::EarlierApprovals* earlier) {
      return ord::ViewApprovals(*view, rows, earlier, [&](const ord::OfficeRow& row) {
        return ports_.intake->Approval(c, tenant, row);
      });
    };
    // Thousands of rows each ask for their approval: asked again only after
    // the rows, the policy or any approval changed.
    if (kept) {
      errs::Result<std::shared_ptr<const void>> state = ports_.intake->ApprovalsState(c, tenant);
      if (!state) return std::unexpected(OrdersFailure(state.error()));
      errs::Result<std::shared_ptr<const std::vector<ord::IntakeApproval>>> approvals =
          memo->Approvals(c, view, *state, read_all);
      if (!approvals) return std::unexpected(OrdersFailure(approvals.error()));
      inputs.approvals = *std::move(approvals);
    } else {
      errs::Result<std::vector<ord::IntakeApproval>> read = read_all(nullptr);
      if (!read) return std::unexpected(OrdersFailure(read.error()));
      inputs.approvals = std::make_shared<const std::vector<ord::IntakeApproval>>(*std::move(read));
    }
  }
  static const std::vector<ord::IntakeApproval> kNoApprovals;
  errs::Error encoding;
  const auto make = [&](clock::Instant at) -> errs::Result<OfficeInboxMemo::Made> {
    KV_TRY(see());
    // A search compares texts folded once for the rows, not once a request.
    std::shared_ptr<const std::vector<ord::FoldedOfficeRow>> folds;
    if (kept && !textfold::TrimSpace(query.filter.query).empty()) {
      KV_ASSIGN_OR_RETURN(folds, memo->Folds(c, inputs.rows));
    }
    const ord::OfficeInboxAnswer answer = ord::AssembleOfficeInbox(
        at, query, *inputs.options, rows, *view,
        inputs.approvals != nullptr ? *inputs.approvals : kNoApprovals, folds.get());
    errs::Result<InboxBody> body = encode_(OfficeInboxParts{.rooms = inputs.rooms,
                                                            .options = *inputs.options,
                                                            .answer = answer,
                                                            .tenant = tenant,
                                                            .query = raw_query,
                                                            .read = memo != nullptr});
    if (!body) {
      encoding = body.error();
      return errs::Fail(encoding);
    }
    return OfficeInboxMemo::Made{.body = *std::move(body), .until = answer.until};
  };
  const auto failed = [&](const errs::Error& err) {
    if (encoding) return InboxFailure{.err = encoding, .fault = InboxFault::kEncoding};
    return OrdersFailure(err);
  };
  if (memo == nullptr) {
    errs::Result<OfficeInboxMemo::Made> made = make(now);
    if (!made) return std::unexpected(failed(made.error()));
    return std::move(made->body);
  }
  const clock::NowFunc clock_now = [this] { return Now(); };
  errs::Result<InboxBody> body = memo->FindOrMake(c, inputs, clock_now, make);
  if (!body) return std::unexpected(failed(body.error()));
  return *std::move(body);
}

}  // namespace kalvento::orderanswers
