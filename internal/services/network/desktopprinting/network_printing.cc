#include "internal/services/network/desktopprinting/network_printing.h"

#include <set>

#include "internal/kernel/apperr/apperr.h"
#include "internal/platform/encoding/hex.h"
#include "internal/platform/jsonx/mapping.h"
#include "internal/platform/ossl/random.h"
#include "internal/platform/ossl/sha256.h"
#include "internal/platform/urlx/urlx.h"
#include "internal/repository/printing/records.h"

namespace kalvento::desktopprinting {

namespace np = networkprinting;
namespace pr = domain::printing;
namespace rp = repository::printing;
namespace lh = services::localhardware;

namespace {

errs::Error Unavailable() { return apperr::New("internal.unavailable"); }

// The outcome the printer gave, in the form the server records.
np::Result ResultOf(const errs::Result<pr::Dispatch>& dispatched) {
  if (!dispatched) {
    const auto fault = apperr::From(dispatched.error());
    return np::Result{.state = rp::PrintState::kFailed,
                      .code = fault ? std::string(fault->code().String()) : "internal.unavailable"};
  }
  if (dispatched->deduplicated) return np::Result{.state = rp::PrintState::kDeduplicated};
  if (dispatched->pending) {
    return np::Result{.state = rp::PrintState::kPending, .code = std::string(np::kCodePending)};
  }
  return np::Result{.state = rp::PrintState::kPrinted};
}

// The flow as the journal keeps it once the server has begun it: the begin
// call as sent and its digests, the caller as the server named it, the plans.
errs::Result<lh::LocalPrintFlow> BegunFlow(const np::Call& begin, const np::Answer& begun) {
  KV_ASSIGN_OR_RETURN(std::string text, jsonx::Encode(begin));
  np::Call anonymous = begin;
  anonymous.id.clear();
  KV_ASSIGN_OR_RETURN(std::string fingerprint, np::DigestBegin(anonymous));
  KV_ASSIGN_OR_RETURN(std::string digest, np::DigestBegin(begin));
  return lh::LocalPrintFlow{.id = begin.id,
                            .actor = begun.actor,
                            .begin = std::move(text),
                            .fingerprint = std::move(fingerprint),
                            .digest = std::move(digest),
                            .plans = begun.plans,
                            .results = {},
                            .finished_at = {},
                            .terminal_code = {}};
}

// The server's refusal as it named it: auth.required for an ended session,
// a registered code as that fault, anything else internal.unavailable.
errs::Error FaultOf(const Reply& reply) {
  if (reply.status == 401) return apperr::New("auth.required");
  const std::size_t at = reply.body.find("\"code\":\"");
  if (at == std::string::npos) return Unavailable();
  const std::string code = reply.body.substr(at + 8, reply.body.find('"', at + 8) - at - 8);
  if (auto known = apperr::ParseCode(code)) return apperr::New(*known);
  return Unavailable();
}

// The document name a PDF answer gives in its disposition, without ".pdf".
std::string DocumentNameOf(const Reply& reply, std::string_view fallback) {
  const std::string disposition = reply.header.Get("Content-Disposition");
  constexpr std::string_view kFilename = "filename=\"";
  const std::size_t at = disposition.find(kFilename);
  if (at == std::string::npos) return std::string(fallback);
  std::string name = disposition.substr(at + kFilename.size());
  name = name.substr(0, name.find('"'));
  if (name.ends_with(".pdf")) name.resize(name.size() - 4);
  return name.empty() ? std::string(fallback) : name;
}

}  // namespace

errs::Result<np::Answer> NetworkDesktopPrinting::Call(const ctx::Context& c,
                                                      const np::Call& call) const {
  if (client_ == nullptr) return errs::Fail(ServerRequired());
  KV_ASSIGN_OR_RETURN(const std::string body, jsonx::Encode(call));
  KV_ASSIGN_OR_RETURN(const Reply reply, client_->Exchange(c, "POST", kNetworkPrintPath, body));
  if (reply.status != 200) return errs::Fail(FaultOf(reply));
  np::Answer answer;
  KV_TRY(jsonx::Decode(reply.body, answer));
  return answer;
}

errs::Result<std::vector<NetworkDesktopPrinting::Printed>> NetworkDesktopPrinting::Run(
    const ctx::Context& c, const tenant::ID& tenant, np::Call begin,
    const std::function<void(const np::Answer&, const Printed&)>& settled) const {
  if (profiles_ == nullptr || printers_ == nullptr) return errs::Fail(Unavailable());
  if (!print_mu_.TryLock()) return errs::Fail(apperr::New("print.pending"));
  const errs::Result<void> recovered = RecoverHeld(c);
  errs::Result<std::vector<Printed>> ran =
      recovered ? RunHeld(c, tenant, std::move(begin), settled) : errs::Fail(recovered.error());
  print_mu_.Unlock();
  return ran;
}

errs::Result<void> NetworkDesktopPrinting::Recover(const ctx::Context& c) const {
  if (!print_mu_.TryLock()) return errs::Fail(apperr::New("print.pending"));
  errs::Result<void> recovered = RecoverHeld(c);
  print_mu_.Unlock();
  return recovered;
}

errs::Result<void> NetworkDesktopPrinting::RecoverHeld(const ctx::Context& c) const {
  if (journal_ == nullptr) return {};
  KV_ASSIGN_OR_RETURN(std::optional<lh::LocalPrintFlow> held, journal_->PrintFlow(c));
  if (!held || held->finished_at != clock::Instant{}) return {};
  // Only the signed-in member of staff can report the flow.
  if (client_ == nullptr) return errs::Fail(ServerRequired());
  if (client_->SessionCookie().empty()) return errs::Fail(apperr::New("auth.required"));
  lh::LocalPrintFlow flow = *std::move(held);
  // A refusal of the flow as such ends it here; the server's absence or an
  // ended session keeps it for the next attempt.
  const auto refused = [&](const errs::Error& err) -> errs::Result<void> {
    const std::optional<apperr::Error> fault = apperr::From(err);
    const std::string code = fault ? std::string(fault->code().String()) : "";
    if (code.empty() || code == "auth.required" || code == "internal.unavailable") {
      return errs::Fail(err);
    }
    flow.finished_at = now_();
    flow.terminal_code = code;
    return journal_->SavePrintFlow(c, flow);
  };
  for (std::size_t i = 0; i < flow.results.size(); ++i) {
    errs::Result<np::Answer> completed =
        Call(c, np::Call{.action = std::string(np::kActionComplete),
                         .id = flow.id,
                         .index = static_cast<std::int64_t>(i),
                         .result = flow.results[i].result});
    if (!completed) return refused(completed.error());
  }
  if (flow.results.size() < flow.plans.size()) {
    // The documents no printer has seen are not printed after the fact.
    errs::Result<np::Answer> cancelled =
        Call(c, np::Call{.action = std::string(np::kActionCancel), .id = flow.id});
    if (!cancelled) return refused(cancelled.error());
    flow.terminal_code = std::string(np::kCodeAgentUnreachable);
  }
  flow.finished_at = now_();
  return journal_->SavePrintFlow(c, flow);
}

errs::Result<std::vector<NetworkDesktopPrinting::Printed>> NetworkDesktopPrinting::RunHeld(
    const ctx::Context& c, const tenant::ID& tenant, np::Call begin,
    const std::function<void(const np::Answer&, const Printed&)>& settled) const {
  KV_ASSIGN_OR_RETURN(
      const domain::stations::StationID station,
      domain::stations::ParseStationID(station_of_ ? station_of_(c) : std::string()));
  KV_ASSIGN_OR_RETURN(begin.profile, profiles_->PrintProfile(c, tenant, station));
  KV_ASSIGN_OR_RETURN(const std::string id, ossl::RandomBytes(16));
  begin.action = std::string(np::kActionBegin);
  begin.id = encoding::EncodeHex(id);
  begin.index = 0;
  KV_ASSIGN_OR_RETURN(const np::Answer begun, Call(c, begin));
  if (begun.total < 0 || begun.total > np::kMaxDocuments) return errs::Fail(Unavailable());
  std::optional<lh::LocalPrintFlow> flow;
  if (journal_ != nullptr) {
    if (static_cast<std::int64_t>(begun.plans.size()) != begun.total) {
      return errs::Fail(Unavailable());
    }
    KV_ASSIGN_OR_RETURN(flow, BegunFlow(begin, begun));
    KV_TRY(journal_->SavePrintFlow(c, *flow));
  }
  std::vector<Printed> out;
  for (std::int64_t i = 0; i < begun.total; ++i) {
    KV_ASSIGN_OR_RETURN(
        const np::Answer next,
        Call(c, np::Call{.action = std::string(np::kActionNext), .id = begin.id, .index = i}));
    if (!next.prepared) return errs::Fail(Unavailable());
    Printed printed{.prepared = *next.prepared};
    const pr::PreparedDocument& doc = printed.prepared;
    if (next.state != np::AnswerState::kPrepared) {
      // The server settled the document itself (its rendering failed, or an
      // earlier outcome stands) or cannot say: nothing is printed, and an
      // unsettled document is reported as uncertain.
      printed.result = next.result.value_or(np::Result{
          .state = rp::PrintState::kUncertain, .code = std::string(np::kCodeAgentUnreachable)});
    } else if (encoding::EncodeHex(ossl::SHA256(doc.document.bytes)) != next.document_digest) {
      // Not the document the server named: nothing reaches a printer.
      printed.result = np::Result{.state = rp::PrintState::kFailed, .code = "internal.unavailable"};
    } else if (doc.simulated) {
      printed.result = np::Result{.state = rp::PrintState::kSimulated};
    } else {
      const pr::DeviceJob job{.device_media = doc.plan.device_media,
                              .tenant = tenant,
                              .printer = doc.plan.printer,
                              .copies = doc.plan.copies,
                              .document = doc.document,
                              .paper = doc.plan.paper,
                              .scale = doc.plan.scale,
                              .orientation = doc.plan.orientation};
      // Before the printer sees it, the journal holds the document as
      // uncertain: a crash from here on never prints it again.
      if (flow) {
        flow->results.push_back(lh::LocalPrintFlowResult{
            .plan = flow->plans[static_cast<std::size_t>(i)],
            .result = np::Result{.state = rp::PrintState::kUncertain,
                                 .code = std::string(np::kCodeAgentUnreachable)},
            .simulated = false});
        KV_TRY(journal_->SavePrintFlow(c, *flow));
        flow->results.pop_back();
      }
      const errs::Result<pr::Dispatch> dispatched = printers_->Dispatch(c, job);
      if (dispatched) printed.dispatch = *dispatched;
      printed.result = ResultOf(dispatched);
    }
    errs::Result<void> kept;
    if (flow) {
      flow->results.push_back(lh::LocalPrintFlowResult{
          .plan = flow->plans[static_cast<std::size_t>(i)],
          .result = printed.result,
          .simulated = printed.result.state == rp::PrintState::kSimulated});
      kept = journal_->SavePrintFlow(c, *flow);
    }
    if (next.state == np::AnswerState::kPrepared) {
      errs::Result<np::Answer> completed =
          Call(c, np::Call{.action = std::string(np::kActionComplete),
                           .id = begin.id,
                           .index = i,
                           .result = printed.result});
      if (!completed) return errs::Fail(completed.error());
    }
    // The server knows the outcome either way; a journal that missed it
    // ends the flow, which the next print settles.
    if (!kept) return errs::Fail(kept.error());
    if (settled) settled(begun, printed);
    out.push_back(std::move(printed));
  }
  if (flow) {
    flow->finished_at = now_();
    KV_TRY(journal_->SavePrintFlow(c, *flow));
  }
  return out;
}

errs::Result<pr::Outcome> NetworkDesktopPrinting::RunOne(const ctx::Context& c,
                                                         const tenant::ID& tenant,
                                                         np::Call begin) const {
  KV_ASSIGN_OR_RETURN(const std::vector<Printed> printed, Run(c, tenant, std::move(begin)));
  if (printed.empty()) return errs::Fail(Unavailable());
  const Printed& last = printed.back();
  if (last.result.state == rp::PrintState::kFailed) {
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

errs::Result<pr::Outcome> NetworkDesktopPrinting::Do(const ctx::Context& c,
                                                     const tenant::ID& tenant, const pr::Intent&,
                                                     const pr::Request& request) const {
  pr::Request sent = request;
  sent.station = {};
  return RunOne(c, tenant, np::Call{.kind = std::string(np::kKindSingle), .request = sent});
}

errs::Result<pr::BatchRun> NetworkDesktopPrinting::Batch(const ctx::Context& c,
                                                         const tenant::ID& tenant,
                                                         const pr::Intent&,
                                                         const pr::BatchRequest& request) const {
  // The progress counts orders, as the plans name them; the run is tracked
  // from its plans until it ends.
  std::function<void()> untrack = [] {};
  std::int64_t done = 0;
  std::optional<std::string> current;
  const auto settled = [&](const np::Answer& begun, const Printed& p) {
    if (current == p.prepared.plan.order) return;
    if (!current) {
      std::set<std::string> orders;
      for (const pr::Plan& plan : begun.plans) orders.insert(plan.order);
      untrack = runs_->Begin(tenant, request.run_id, static_cast<std::int64_t>(orders.size()));
    } else {
      ++done;
    }
    current = p.prepared.plan.order;
    runs_->Advance(tenant, request.run_id, done, *current);
  };
  errs::Result<std::vector<Printed>> ran =
      Run(c, tenant, np::Call{.kind = std::string(np::kKindBatch), .batch = request}, settled);
  untrack();
  if (!ran) return errs::Fail(ran.error());
  const std::vector<Printed>& printed = *ran;
  pr::BatchRun run;
  for (const Printed& p : printed) {
    const bool ok = p.result.state != rp::PrintState::kFailed;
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
    run.simulated = run.simulated || p.prepared.simulated;
  }
  run.summary.total = static_cast<std::int64_t>(run.orders.size());
  for (const pr::OrderOutcome& o : run.orders) {
    std::int64_t good = 0;
    for (const pr::DocumentOutcome& d : o.documents) good += d.ok;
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

errs::Result<pr::Document> NetworkDesktopPrinting::Specimen(const ctx::Context& c,
                                                            const tenant::ID&, std::string_view key,
                                                            const pr::Intent&) const {
  if (client_ == nullptr) return errs::Fail(ServerRequired());
  KV_ASSIGN_OR_RETURN(
      Reply reply,
      client_->Exchange(c, "GET", "/api/v1/print/documents?sample=" + urlx::QueryEscape(key)));
  if (reply.status != 200) return errs::Fail(FaultOf(reply));
  if (!reply.header.Get("Content-Type").starts_with("application/pdf")) {
    return errs::Fail(Unavailable());
  }
  return pr::Document{.name = DocumentNameOf(reply, "specimen"),
                      .format = "application/pdf",
                      .bytes = std::move(reply.body)};
}

std::pair<pr::RunProgress, bool> NetworkDesktopPrinting::BatchProgress(
    const tenant::ID& tenant, const std::string& run_id) const {
  return runs_->Progress(tenant, run_id);
}

errs::Result<pr::Outcome> NetworkDesktopPrinting::Reprint(const ctx::Context& c,
                                                          const tenant::ID& tenant,
                                                          std::string_view id,
                                                          const pr::Intent& intent) const {
  return RunOne(c, tenant,
                np::Call{.reprint_printer = intent.reprint_printer,
                         .kind = std::string(np::kKindReprint),
                         .reprint_id = std::string(id)});
}

errs::Result<pr::Outcome> NetworkDesktopPrinting::ProductTypeDocument(
    const ctx::Context& c, const tenant::ID& tenant, const domain::products::Key& key,
    domain::products::DocumentKind document, const domain::stations::StationID&,
    const pr::Intent&) const {
  // The station is always the caller's own: the server takes it from the
  // verified workstation.
  KV_ASSIGN_OR_RETURN(
      const std::string product,
      jsonx::Encode(np::ProductMember{
          .key = key.String(), .document = std::string(domain::products::String(document))}));
  return RunOne(c, tenant,
                np::Call{.kind = std::string(np::kKindProduct), .product = jsonx::Raw{product}});
}

}  // namespace kalvento::desktopprinting
