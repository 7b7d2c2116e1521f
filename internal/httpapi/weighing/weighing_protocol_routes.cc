// The weighing protocol: browsing its revisions (or one row per order),
// one order's history, an internal release signed by the member of staff
// checked in at the station, and the verification of the journal's hash
// chain by a pharmacy administrator.

#include <algorithm>
#include <charconv>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "internal/domain/approvals/proof.h"
#include "internal/domain/weighing/error.h"
#include "internal/httpapi/chain/route_faults.h"
#include "internal/httpapi/chain/router.h"
#include "internal/httpapi/chain/session.h"
#include "internal/httpapi/chain/tenant_scope.h"
#include "internal/httpapi/orders/order_routes.h"
#include "internal/httpapi/paging/paging.h"
#include "internal/httpapi/paging/sorting.h"
#include "internal/httpapi/response/json.h"
#include "internal/httpapi/weighing/weighing_shared.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/kernel/authz/policy.h"
#include "internal/platform/ossl/secret_json.h"
#include "internal/platform/textfold/textfold.h"

namespace kalvento::httpapi::weighing {

namespace wg = ::kalvento::domain::weighing;
namespace {

// Applies when the request names no limit or a blank one.
inline constexpr int kDefaultProtocolLimit = 100;
inline constexpr int kMaxProtocolLimit = 500;

struct WeighingProtocolListView {
  std::vector<WeighingProtocolRow> protocols;
  std::int64_t count = 0;
  static const jsonx::Fields<WeighingProtocolListView>& JsonFields() {
    using T = WeighingProtocolListView;
    static const jsonx::Fields<T> fields{
        jsonx::Field<&T::protocols>("protocols"),
        jsonx::Field<&T::count>("count"),
    };
    return fields;
  }
};

struct WeighingProtocolHistoryView {
  std::string order_number;
  std::vector<WeighingRecordView> revisions;
  std::int64_t count = 0;
  static const jsonx::Fields<WeighingProtocolHistoryView>& JsonFields() {
    using T = WeighingProtocolHistoryView;
    static const jsonx::Fields<T> fields{
        jsonx::Field<&T::order_number>("orderNumber"),
        jsonx::Field<&T::revisions>("revisions"),
        jsonx::Field<&T::count>("count"),
    };
    return fields;
  }
};

// A broken chain is a regular result with valid set to false, not an error.
struct WeighingChainView {
  bool valid = false;
  std::int64_t count = 0;
  // Set only when the chain is broken, so its presence alone tells the client that there is a
  // position to show.
  std::optional<std::int64_t> broken_at;
  std::string head;
  static const jsonx::Fields<WeighingChainView>& JsonFields() {
    using T = WeighingChainView;
    static const jsonx::Fields<T> fields{
        jsonx::Field<&T::valid>("valid"),
        jsonx::Field<&T::count>("count"),
        jsonx::Field<&T::broken_at>("brokenAt"),
        jsonx::Field<&T::head>("head"),
    };
    return fields;
  }
};

// Both fields may be missing from the body without a decoding error; the handler then refuses a
// blank token itself.
struct WeighingReleaseRequest {
  std::string signed_by;
  std::string station_token;
  static const jsonx::Fields<WeighingReleaseRequest>& JsonFields() {
    using T = WeighingReleaseRequest;
    static const jsonx::Fields<T> fields{
        jsonx::Field<&T::signed_by>("signedBy", jsonx::kOmitEmpty),
        jsonx::Field<&T::station_token>("stationToken", jsonx::kOmitEmpty),
    };
    return fields;
  }
};

// The states in which a target and a measured value were compared; the sort columns use it to tell
// which rows have a target to sort by.
bool Weighed(wg::ToleranceStatus s) {
  return s == wg::ToleranceStatus::kWithin || s == wg::ToleranceStatus::kExceeded;
}

// Fixes the sort order of the status column, with exceeded tolerances first and unevaluated rows
// last. The switch has no default, so a compiler can warn about a new state; until it gets a case
// of its own it ranks last with 4.
int StatusRank(wg::ToleranceStatus s) {
  switch (s) {
    case wg::ToleranceStatus::kExceeded:
      return 0;
    case wg::ToleranceStatus::kTargetUnknown:
      return 1;
    case wg::ToleranceStatus::kWithin:
      return 2;
    case wg::ToleranceStatus::kNotApplicable:
      return 3;
    case wg::ToleranceStatus::kNotEvaluated:
      break;
  }
  return 4;
}

// The sortable columns by their request names, used both to read the sorting and to carry it out.
// Each has a comparison and, where a value can be missing, a test for rows without one. Texts are
// folded before they are compared, so spelling variants that fold alike sort together.
const std::vector<paging::Column<wg::Summary>>& ProtocolColumns() {
  using S = wg::Summary;
  // Built at the first call and deliberately kept until the process ends, so the returned
  // reference stays valid during shutdown too.
  static const auto* columns = new std::vector<paging::Column<S>>{
      {"orderNumber", [](const S& a, const S& b) { return a.order < b.order; }, {}},
      {"customer",
       [](const S& a, const S& b) { return paging::Fold(a.customer) < paging::Fold(b.customer); },
       [](const S& s) { return textfold::TrimSpace(s.customer).empty(); }},
      {"target", [](const S& a, const S& b) { return a.target < b.target; },
       [](const S& s) { return !Weighed(s.status); }},
      {"measured", [](const S& a, const S& b) { return a.measured < b.measured; },
       [](const S& s) {
         // Unlike the target column, a row whose target is unknown still has a measured value and
         // sorts by it.
         return !Weighed(s.status) && s.status != wg::ToleranceStatus::kTargetUnknown;
       }},
      {"boveda",
       [](const S& a, const S& b) { return paging::Fold(a.boveda) < paging::Fold(b.boveda); },
       [](const S& s) { return textfold::TrimSpace(s.boveda).empty(); }},
      {"status",
       [](const S& a, const S& b) { return StatusRank(a.status) < StatusRank(b.status); },
       {}},
      {"recordedAt", [](const S& a, const S& b) { return a.recorded_at < b.recorded_at; }, {}},
  };
  return *columns;
}

// The limit (0 for all), or request.invalid_parameter naming "limit".
errs::Result<int> ProtocolLimit(const httpx::Request& r) {
  const std::string raw = orders::QueryValue(r, "limit");
  const std::string_view text = textfold::TrimSpace(raw);
  if (text.empty()) return kDefaultProtocolLimit;
  // The only way to ask for all rows; a literal "0" is refused below, so 0 as a result is
  // unambiguous.
  if (text == "all") return 0;
  int limit = 0;
  // The comparison of end with the end of the text refuses trailing characters: "50x" parses as 50
  // but stops before the x. Values from 1 to 500 pass, while "0", "501" and a number too large for
  // int give the parameter error.
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), limit);
  if (ec != std::errc() || end != text.data() + text.size() || limit < 1 ||
      limit > kMaxProtocolLimit) {
    return errs::Fail(WeighingInvalidParameter("limit"));
  }
  return limit;
}

// Lists revisions, or one row per order when group is "order"; any other value of group counts as
// ungrouped. Limit and sorting are checked before the service is asked, so a bad parameter costs
// no query.
void HandleProtocols(const WeighingDeps& deps, httpx::ResponseWriter& w, httpx::Request& r) {
  const errs::Result<tenant::ID> tenant = WeighingBegin(r, deps, false);
  if (!tenant) return response::Error(w, tenant.error());
  errs::Result<int> limit = ProtocolLimit(r);
  if (!limit) return response::Error(w, limit.error());
  const std::vector<paging::Column<wg::Summary>>& columns = ProtocolColumns();
  errs::Result<paging::Sorting> sorting = paging::ReadSorting<wg::Summary>(r.url.Query(), columns);
  if (!sorting) return response::Error(w, sorting.error());
  const bool grouped = orders::QueryValue(r, "group") == "order";
  const std::string query = orders::QueryValue(r, "query");
  // ProtocolOrders takes no limit, so its rows are cut further down. Protocols gets the limit
  // itself, and the sorting then orders only the rows it returned.
  errs::Result<std::vector<wg::Summary>> rows =
      grouped ? deps.service->ProtocolOrders(r.context, *tenant, query)
              : deps.service->Protocols(r.context, *tenant, *limit, query);
  if (!rows) return response::Error(w, WeighingFault(rows.error()));
  std::vector<wg::Summary> sorted = paging::Sort<wg::Summary>(*rows, *sorting, columns);
  // Cut after sorting, so the first rows in the requested order remain: of 240 orders with a limit
  // of 100, all 240 are sorted and 100 kept. A limit of 0 means all and must not reach the resize.
  if (grouped && *limit > 0 && sorted.size() > static_cast<std::size_t>(*limit)) {
    sorted.resize(static_cast<std::size_t>(*limit));
  }
  WeighingProtocolListView view;
  view.protocols.reserve(sorted.size());
  for (const wg::Summary& s : sorted) view.protocols.push_back(WeighingProtocolRowOf(s));
  // Counts the rows in this answer, after the cut, and not everything that matched.
  view.count = static_cast<std::int64_t>(view.protocols.size());
  response::JSON(w, 200, view);
}

// Answers with all revisions the service holds for one order, in the order the service returns
// them.
void HandleProtocolHistory(const WeighingDeps& deps, httpx::ResponseWriter& w, httpx::Request& r) {
  const errs::Result<tenant::ID> tenant = WeighingBegin(r, deps, false);
  if (!tenant) return response::Error(w, tenant.error());
  errs::Result<wg::OrderNumber> order = wg::ParseOrderNumber(r.PathValue("orderNumber"));
  if (!order) return response::Error(w, WeighingFault(order.error()));
  errs::Result<std::vector<wg::Record>> history = deps.service->History(r.context, *tenant, *order);
  if (!history) return response::Error(w, WeighingFault(history.error()));
  // An order number that is well formed but has no revisions is a 404, not an empty list. The
  // parameter repeats the parsed number, not the raw path text.
  if (history->empty()) {
    return response::Error(
        w, apperr::New("document.not_found")
               .WithParams(chain::SafeParams({{"orderNumber", order->String()}},
                                             "httpapi: weighing parameters dropped")));
  }
  WeighingProtocolHistoryView view;
  view.order_number = order->String();
  for (const wg::Record& record : *history) view.revisions.push_back(WeighingRecordViewOf(record));
  view.count = static_cast<std::int64_t>(view.revisions.size());
  response::JSON(w, 200, view);
}

// Releases one protocol in the name of the person checked in at the station. The refusals come in
// a fixed order, from tenant and order number to body, rehearsal, station token and signer, and
// Release runs only when all of them have passed.
void HandleProtocolRelease(const WeighingDeps& deps, httpx::ResponseWriter& w, httpx::Request& r) {
  const errs::Result<tenant::ID> tenant = WeighingBegin(r, deps, false);
  if (!tenant) return response::Error(w, tenant.error());
  errs::Result<wg::OrderNumber> order = wg::ParseOrderNumber(r.PathValue("orderNumber"));
  if (!order) return response::Error(w, WeighingFault(order.error()));
  WeighingReleaseRequest in;
  // DecodeJSON gets the writer and has answered already when it fails; a second answer here would
  // be wrong.
  if (!response::DecodeJSON(w, r, in)) return;
  if (errs::Result<void> refused = RefuseRehearsal(r, deps, *tenant, order->String()); !refused) {
    return response::Error(w, refused.error());
  }
  // The token is mandatory on this route, so a blank one is refused before the operator is looked
  // up.
  if (textfold::TrimSpace(in.station_token).empty()) {
    return response::Error(w, apperr::New("authz.station_token_invalid"));
  }
  // The signer put into the record is the operator that this lookup returns for name and token,
  // not the text of the request.
  errs::Result<wg::Operator> signer =
      WeighingOperatorOf(r.context, deps, *tenant, in.signed_by, in.station_token);
  if (!signer) return response::Error(w, WeighingFault(signer.error()));
  errs::Result<wg::Record> released = deps.service->Release(
      r.context, *tenant, wg::ReleaseRequest{.order = *order, .signed_by = signer->String()});
  if (!released) return response::Error(w, WeighingFault(released.error()));
  response::JSON(w, 201, WeighingRecordAnswerOf(false, *released));
}

// The body of a release of several orders at once. The password is held in a type for secrets and
// read only through a view, and the optional method lets a missing field be told from an empty
// one.
struct CollectiveProtocolRequest {
  std::vector<std::string> order_numbers;
  ossl::SecretBytes password;
  std::optional<std::string> method;
  std::string signature_image;
  static const jsonx::Fields<CollectiveProtocolRequest>& JsonFields() {
    using T = CollectiveProtocolRequest;
    static const jsonx::Fields<T> fields{
        jsonx::Field<&T::order_numbers>("orderNumbers"),
        jsonx::Field<&T::password>("password"),
        jsonx::Field<&T::method>("method"),
        jsonx::Field<&T::signature_image>("signatureImage"),
    };
    return fields;
  }
};

// Releases many protocols with one proof of identity. Everything that concerns the request as a
// whole is settled first: session, configuration, body, rehearsal and approver. Only then is each
// order released on its own through the callback.
void HandleCollectiveProtocolRelease(const WeighingDeps& deps, httpx::ResponseWriter& w,
                                     httpx::Request& r) {
  const errs::Result<tenant::ID> tenant = WeighingBegin(r, deps, false);
  if (!tenant) return response::Error(w, tenant.error());
  const std::optional<kalvento::auth::Session> session = chain::SessionFrom(r.context);
  if (!session) return response::Error(w, apperr::New("auth.required"));
  // Checked before the body is read, so a station that cannot release at all asks nobody for a
  // password.
  if (!deps.approvals_queue || !deps.service->CanRelease() || !deps.release.Available()) {
    return response::Error(w, chain::Unavailable());
  }
  CollectiveProtocolRequest in;
  if (!response::DecodeJSON(w, r, in)) return;
  // Collects the faults of both readers below, so the client learns of a bad proof and bad order
  // numbers in one answer. Neither result may be used before Err has been asked.
  apperr::ValidationError faults = apperr::NewValidation();
  const domain::approvals::Proof proof =
      domain::approvals::ReadProof(in.method, in.password.view(), in.signature_image,
                                   /*allow_qes=*/false, faults);
  const std::vector<std::string> numbers =
      releases::ReadCollectiveIdentifiers(in.order_numbers, "orderNumbers", faults);
  if (std::optional<apperr::Error> refused = faults.Err()) return response::Error(w, *refused);
  // Before any password is examined: a rehearsal releases nothing.
  if (errs::Result<void> refused = RefuseRehearsal(r, deps, *tenant, ""); !refused) {
    return response::Error(w, refused.error());
  }
  // Examines the password once for all orders. An empty result means the answer has been written
  // through w already.
  const std::optional<integrations::release::ReleaseApprover> approver =
      releases::AuthenticateRelease(w, r, in.password.view(), proof.method, deps.release);
  if (!approver) return;
  const bool drawn = proof.method == domain::approvals::Method::kDrawn;
  // The callback captures locals of this handler by reference, so it must not be kept beyond this
  // call. An error it returns concerns the one order whose number it was given.
  releases::AnswerCollectiveRelease(
      w, r, *deps.approvals_queue, *tenant, numbers, proof.method,
      releases::CollectiveRecords::kProtocols,
      [&](const ctx::Context& c,
          const std::string& id) -> errs::Result<domain::approvals::Approval> {
        KV_ASSIGN_OR_RETURN(const wg::OrderNumber order, wg::ParseOrderNumber(id));
        // The name comes from the authenticated approver, not from the request body.
        wg::ReleaseRequest request{.order = order, .signed_by = approver->name};
        // Only a drawn signature adds account and drawing; with other methods both stay unset.
        if (drawn) {
          request.account = approver->account;
          request.drawing = proof.drawing;
        }
        KV_TRY(deps.service->Release(c, *tenant, request));
        // The released record is not passed on; the empty approval only satisfies the callback's
        // return type and signals success.
        return domain::approvals::Approval{};
      });
}

// Verifies the journal's hash chain for an administrator. It takes its tenant from OrderTenant,
// which answers a refusal itself, and not from WeighingBegin as the other handlers do.
void HandleProtocolChain(const WeighingDeps& deps, httpx::ResponseWriter& w, httpx::Request& r) {
  const std::optional<tenant::ID> tenant = chain::OrderTenant(w, r);
  if (!tenant) return;
  const kalvento::auth::Session session = *chain::SessionFrom(r.context);
  // The capability is required for this very tenant, so administering another pharmacy does not
  // suffice.
  if (errs::Result<void> allowed = authz::Require(chain::PrincipalFrom(r.context, session),
                                                  authz::Capability::kAdministerPharmacy, *tenant);
      !allowed) {
    return response::Error(w, allowed.error());
  }
  // Verification is optional in the configuration. The check follows the authorization, so a
  // caller without the right is refused and does not learn whether it is configured.
  if (!deps.chain) return response::Error(w, chain::Unavailable());
  errs::Result<wg::ChainState> state = deps.chain(r.context, *tenant);
  // Only a verification that could not be carried out is an error; a chain found broken goes on to
  // the 200 answer below.
  if (!state) return response::Error(w, WeighingFault(state.error()));
  WeighingChainView view;
  view.valid = state->Valid();
  view.count = state->entries;
  // Copied only for a broken chain, so a valid one sends no misleading position.
  if (!state->Valid()) view.broken_at = state->broken_at;
  view.head = state->head;
  response::JSON(w, 200, view);
}

// ---- qualified release in two steps ----------------------------------------

constexpr releases::QESFamily kProtocolQES{
    .kind = "protokoll",
    .failed = "weighing.qes_failed",
    .ticket_invalid = "weighing.qes_ticket_invalid",
    .payload_mismatch = "weighing.qes_payload_mismatch",
    .identity_mismatch = "weighing.qes_identity_mismatch",
    .fault = WeighingFault,
};

// The protocol a qualified release of one request reads and files through
// the weighing service, which files it only over the revision it signed.
class ProtocolQESRecords final : public domain::qes::Records {
 public:
  // Binds the object to one tenant, because the calls that follow name only the order as their
  // subject. The service is held by reference and must outlive the object.
  ProtocolQESRecords(const wg::Service& service, tenant::ID tenant)
      : service_(service), tenant_(std::move(tenant)) {}

  errs::Result<std::string> Payload(const ctx::Context& c, std::string_view subject,
                                    const domain::qes::Signature& partial) override {
    KV_ASSIGN_OR_RETURN(const wg::OrderNumber order, wg::ParseOrderNumber(subject));
    // The payload depends on signer and time as well as on the order, so both have to be settled
    // before anything is signed.
    return service_.QESPayload(c, tenant_, order, partial.signed_by, partial.signed_at);
  }

  // Files the finished signature. The payload is not taken from the caller but built again from
  // the order and from the signer and time in the signature, so AttachQES gets the payload as the
  // current record yields it.
  errs::Result<void> Commit(const ctx::Context& c, std::string_view subject,
                            const domain::qes::Signature& signature) override {
    KV_ASSIGN_OR_RETURN(const wg::OrderNumber order, wg::ParseOrderNumber(subject));
    KV_ASSIGN_OR_RETURN(
        std::string payload,
        service_.QESPayload(c, tenant_, order, signature.signed_by, signature.signed_at));
    // The certificate starts out empty and is filled only if the signature brought one; the
    // container states that the value is a raw signature.
    wg::QESRelease release{.value = signature.value,
                           .algorithm = signature.algorithm,
                           .container = wg::ReleaseContainer::kRawPKCS11,
                           .certificate = std::nullopt};
    if (signature.certificate) {
      release.certificate = wg::ReleaseCertificate{.subject = signature.certificate->subject,
                                                   .serial = signature.certificate->serial,
                                                   .chain = signature.certificate->chain};
    }
    KV_ASSIGN_OR_RETURN(wg::Record filed,
                        service_.AttachQES(c, tenant_,
                                           wg::AttachQESRequest{.order = order,
                                                                .signed_by = signature.signed_by,
                                                                .signed_at = signature.signed_at,
                                                                .payload = std::move(payload),
                                                                .signature = std::move(release)}));
    // Commit can report only success or failure, so the record is kept here for
    // HandleProtocolQESFinish to answer with. It is set last, after the filing has succeeded.
    released_ = std::move(filed);
    return {};
  }

  // Empty until Commit has succeeded.
  const std::optional<wg::Record>& released() const { return released_; }

 private:
  const wg::Service& service_;
  const tenant::ID tenant_;
  std::optional<wg::Record> released_;
};

// What both steps know once the common checks have passed: the tenant and the parsed order number.
struct ProtocolQESCall {
  tenant::ID tenant;
  wg::OrderNumber order;
};

// The checks both steps take first.
errs::Result<ProtocolQESCall> StartProtocolQES(const WeighingDeps& deps, const httpx::Request& r) {
  KV_ASSIGN_OR_RETURN(tenant::ID tenant, WeighingBegin(r, deps, false));
  // Both parts are needed, one to identify the approver and one for the two-step exchange; if
  // either is missing, neither step is offered.
  if (!deps.release.identify || !deps.qes.handshake) return errs::Fail(chain::Unavailable());
  errs::Result<wg::OrderNumber> order = wg::ParseOrderNumber(r.PathValue("orderNumber"));
  // Mapped here already, so the handlers can pass any error of this function straight to
  // response::Error.
  if (!order) return errs::Fail(WeighingFault(order.error()));
  return ProtocolQESCall{std::move(tenant), std::move(*order)};
}

// Takes the time from the weighing service, so the signing steps and the service share one clock.
// The closure holds its own copy of the service pointer and does not refer to deps.
clock::NowFunc ProtocolClock(const WeighingDeps& deps) {
  return [service = deps.service] { return service->Now(); };
}

// First step: checks the order, identifies the approver and hands over to PrepareQES, which writes
// the answer. Nothing is filed here; only the Commit of the second step does that.
void HandleProtocolQESPrepare(const WeighingDeps& deps, httpx::ResponseWriter& w,
                              httpx::Request& r) {
  const errs::Result<ProtocolQESCall> call = StartProtocolQES(deps, r);
  if (!call) return response::Error(w, call.error());
  // Refused before the body is read, as a rehearsal has nothing to sign.
  if (errs::Result<void> refused = RefuseRehearsal(r, deps, call->tenant, call->order.String());
      !refused) {
    return response::Error(w, refused.error());
  }
  releases::QESPrepareRequest in;
  if (!response::DecodeJSON(w, r, in)) return;
  const std::optional<integrations::release::ReleaseApprover> approver =
      releases::QESApproverOf(w, r, *deps.release.identify);
  if (!approver) return;
  // The signer's name is that of the identified approver; the body contributes only the name of
  // the certificate.
  releases::PrepareQES(w, r, kProtocolQES, deps.qes, call->tenant, call->order.String(),
                       approver->name, in.certificate_name,
                       std::make_shared<ProtocolQESRecords>(*deps.service, call->tenant),
                       ProtocolClock(deps));
}

// Second step: takes the signature and has it filed. It is a request of its own, so tenant,
// configuration, order, rehearsal and approver are all checked again and not assumed from the
// first step.
void HandleProtocolQESFinish(const WeighingDeps& deps, httpx::ResponseWriter& w,
                             httpx::Request& r) {
  const errs::Result<ProtocolQESCall> call = StartProtocolQES(deps, r);
  if (!call) return response::Error(w, call.error());
  releases::QESFinishRequest in;
  if (!response::DecodeJSON(w, r, in)) return;
  if (errs::Result<void> refused = RefuseRehearsal(r, deps, call->tenant, call->order.String());
      !refused) {
    return response::Error(w, refused.error());
  }
  // Turns the body into a checked submission before the approver is identified, so a malformed
  // request ends early.
  errs::Result<releases::QESSubmission> submission = releases::ReadQESSubmission(in);
  if (!submission) return response::Error(w, submission.error());
  const std::optional<integrations::release::ReleaseApprover> approver =
      releases::QESApproverOf(w, r, *deps.release.identify);
  if (!approver) return;
  // Kept in a variable, unlike in the first step, because the filed record is read from it after
  // FinishQES returns.
  auto records = std::make_shared<ProtocolQESRecords>(*deps.service, call->tenant);
  // False means that FinishQES has written the answer itself.
  if (!releases::FinishQES(w, r, kProtocolQES, deps.qes, call->order.String(), approver->name,
                           *submission, in.signature, records, ProtocolClock(deps))) {
    return;
  }
  // Relies on FinishQES returning true only after Commit has run; released() is empty before that,
  // and the dereference needs a value.
  response::JSON(w, 201, WeighingRecordAnswerOf(false, *records->released()));
}

}  // namespace

// Each closure holds its own copy of deps. The chain has an address outside /protocols/, so its
// name can never be taken for an order number by the history route.
void RegisterWeighingProtocols(chain::APIMux& mux, const WeighingDeps& deps) {
  mux.Handle("GET /api/v1/protocols",
             [deps](httpx::ResponseWriter& w, httpx::Request& r) { HandleProtocols(deps, w, r); });
  mux.Handle(
      "GET /api/v1/protocols/{orderNumber}",
      [deps](httpx::ResponseWriter& w, httpx::Request& r) { HandleProtocolHistory(deps, w, r); });
  mux.Handle("GET /api/v1/protocol-chain", [deps](httpx::ResponseWriter& w, httpx::Request& r) {
    HandleProtocolChain(deps, w, r);
  });
  mux.Handle("POST /api/v1/protocols/releases",
             [deps](httpx::ResponseWriter& w, httpx::Request& r) {
               HandleCollectiveProtocolRelease(deps, w, r);
             });
  mux.Handle(
      "POST /api/v1/protocols/{orderNumber}/release",
      [deps](httpx::ResponseWriter& w, httpx::Request& r) { HandleProtocolRelease(deps, w, r); });
  mux.Handle("POST /api/v1/protocols/{orderNumber}/qes/prepare",
             [deps](httpx::ResponseWriter& w, httpx::Request& r) {
               HandleProtocolQESPrepare(deps, w, r);
             });
  mux.Handle(
      "POST /api/v1/protocols/{orderNumber}/qes/finish",
      [deps](httpx::ResponseWriter& w, httpx::Request& r) { HandleProtocolQESFinish(deps, w, r); });
}

}  // namespace kalvento::httpapi::weighing
