/*
 * Prints documents that the server prepares, on the workstation's own printers. Do and Batch each
 * fill in a call and hand it to Run, which opens the preparation, then fetches, checks, prints and
 * completes one document after another; each step is one POST made by Call. Run returns a record
 * per document, from which Do builds a single outcome and Batch a result grouped by order. The
 * object keeps no state between runs: the steps of one run are tied together by a random id.
 */
#include "app/networkclient/network_printing.h"

#include "internal/httpapi/station/station.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/platform/encoding/hex.h"
#include "internal/platform/jsonx/mapping.h"
#include "internal/platform/ossl/random.h"
#include "internal/platform/ossl/sha256.h"
#include "internal/repository/printing/records.h"

namespace kalvento::app::networkclient {

namespace np = networkprinting;
namespace pr = domain::printing;
namespace rp = repository::printing;

namespace {

errs::Error Unavailable() { return apperr::New("internal.unavailable"); }

// The outcome the printer gave, in the form the server records.
np::Result ResultOf(const errs::Result<pr::Dispatch>& dispatched) {
  // A failed dispatch keeps its own code if the error carries an application fault; any other
  // error is recorded as internal.unavailable.
  if (!dispatched) {
    const auto fault = apperr::From(dispatched.error());
    return np::Result{.state = std::string(rp::kStateFailed),
                      .code = fault ? std::string(fault->code().String()) : "internal.unavailable"};
  }
  // Tested before pending, so a dispatch with both flags set is recorded as deduplicated.
  if (dispatched->deduplicated) return np::Result{.state = std::string(rp::kStateDeduplicated)};
  if (dispatched->pending) {
    return np::Result{.state = std::string(rp::kStatePending),
                      .code = std::string(np::kCodePending)};
  }
  return np::Result{.state = std::string(rp::kStatePrinted)};
}

}  // namespace

// Sends one step and decodes the answer. Only a 200 is decoded as an Answer; any other status
// becomes an error, so callers need not look at the status.
errs::Result<np::Answer> NetworkDesktopPrinting::Call(const ctx::Context& c,
                                                      const np::Call& call) const {
  if (client_ == nullptr) return errs::Fail(ServerRequired());
  KV_ASSIGN_OR_RETURN(const std::string body, jsonx::Encode(call));
  KV_ASSIGN_OR_RETURN(const Reply reply, client_->Exchange(c, "POST", kNetworkPrintPath, body));
  // Decided by the status alone, before the body is searched for a code.
  if (reply.status == 401) return errs::Fail(apperr::New("auth.required"));
  if (reply.status != 200) {
    // The server's fault, as it named it.
    const std::size_t at = reply.body.find("\"code\":\"");
    if (at == std::string::npos) return errs::Fail(Unavailable());
    // The searched text is 8 characters long, so the code starts at at + 8. In
    // {"code":"auth.required"} the match is at 1, the code starts at 9 and the closing quote is at
    // 22, which gives 22 - 1 - 8 = 13 characters. The search expects no space after the colon; a
    // body written otherwise gives internal.unavailable.
    const std::string code = reply.body.substr(at + 8, reply.body.find('"', at + 8) - at - 8);
    // A code this program does not know is not passed on, but replaced by internal.unavailable.
    if (auto known = apperr::ParseCode(code)) return errs::Fail(apperr::New(*known));
    return errs::Fail(Unavailable());
  }
  np::Answer answer;
  KV_TRY(jsonx::Decode(reply.body, answer));
  return answer;
}

// Callers set the kind and the request or batch; profile, action, id and index are overwritten
// here. A failing document is recorded in its result and the loop goes on, whereas a failed call
// to the server ends the run with an error and drops the records gathered so far, even if
// documents were already printed.
errs::Result<std::vector<NetworkDesktopPrinting::Printed>> NetworkDesktopPrinting::Run(
    const ctx::Context& c, const tenant::ID& tenant, np::Call begin) const {
  if (profiles_ == nullptr || printers_ == nullptr) return errs::Fail(Unavailable());
  // The station comes from the context of the request, not from the print request, and selects the
  // profile sent to the server.
  KV_ASSIGN_OR_RETURN(const domain::stations::StationID station,
                      domain::stations::ParseStationID(httpapi::station::From(c)));
  KV_ASSIGN_OR_RETURN(begin.profile, profiles_->PrintProfile(c, tenant, station));
  KV_ASSIGN_OR_RETURN(const std::string id, ossl::RandomBytes(16));
  begin.action = std::string(np::kActionBegin);
  // 16 random bytes become 32 hex digits; the next and complete steps repeat this id so that they
  // refer to the preparation opened here.
  begin.id = encoding::EncodeHex(id);
  begin.index = 0;
  KV_ASSIGN_OR_RETURN(const np::Answer begun, Call(c, begin));
  // The total comes from the server and drives the loop, so it is bounded before use. Zero is
  // allowed and returns an empty list, which Do treats as an error and Batch as a run without
  // orders.
  if (begun.total < 0 || begun.total > np::kMaxDocuments) return errs::Fail(Unavailable());
  std::vector<Printed> out;
  for (std::int64_t i = 0; i < begun.total; ++i) {
    KV_ASSIGN_OR_RETURN(
        const np::Answer next,
        Call(c, np::Call{.action = std::string(np::kActionNext), .id = begin.id, .index = i}));
    // Even a document the server has settled must carry its prepared form, since Do and Batch read
    // the plan from it.
    if (!next.prepared) return errs::Fail(Unavailable());
    Printed printed{.prepared = *next.prepared};
    if (next.state != np::kStatePrepared) {
      // The server settled the document itself (its rendering failed, or an
      // earlier outcome stands) or cannot say: nothing is printed, and an
      // unsettled document is reported as uncertain.
      printed.result =
          next.result.value_or(np::Result{.state = std::string(rp::kStateUncertain),
                                          .code = std::string(np::kCodeAgentUnreachable)});
      out.push_back(std::move(printed));
      // Skips the complete step as well as the printing: no outcome is reported back for a
      // document that was not in the prepared state.
      continue;
    }
    // Refers into printed, so printed may be moved into the list only after the last use of doc.
    const pr::PreparedDocument& doc = printed.prepared;
    // The digest is compared as text, so the server must write it in the same hex form as
    // EncodeHex. The check comes before the rehearsal test, so a rehearsed document with a wrong
    // digest fails too.
    if (encoding::EncodeHex(ossl::SHA256(doc.document.bytes)) != next.document_digest) {
      // Not the document the server named: nothing reaches a printer.
      printed.result =
          np::Result{.state = std::string(rp::kStateFailed), .code = "internal.unavailable"};
    } else if (doc.simulated) {
      printed.result = np::Result{.state = std::string(rp::kStateSimulated)};
    } else {
      const pr::DeviceJob job{.device_media = doc.plan.device_media,
                              .tenant = tenant,
                              .printer = doc.plan.printer,
                              .copies = doc.plan.copies,
                              .document = doc.document,
                              .paper = doc.plan.paper,
                              .scale = doc.plan.scale,
                              .orientation = doc.plan.orientation};
      const errs::Result<pr::Dispatch> dispatched = printers_->Dispatch(c, job);
      // After a failed dispatch the field keeps its default value, and the failure is carried by
      // result alone.
      if (dispatched) printed.dispatch = *dispatched;
      printed.result = ResultOf(dispatched);
    }
    // Runs for failed and simulated documents too, and before the next document is fetched, so the
    // server hears the outcome of document 0 before it is asked for document 1.
    errs::Result<np::Answer> completed =
        Call(c, np::Call{.action = std::string(np::kActionComplete),
                         .id = begin.id,
                         .index = i,
                         .result = printed.result});
    if (!completed) return errs::Fail(completed.error());
    out.push_back(std::move(printed));
  }
  return out;
}

errs::Result<pr::Outcome> NetworkDesktopPrinting::Do(const ctx::Context& c,
                                                     const tenant::ID& tenant, const pr::Intent&,
                                                     const pr::Request& request) const {
  pr::Request sent = request;
  // Run takes the station from the context, so the one in the request is cleared in the copy that
  // is sent.
  sent.station = {};
  KV_ASSIGN_OR_RETURN(
      const std::vector<Printed> printed,
      Run(c, tenant, np::Call{.kind = std::string(np::kKindSingle), .request = sent}));
  if (printed.empty()) return errs::Fail(Unavailable());
  // An Outcome has room for one plan and one document; they are taken from the last record.
  const Printed& last = printed.back();
  if (last.result.state == rp::kStateFailed) {
    // The result holds its code as text, which must be parsed back into a known code to become an
    // error again.
    const std::optional<apperr::Code> code = apperr::ParseCode(last.result.code);
    return errs::Fail(code ? apperr::New(*code) : Unavailable());
  }
  return pr::Outcome{.delivery = pr::Delivery::kPrint,
                     .plan = last.prepared.plan,
                     .document = last.prepared.document,
                     .printed = last.dispatch.printed,
                     .pending = last.dispatch.pending,
                     .deduplicated = last.dispatch.deduplicated,
                     .simulated = last.prepared.simulated};
}

errs::Result<pr::BatchRun> NetworkDesktopPrinting::Batch(const ctx::Context& c,
                                                         const tenant::ID& tenant,
                                                         const pr::Intent&,
                                                         const pr::BatchRequest& request) const {
  KV_ASSIGN_OR_RETURN(
      const std::vector<Printed> printed,
      Run(c, tenant, np::Call{.kind = std::string(np::kKindBatch), .batch = request}));
  pr::BatchRun run;
  for (const Printed& p : printed) {
    // Any state other than failed counts as ok here, pending and uncertain included.
    const bool ok = p.result.state != rp::kStateFailed;
    // Compares with the last order only, so documents of one order must be adjacent: orders A, A,
    // B give two entries, but A, B, A would give three. The pointer is taken anew for each
    // document because emplace_back may move the entries.
    pr::OrderOutcome* order =
        run.orders.empty() || run.orders.back().order != p.prepared.plan.order
            ? &run.orders.emplace_back(
                  pr::OrderOutcome{.order = p.prepared.plan.order, .code = {}, .documents = {}})
            : &run.orders.back();
    order->documents.push_back(pr::DocumentOutcome{.failure = {},
                                                   .fault = std::nullopt,
                                                   .doc = p.prepared.plan.doc,
                                                   .copies = p.prepared.plan.copies,
                                                   .ok = ok,
                                                   .printed = p.dispatch.printed,
                                                   .code = ok ? "" : p.result.code});
    // One simulated document marks the whole run as simulated.
    run.simulated = run.simulated || p.prepared.simulated;
  }
  // Counts orders, not documents.
  run.summary.total = static_cast<std::int64_t>(run.orders.size());
  for (const pr::OrderOutcome& o : run.orders) {
    std::int64_t good = 0;
    for (const pr::DocumentOutcome& d : o.documents) good += d.ok;
    // Each order raises exactly one counter: with three documents, three good ones make it
    // completed, none failed, and one or two partial. An order is created together with its first
    // document, so an empty one cannot count as completed here.
    if (good == static_cast<std::int64_t>(o.documents.size())) {
      ++run.summary.completed;
    } else if (good == 0) {
      ++run.summary.failed;
    } else {
      ++run.summary.partial;
    }
  }
  return run;
}

errs::Result<pr::Document> NetworkDesktopPrinting::Specimen(const ctx::Context&, const tenant::ID&,
                                                            std::string_view,
                                                            const pr::Intent&) const {
  return errs::Fail(Unavailable());
}

std::pair<pr::RunProgress, bool> NetworkDesktopPrinting::BatchProgress(const tenant::ID&,
                                                                       const std::string&) const {
  // No progress is kept between calls, so any run id gets an empty progress and false.
  return {pr::RunProgress{}, false};
}

errs::Result<pr::Outcome> NetworkDesktopPrinting::Reprint(const ctx::Context&, const tenant::ID&,
                                                          std::string_view,
                                                          const pr::Intent&) const {
  return errs::Fail(Unavailable());
}

errs::Result<pr::Outcome> NetworkDesktopPrinting::ProductTypeDocument(
    const ctx::Context&, const tenant::ID&, const domain::products::Key&,
    domain::products::DocumentKind, const domain::stations::StationID&, const pr::Intent&) const {
  return errs::Fail(Unavailable());
}

}  // namespace kalvento::app::networkclient
