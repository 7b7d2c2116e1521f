// Background order searches (start, poll, cancel) and the cancellation of
// up to twenty orders with an optional customer mail.

#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "internal/domain/orders/cancel.h"
#include "internal/domain/orders/order_number.h"
#include "internal/domain/orders/search_jobs.h"
#include "internal/httpapi/chain/router.h"
#include "internal/httpapi/chain/tenant_scope.h"
#include "internal/httpapi/orders/order_routes.h"
#include "internal/httpapi/response/json.h"
#include "internal/httpapi/response/problem.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/platform/killpoint/killpoint.h"
#include "internal/platform/textfold/textfold.h"

namespace kalvento::httpapi::orders {
namespace {

namespace ord = domain::orders;
namespace st = domain::stations;

// Nothing here bounds min_age_days. The start handler puts it into a filter as received, beside
// the trimmed query, and leaves any refusal to the job registry's Start.
struct OrderSearchRequest {
  std::int64_t min_age_days = 0;
  std::string query;

  static const jsonx::Fields<OrderSearchRequest>& JsonFields() {
    // The field table is built once, on the first call, and lives until the program ends, so the
    // returned reference stays valid. C++ makes this initialisation safe under concurrent
    // requests. The other JsonFields methods below work the same way.
    static const jsonx::Fields<OrderSearchRequest> fields{
        jsonx::Field<&OrderSearchRequest::min_age_days>("minAgeDays"),
        jsonx::Field<&OrderSearchRequest::query>("query"),
    };
    return fields;
  }
};

struct OrderSearchStartAnswer {
  std::string job_id;

  static const jsonx::Fields<OrderSearchStartAnswer>& JsonFields() {
    static const jsonx::Fields<OrderSearchStartAnswer> fields{
        jsonx::Field<&OrderSearchStartAnswer::job_id>("jobId"),
    };
    return fields;
  }
};

struct OrderSearchProgress {
  std::int64_t page = 0;
  std::int64_t max_pages = 0;
  std::int64_t collected = 0;

  static const jsonx::Fields<OrderSearchProgress>& JsonFields() {
    static const jsonx::Fields<OrderSearchProgress> fields{
        jsonx::Field<&OrderSearchProgress::page>("page"),
        jsonx::Field<&OrderSearchProgress::max_pages>("maxPages"),
        jsonx::Field<&OrderSearchProgress::collected>("collected"),
    };
    return fields;
  }
};

struct OrderSearchResultRow {
  std::string order_number;
  std::string shop_id;
  std::string status;
  // Empty when the order carries no creation time. The member is then left out of the JSON instead
  // of showing a zero date.
  std::optional<response::Instant> created_at;
  std::optional<std::int64_t> age_days;
  std::string channel;
  bool payment_settled = false;
  bool prescription_present = false;
  // OrderSearchResultRowOf leaves this false. The poll handler sets it, because the value needs
  // the workflow policy and the intake approval as well as the order.
  bool ready = false;

  static const jsonx::Fields<OrderSearchResultRow>& JsonFields() {
    using T = OrderSearchResultRow;
    static const jsonx::Fields<T> fields{
        jsonx::Field<&T::order_number>("orderNumber"),
        jsonx::Field<&T::shop_id>("shopId", jsonx::kOmitEmpty),
        jsonx::Field<&T::status>("status"),
        jsonx::Field<&T::created_at>("createdAt", jsonx::kOmitEmpty),
        jsonx::Field<&T::age_days>("ageDays", jsonx::kOmitEmpty),
        jsonx::Field<&T::channel>("channel"),
        jsonx::Field<&T::payment_settled>("paymentSettled"),
        jsonx::Field<&T::prescription_present>("prescriptionPresent"),
        jsonx::Field<&T::ready>("ready"),
    };
    return fields;
  }
};

struct OrderSearchAnswer {
  std::string state;
  OrderSearchProgress progress;
  std::vector<OrderSearchResultRow> orders;
  // Taken from the snapshot's size before the rows are built. It matches orders in every answer
  // sent, because a row that cannot be completed ends the poll with an error.
  std::int64_t count = 0;

  static const jsonx::Fields<OrderSearchAnswer>& JsonFields() {
    using T = OrderSearchAnswer;
    static const jsonx::Fields<T> fields{
        jsonx::Field<&T::state>("state"),
        jsonx::Field<&T::progress>("progress"),
        jsonx::Field<&T::orders>("orders"),
        jsonx::Field<&T::count>("count"),
    };
    return fields;
  }
};

struct CancelEntry {
  std::string order_number;
  std::string shop_id;

  static const jsonx::Fields<CancelEntry>& JsonFields() {
    static const jsonx::Fields<CancelEntry> fields{
        jsonx::Field<&CancelEntry::order_number>("orderNumber"),
        jsonx::Field<&CancelEntry::shop_id>("shopId"),
    };
    return fields;
  }
};

// The mail members are embedded, so they stand beside entries in the body and not under a member
// of their own.
struct BulkCancelRequest {
  std::vector<CancelEntry> entries;
  MailRequest mail;

  static const jsonx::Fields<BulkCancelRequest>& JsonFields() {
    using T = BulkCancelRequest;
    static const jsonx::Fields<T> fields{
        jsonx::Field<&T::entries>("entries"),
        jsonx::Embed<&T::mail>(),
    };
    return fields;
  }
};

// A row added for an order that was never attempted has cancelled false and no error. An attempt
// that failed carries its error.
struct CancelRow {
  std::string order_number;
  bool cancelled = false;
  std::optional<response::Problem> error;

  static const jsonx::Fields<CancelRow>& JsonFields() {
    static const jsonx::Fields<CancelRow> fields{
        jsonx::Field<&CancelRow::order_number>("orderNumber"),
        jsonx::Field<&CancelRow::cancelled>("cancelled"),
        jsonx::Field<&CancelRow::error>("error", jsonx::kOmitEmpty),
    };
    return fields;
  }
};

struct BulkCancelAnswer {
  std::vector<CancelRow> results;
  std::int64_t cancelled = 0;
  // Left out of the JSON when zero, so the member appears only when the run stopped before
  // reaching every planned order.
  std::int64_t not_attempted = 0;

  static const jsonx::Fields<BulkCancelAnswer>& JsonFields() {
    static const jsonx::Fields<BulkCancelAnswer> fields{
        jsonx::Field<&BulkCancelAnswer::results>("results"),
        jsonx::Field<&BulkCancelAnswer::cancelled>("cancelled"),
        jsonx::Field<&BulkCancelAnswer::not_attempted>("notAttempted", jsonx::kOmitEmpty),
    };
    return fields;
  }
};

// The caller passes now, so all rows of one answer measure their age against the same instant.
OrderSearchResultRow OrderSearchResultRowOf(clock::Instant now, const ord::Order& o) {
  OrderSearchResultRow row;
  row.order_number = o.number.String();
  row.shop_id = o.shop_id;
  row.status = std::string(o.status.String());
  if (!clock::IsZero(o.created_at)) row.created_at = response::Instant(o.created_at);
  row.age_days = o.AgeDays(now);
  row.channel = std::string(o.channel.WireString());
  row.payment_settled = o.payment.IsSettled();
  row.prescription_present = o.prescription.IsPresent();
  return row;
}

// The tenant of a search route once its services are known to be present. On none the handlers
// return without writing anything more, so a new caller must do the same. runner is true only for
// the start route, the only one that dereferences deps.search.
std::optional<tenant::ID> JobsTenant(httpx::ResponseWriter& w, const httpx::Request& r,
                                     const OrdersDeps& deps, bool runner) {
  std::optional<tenant::ID> tenant = chain::OrderTenant(w, r);
  if (!tenant) return std::nullopt;
  if (!deps.jobs || (runner && !deps.search)) {
    response::Error(w, apperr::New("internal.unavailable"));
    return std::nullopt;
  }
  return tenant;
}

// Starts a search in two steps, registering the job and then handing it to the runner, and answers
// with the job's ID. The results are fetched by polling.
httpx::Handler HandleOrderSearchStart(OrdersDeps deps) {
  return [deps = std::move(deps)](httpx::ResponseWriter& w, httpx::Request& r) {
    const std::optional<tenant::ID> tenant = JobsTenant(w, r, deps, true);
    if (!tenant) return;
    OrderSearchRequest in;
    if (!response::DecodeJSON(w, r, in)) return;
    const ord::SearchFilter filter{.min_age_days = in.min_age_days,
                                   .query = std::string(textfold::TrimSpace(in.query))};
    // The job comes first because the runner needs its ID. When Start refuses, the handler returns
    // here and no search is launched.
    errs::Result<ord::JobID> job = deps.jobs->Start(*tenant, filter);
    if (!job) return response::Error(w, OrderFault(job.error()));
    // The runner gets the same filter the job was registered with. No outcome is read from this
    // call, hence the 202 below: the request was accepted, and the poll route reports how the
    // search goes.
    deps.search->StartSearch(*tenant, *job, filter);
    response::JSON(w, 202, OrderSearchStartAnswer{.job_id = *job});
  };
}

// Builds the whole answer from one snapshot and writes it only at the end, so an error at any row
// replaces the list and no partial list is sent.
httpx::Handler HandleOrderSearchPoll(OrdersDeps deps) {
  return [deps = std::move(deps)](httpx::ResponseWriter& w, httpx::Request& r) {
    const std::optional<tenant::ID> tenant = JobsTenant(w, r, deps, false);
    if (!tenant) return;
    const std::optional<ord::SearchSnapshot> snapshot =
        deps.jobs->Snapshot(*tenant, r.PathValue("jobId"));
    if (!snapshot) return response::Error(w, apperr::New("resource.not_found"));
    // Read once for all rows, and only after the job was found, so an unknown job ID costs no
    // policy read.
    errs::Result<domain::workflow::Policy> policy =
        domain::workflow::ReadWorkflow(r.context, *tenant, deps.workflow.get());
    if (!policy) return response::Error(w, OrderFault(policy.error()));
    const clock::Instant now = deps.Now();
    OrderSearchAnswer answer{.state = std::string(snapshot->state.String()),
                             .progress = {.page = snapshot->progress.page,
                                          .max_pages = snapshot->progress.max_pages,
                                          .collected = snapshot->progress.collected},
                             .orders = {},
                             .count = static_cast<std::int64_t>(snapshot->orders.size())};
    for (const ord::Order& order : snapshot->orders) {
      OrderSearchResultRow row = OrderSearchResultRowOf(now, order);
      row.ready = policy->FillingReady(OrderWorkflowFacts(order));
      // Without an intake service, ready rests on the policy alone. With one, each poll asks for
      // the approval of every order in the snapshot.
      if (deps.intake) {
        errs::Result<ord::IntakeApproval> approval =
            deps.intake->Approval(r.context, *tenant, order);
        if (!approval) return response::Error(w, OrderFault(approval.error()));
        // The approval can only lower ready, never raise it. An order the policy calls ready, with
        // required true and approved false, becomes false; with required false it keeps the
        // policy's value.
        if (approval->required && !approval->approved) row.ready = false;
      }
      answer.orders.push_back(std::move(row));
    }
    response::JSON(w, 200, answer);
  };
}

httpx::Handler HandleOrderSearchCancel(OrdersDeps deps) {
  return [deps = std::move(deps)](httpx::ResponseWriter& w, httpx::Request& r) {
    const std::optional<tenant::ID> tenant = JobsTenant(w, r, deps, false);
    if (!tenant) return;
    const std::string job = r.PathValue("jobId");
    // Cancel returning false does not yet mean the job is unknown. If a snapshot still exists the
    // answer is 204 all the same, so repeating the request succeeds for as long as the job can be
    // found. Only when both fail is it resource.not_found.
    if (deps.jobs->Cancel(*tenant, job) || deps.jobs->Snapshot(*tenant, job)) {
      return response::NoContent(w);
    }
    response::Error(w, apperr::New("resource.not_found"));
  };
}

// The pause between two cancellations ends at once when the request does.
errs::Result<void> CancelPause(const ctx::Context& c, std::chrono::nanoseconds d) {
  // The error is empty after a full pause. An early end becomes a failure, which tells the
  // cancellation run that the request is over.
  if (errs::Error ended = ctx::Sleep(c, d)) return errs::Fail(ended);
  return {};
}

// Completes the configured cancellation services for one request. The hold keeps references to
// deps and r, so the result must not outlive the handler call that made it.
ord::CancelDeps CancelDepsFor(const OrdersDeps& deps, const httpx::Request& r,
                              const tenant::ID& tenant) {
  ord::CancelDeps out = deps.cancel;
  if (!out.sleep) out.sleep = CancelPause;
  // Replaces whatever hold was configured, so each order is held in the name of the station that
  // sent this request.
  out.hold = [&deps, &r, tenant](const ctx::Context& c, const ord::OrderNumber& number,
                                 const ord::Work& work) -> errs::Result<void> {
    // HoldOrder takes its context from the request, so the context the run passes in has to be put
    // into a copy. The copy has no body, which is fine because the body was decoded before the
    // run.
    const httpx::Request held = RequestWithContext(r, c);
    KV_ASSIGN_OR_RETURN(const st::HoldOutcome outcome,
                        HoldOrder(deps, held, tenant, number.String(), "cancel", work));
    // A refused hold arrives as a successful result whose outcome is not held, and the work has
    // not run. Without this check the order would pass for processed.
    if (!outcome.Held()) {
      return errs::Fail(OrderLockFault(number.String(), outcome.held_by, outcome.since));
    }
    return {};
  };
  return out;
}

// Validates the whole request first, then runs the cancellations, then reports per order. Once the
// run has produced outcomes, failures appear in the rows of a 200 answer and not as an error
// status.
httpx::Handler HandleOrderCancel(OrdersDeps deps) {
  return [deps = std::move(deps)](httpx::ResponseWriter& w, httpx::Request& r) {
    const std::optional<tenant::ID> tenant = chain::OrderTenant(w, r);
    if (!tenant) return;
    BulkCancelRequest in;
    if (!response::DecodeJSON(w, r, in)) return;
    const MailRequest& mail = in.mail;
    if (errs::Result<void> checked = mail.Check(); !checked) {
      return response::Error(w, checked.error());
    }
    ord::BulkCancelRequest request;
    // All numbers are parsed before anything is cancelled. If the second of three entries is
    // malformed, the request is refused and the first order stays untouched.
    for (const CancelEntry& entry : in.entries) {
      errs::Result<ord::OrderNumber> number = ord::ParseOrderNumber(entry.order_number);
      if (!number) return response::Error(w, OrderFault(number.error()));
      request.targets.push_back({.number = std::move(*number), .shop_id = entry.shop_id});
    }
    // Used only to apply the mail rules, such as the blind copy following the mail. The shop given
    // here is not copied into the options, since each target carries its own.
    const ord::StatusWrite write = mail.OrderWrite("");
    request.options = ord::CancelOptions{.send_mail = write.send_mail,
                                         .send_bcc = write.send_bcc,
                                         .mail_template_id = write.mail_template_id,
                                         .mail_subject = write.mail_subject,
                                         .mail_text = write.mail_text};
    const ord::CancelRun run =
        ord::CancelOrders(r.context, *tenant, CancelDepsFor(deps, r, *tenant), request);
    // An error answers the whole request only when no order was attempted. With outcomes present
    // they are reported instead, so the client learns which orders are already cancelled.
    if (run.err && run.result.outcomes.empty()) {
      return response::Error(w, OrderFault(run.err));
    }
    BulkCancelAnswer answer{.results = {}, .cancelled = run.result.cancelled, .not_attempted = 0};
    std::unordered_set<std::string> attempted;
    for (const ord::CancelOutcome& outcome : run.result.outcomes) {
      CancelRow row{.order_number = outcome.number.String(),
                    .cancelled = outcome.cancelled,
                    .error = std::nullopt};
      if (outcome.err) row.error = response::Describe(OrderFault(outcome.err));
      // Must come before the move below, which takes the row's text away.
      attempted.insert(row.order_number);
      answer.results.push_back(std::move(row));
    }
    // A run the request's end cut short still answers every planned order:
    // the ones never attempted are named, not silently dropped.
    if (errs::Result<std::vector<ord::CancelTarget>> planned = ord::PlanCancel(request.targets)) {
      for (const ord::CancelTarget& target : *planned) {
        // With A, B and C planned and only A attempted, B and C get rows after A's and
        // not_attempted becomes 2. Both sides compare the number's String form.
        if (attempted.contains(target.number.String())) continue;
        answer.results.push_back(
            {.order_number = target.number.String(), .cancelled = false, .error = std::nullopt});
        ++answer.not_attempted;
      }
    }
    // The run is finished here, but the client has not been told anything yet.
    killpoint::Reached("cancellation: before the answer");
    response::JSON(w, 200, answer);
  };
}

}  // namespace

// Each handler receives its own copy of deps, so the caller's struct may go away. The services
// behind its raw pointers must live as long as the routes.
void RegisterOrderSearch(chain::APIMux& mux, const OrdersDeps& deps) {
  mux.Handle("POST /api/v1/orders/search", HandleOrderSearchStart(deps));
  mux.Handle("GET /api/v1/orders/search/{jobId}", HandleOrderSearchPoll(deps));
  mux.Handle("DELETE /api/v1/orders/search/{jobId}", HandleOrderSearchCancel(deps));
}

void RegisterOrderCancel(chain::APIMux& mux, const OrdersDeps& deps) {
  mux.Handle("POST /api/v1/orders/cancel", HandleOrderCancel(deps));
}

}  // namespace kalvento::httpapi::orders
