#pragma once

// The order route family's frame: its services (OrdersDeps), its registrar,
// and the lock helpers every order write goes through: who the calling
// station is as a lock holder, holding an order for one write, refusing a
// write on an order another station holds, and the faults of a refusal.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/domain/orders/bulk_status.h"
#include "internal/domain/orders/cancel.h"
#include "internal/domain/orders/office_inbox.h"
#include "internal/domain/orders/order.h"
#include "internal/domain/orders/order_error.h"
#include "internal/domain/orders/search_jobs.h"
#include "internal/domain/orders/services.h"
#include "internal/domain/orders/source.h"
#include "internal/domain/stations/binding.h"
#include "internal/domain/stations/hold.h"
#include "internal/domain/stations/lock_registry.h"
#include "internal/domain/stations/registry.h"
#include "internal/domain/stations/room_config.h"
#include "internal/domain/workflow/policy.h"
#include "internal/domain/workflow/reader.h"
#include "internal/httpapi/releases/release_authority.h"
#include "internal/httpapi/response/instant.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/kernel/apperr/safe_params.h"
#include "internal/kernel/tenant/tenant.h"
#include "internal/platform/clock/clock.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/httpx/handler.h"
#include "internal/platform/jsonx/mapping.h"
#include "internal/services/signin/account_sessions.h"

// What the order routes share beyond the frame: the integer query reader,
// the workflow facts of an order, and the JSON form of an intake approval.
namespace kalvento::httpapi::chain {
class APIMux;
}  // namespace kalvento::httpapi::chain

namespace kalvento::httpapi::orders {

// The first value of the query parameter name, trimmed; def when empty or
// absent; request.invalid_parameter naming it (answered) when it is not a
// decimal integer.
std::optional<std::int64_t> OrderQueryInt(httpx::ResponseWriter& w, const httpx::Request& r,
                                          std::string_view name, std::int64_t def);
// The same over a query already parsed.
std::optional<std::int64_t> OrderQueryInt(httpx::ResponseWriter& w, const httpx::Values& query,
                                          std::string_view name, std::int64_t def);

// The first value of a query parameter, or the empty text.
std::string QueryValue(const httpx::Request& r, std::string_view name);

// The order in the words of the workflow policy.
domain::workflow::Facts OrderWorkflowFacts(const domain::orders::Order& order);
// The facts' delivery is neither a pickup machine nor a known channel.
bool UnknownDelivery(const domain::workflow::Facts& facts);

struct IntakeApprovalView {
  std::string method;
  bool required = false;
  bool approved = false;
  std::string signed_by;
  std::optional<response::Instant> signed_at;

  static const jsonx::Fields<IntakeApprovalView>& JsonFields();
  friend bool operator==(const IntakeApprovalView&, const IntakeApprovalView&) = default;
};

IntakeApprovalView IntakeApprovalViewOf(const domain::orders::IntakeApproval& approval);

// A bodiless copy of r that carries c, for the holds of a multi-order write
// that run under a context of their own.
httpx::Request RequestWithContext(const httpx::Request& r, ctx::Context c);

}  // namespace kalvento::httpapi::orders

// The customer-mail members that order writes carry (send a mail, a blind
// copy, template, subject and text), their bounds, and the mail part of a
// status write; and the check of a delivery filter value.
namespace kalvento::httpapi::orders {

inline constexpr std::size_t kMaxMailTemplateIDBytes = 256;
inline constexpr std::size_t kMaxMailSubjectBytes = 1000;
inline constexpr std::size_t kMaxMailTextBytes = 100000;

// Absent members are told apart from false and empty ones.
struct MailRequest {
  std::optional<bool> send_mail;
  std::optional<bool> send_bcc;
  std::string mail_template_id;
  std::optional<std::string> mail_subject;
  std::optional<std::string> mail_text;

  // The members of a request body that embeds them.
  static const jsonx::Fields<MailRequest>& JsonFields();

  // Nothing within the bounds; otherwise request.invalid_parameter.
  errs::Result<void> Check() const;
  // The mail part of a status write for shop_id: the blind copy follows the
  // mail unless given; template (trimmed), subject and text only when either
  // is sent.
  domain::orders::StatusWrite OrderWrite(std::string_view shop_id) const;
};

// The rule of a delivery value the office is filtered by.
using domain::orders::ValidDeliveryFilter;

}  // namespace kalvento::httpapi::orders

// The orders domain's refusals as the faults the order, prescription and
// weighing routes answer.
namespace kalvento::httpapi::orders {

// A fault unchanged; an order error as the fault of its code with its
// identifying parameters (never the refused value); anything else unchanged.
errs::Error OrderFault(const errs::Error& err);
// The identifying parameters of an order error, unchecked: limit, count,
// from, to and the field its code names.
apperr::ParamMap OrderParams(const domain::orders::OrderError& e);
inline std::optional<apperr::Params> SafeOrderParams(const apperr::ParamMap& candidates) {
  return apperr::SafeParams(candidates, "httpapi: order error parameters were dropped");
}

}  // namespace kalvento::httpapi::orders

namespace kalvento::httpapi::orders {

// Who holds a lock for the calling station: the station's label and the
// signed-in user.
struct LockIdentity {
  std::string station_label;
  std::string user_id;
  std::string user_name;
};
using LockIdentityFunc =
    std::function<LockIdentity(const ctx::Context&, const tenant::ID&, std::string_view station)>;

// The order routes' services; a route whose service is absent answers
// internal.unavailable. The members of the shop integration (order source,
// office cache, details, documents, searches, cancellation) join with their
// routes.
struct OrdersDeps {
  // The default policy when absent.
  std::shared_ptr<domain::workflow::Reader> workflow;
  std::shared_ptr<domain::stations::RoomSettings> room_config;
  domain::orders::IntakeApprovals* intake = nullptr;
  // The order locks ("order-lock:").
  std::shared_ptr<const domain::stations::LockRegistry> locks;
  // The label is the station identifier and the user empty when absent.
  LockIdentityFunc lock_identity;
  // The system clock when absent.
  clock::NowFunc now;

  // The authoritative order source: status writes and the order check of
  // the invoice and the order confirmation.
  domain::orders::Source* source = nullptr;
  // Its write with the order already read, into source's object; absent:
  // the status is written by number.
  domain::orders::StatusFromOrderSetter* source_from_order = nullptr;
  // Asked before an order's preparation is released; may be absent.
  domain::orders::ReleaseGuard release_guard{};
  // The office cache.
  domain::orders::OfficeReader* office = nullptr;
  // What the office offers besides, into office's object: its rows shared
  // between requests, and its own delivery options, which give the inbox
  // its delivery labels. Each may be absent.
  domain::orders::SharedOfficeReader* office_shared = nullptr;
  domain::orders::DeliveryOptionsReader* office_options = nullptr;
  domain::orders::OfficeRefresher* office_refresh = nullptr;
  std::shared_ptr<domain::orders::DetailsReader> details{};
  // The same details from the persisted order snapshot.
  std::shared_ptr<domain::orders::DetailsReader> cached_details{};
  // The stamps of what cached_details reads, into its object; the answers
  // are kept only with them.
  domain::orders::StampedDetailsReader* cached_stamps = nullptr;
  domain::orders::OrderLookup* lookup = nullptr;
  // Absent: the document routes answer document.endpoint_missing.
  std::shared_ptr<domain::orders::DocumentSource> documents{};
  // The intake approval's write.
  domain::orders::IntakeApprovalWriter* approve = nullptr;
  // Its drawn approvals, into approve's object; absent: a drawn approval is
  // internal.unavailable.
  domain::orders::DrawnIntakeApprovals* approve_drawn = nullptr;
  // Who may approve an intake.
  releases::ReleaseAuthority release{};
  // The sleep between two cancellations is the request-bound pause when
  // absent; the hold is always the calling station's.
  domain::orders::CancelDeps cancel{};
  std::shared_ptr<domain::orders::SearchJobs> jobs{};
  std::shared_ptr<domain::orders::SearchRunner> search{};

  clock::Instant Now() const { return now ? now() : clock::Now(); }
};

// The order routes.
void RegisterOrders(chain::APIMux& mux, const OrdersDeps& deps);
// The parts of RegisterOrders, one per concern.
void RegisterOrderIntake(chain::APIMux& mux, const OrdersDeps& deps);
void RegisterOrderOffice(chain::APIMux& mux, const OrdersDeps& deps);
void RegisterOrderStatus(chain::APIMux& mux, const OrdersDeps& deps);
void RegisterOrderSearch(chain::APIMux& mux, const OrdersDeps& deps);
void RegisterOrderCancel(chain::APIMux& mux, const OrdersDeps& deps);
void RegisterOrderDocuments(chain::APIMux& mux, const OrdersDeps& deps);

// Whether a status write to target may skip the intake approval, as the
// room settings decide (domain::stations::RoomSettings::IntakeSkip) for the
// room word (request.invalid_parameter for an unknown word; empty: any
// room). Without room configurations every write passes without skipping.
// Refusals are answers as they stand (the station faults translated).
errs::Result<bool> IntakeSkipOf(const httpx::Request& r, const OrdersDeps& deps,
                                const tenant::ID& tenant, std::string_view room,
                                domain::orders::Status target);

// The calling station as holder for step, or none when the request names
// no valid station.
std::optional<domain::stations::Holder> HolderOf(const OrdersDeps& deps, const ctx::Context& c,
                                                 const tenant::ID& tenant, std::string_view step);
// One write of the order by the calling station for step: the order
// locks' part of HoldOrder, for a use case that holds the order itself.
domain::stations::WriteHold WriteHoldOf(const OrdersDeps& deps, const ctx::Context& c,
                                        const tenant::ID& tenant, std::string_view order,
                                        std::string_view step);
// station.order_held naming the holder when it has a label, else
// resource.locked; the parameters are dropped (and logged) when they break
// the parameter rules.
errs::Error OrderLockFault(std::string_view order,
                           const std::optional<domain::stations::Holder>& holder,
                           clock::Instant since);
// A registry refusal as OrderLockFault; any other error as its station
// fault when that is a fault, else internal.error.
errs::Error LockRefusal(const errs::Error& err);
// The registry's refusal when another station holds the order; nothing
// without a registry or for an order number the registry cannot key.
errs::Result<std::optional<errs::Error>> HeldElsewhere(const OrdersDeps& deps,
                                                       const httpx::Request& r,
                                                       const tenant::ID& tenant,
                                                       std::string_view order,
                                                       const domain::stations::StationID& station);
// Nothing when the caller may write the order; the lock fault when another
// station holds it; errors of the check as they come.
errs::Result<void> RefuseHeldElsewhere(const OrdersDeps& deps, const httpx::Request& r,
                                       const tenant::ID& tenant, std::string_view order);
// Runs work while the calling station holds the order for step: the hold's
// outcome (work not run when refused) and the work's error.
errs::Result<domain::stations::HoldOutcome> HoldOrder(const OrdersDeps& deps,
                                                      const httpx::Request& r,
                                                      const tenant::ID& tenant,
                                                      std::string_view order, std::string_view step,
                                                      const domain::stations::HoldWork& work);

// The lock identity: the station's label from the workstation lookup, else
// from the station table; the user from the session ("Demo-Benutzer" in the
// demonstration pharmacy, else the account of the session's sign-in). Each
// source may be absent.
LockIdentityFunc LockIdentityOf(std::shared_ptr<domain::stations::WorkstationBinding> workstation,
                                domain::stations::Manager* manager,
                                std::shared_ptr<signin::AccountSessionService> sessions);

// The lock list answer {locks, count}, rows in the registry's order; the
// server console lists the pharmacy's locks the same way.
void WriteOrderLockList(httpx::ResponseWriter& w, const std::vector<domain::stations::Lock>& locks);

}  // namespace kalvento::httpapi::orders
