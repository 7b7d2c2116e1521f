#include "internal/domain/printing/batch.h"

#include <set>
#include <utility>

#include "internal/domain/printing/service.h"

namespace kalvento::domain::printing {

namespace {

errs::Result<std::vector<std::string>> AcceptOrders(const std::vector<std::string>& orders) {
  std::vector<std::string> out;
  std::set<std::string> seen;
  for (const std::string& order : orders) {
    if (order.empty()) return errs::Fail(Refuse("validation.required", doctype::Type(0)));
    if (seen.insert(order).second) out.push_back(order);
  }
  if (out.empty()) return errs::Fail(Refuse("validation.required", doctype::Type(0)));
  if (static_cast<std::int64_t>(out.size()) > kMaxBatchOrders) {
    return errs::Fail(RefuseRange("batch.run_too_large", doctype::Type(0), 1, kMaxBatchOrders));
  }
  return out;
}

errs::Result<void> AcceptDocuments(const std::vector<BatchDocument>& documents) {
  if (documents.empty() || static_cast<std::int64_t>(documents.size()) > kMaxBatchDocuments) {
    return errs::Fail(
        RefuseRange("document.unsupported_type", doctype::Type(0), 1, kMaxBatchDocuments));
  }
  std::set<std::uint8_t> seen;
  for (const BatchDocument& d : documents) {
    if (!d.doc.BatchPrintable() || !seen.insert(d.doc.value()).second) {
      return errs::Fail(Refuse("document.unsupported_type", d.doc));
    }
  }
  return {};
}

// The code of the printing refusal a failure is or wraps, else fallback.
std::string CodeOf(const errs::Error& failure, std::string_view fallback) {
  if (auto refusal = AsError(failure); refusal && !refusal->code.String().empty()) {
    return std::string(refusal->code.String());
  }
  return std::string(fallback);
}

}  // namespace

std::unique_ptr<RunBoard> NewRunBoard() { return std::make_unique<RunBoard>(); }

std::function<void()> RunBoard::Begin(const tenant::ID& tenant, const std::string& run_id,
                                      std::int64_t total) {
  if (run_id.empty() || run_id.size() > kMaxRunIDBytes || !tenant.Validate()) return [] {};
  Key key{tenant.String(), run_id};
  {
    sync::MutexLock lock(mu_);
    if (runs_.size() >= kMaxTrackedRuns) return [] {};
    runs_[key] = RunProgress{.total = total, .done = 0, .current = ""};
  }
  return [this, key = std::move(key)] {
    sync::MutexLock lock(mu_);
    runs_.erase(key);
  };
}

void RunBoard::Advance(const tenant::ID& tenant, const std::string& run_id, std::int64_t done,
                       const std::string& current) {
  if (run_id.empty()) return;
  sync::MutexLock lock(mu_);
  auto it = runs_.find(Key{tenant.String(), run_id});
  if (it == runs_.end()) return;
  it->second.done = done;
  it->second.current = current;
}

std::pair<RunProgress, bool> RunBoard::Progress(const tenant::ID& tenant,
                                                const std::string& run_id) {
  if (run_id.empty()) return {RunProgress{}, false};
  sync::MutexLock lock(mu_);
  auto it = runs_.find(Key{tenant.String(), run_id});
  if (it == runs_.end()) return {RunProgress{}, false};
  return {it->second, true};
}

errs::Result<std::vector<OrderJobs>> PlanBatch(
    const stations::PrintConfig& default_config,
    const std::map<stations::Document, stations::PrintConfig>& documents,
    const BatchRequest& request) {
  KV_ASSIGN_OR_RETURN(const std::vector<std::string> orders, AcceptOrders(request.orders));
  KV_TRY(AcceptDocuments(request.documents));
  std::vector<OrderJobs> out;
  out.reserve(orders.size());
  for (const std::string& order : orders) {
    OrderJobs jobs{.order = order, .jobs = {}};
    for (const BatchDocument& d : request.documents) {
      KV_ASSIGN_OR_RETURN(Plan plan, PlanJob(default_config, documents,
                                             Request{.order = order,
                                                     .doc = d.doc,
                                                     .station = request.station,
                                                     .copies = d.copies}));
      jobs.jobs.push_back(std::move(plan));
    }
    out.push_back(std::move(jobs));
  }
  return out;
}

BatchSummary SummariseBatch(const std::vector<OrderOutcome>& orders) {
  BatchSummary s{.total = static_cast<std::int64_t>(orders.size())};
  for (const OrderOutcome& o : orders) {
    int ok = 0;
    int pending = 0;
    int failed = 0;
    for (const DocumentOutcome& d : o.documents) {
      if (d.ok) {
        ++ok;
      } else if (d.code == "print.pending") {
        ++pending;
      } else {
        ++failed;
      }
    }
    if (failed == 0 && pending > 0 && o.code.empty()) {
      ++s.pending;
    } else if (ok == 0) {
      ++s.failed;
    } else if (failed == 0) {
      ++s.completed;
    } else {
      ++s.partial;
    }
  }
  return s;
}

bool Reprintable(doctype::Type doc) {
  return doc == doctype::kLabel || doc == doctype::kBarcode || doc == doctype::kQR;
}

errs::Result<BatchRun> Service::Batch(const ctx::Context& ctx, const tenant::ID& tenant,
                                      const Intent& intent, const BatchRequest& request) const {
  auto delivery = DecideDelivery(intent);
  if (!delivery || *delivery != Delivery::kPrint) {
    return errs::Fail(Refuse("request.method_not_allowed", doctype::Type(0)));
  }
  if (request.station.IsZero()) {
    return errs::Fail(Refuse("print.station_unknown", doctype::Type(0)));
  }
  KV_ASSIGN_OR_RETURN(const stations::PrintProfile profile,
                      d_.profiles->PrintProfile(ctx, tenant, request.station));
  KV_ASSIGN_OR_RETURN(const std::vector<OrderJobs> planned,
                      PlanBatch(profile.default_config, profile.documents, request));
  KV_ASSIGN_OR_RETURN(const bool simulated, d_.test_mode(ctx, tenant));
  std::function<void()> end = [] {};
  if (d_.runs) {
    end = d_.runs->Begin(tenant, request.run_id, static_cast<std::int64_t>(planned.size()));
  }
  BatchRun run{.summary = {}, .orders = {}, .simulated = simulated};
  for (std::size_t i = 0; i < planned.size(); ++i) {
    if (d_.runs) {
      d_.runs->Advance(tenant, request.run_id, static_cast<std::int64_t>(i), planned[i].order);
    }
    run.orders.push_back(RunOrder(ctx, tenant, request, planned[i], simulated));
  }
  // A run on a simulator printed nothing either.
  for (const OrderOutcome& order : run.orders) {
    for (const DocumentOutcome& document : order.documents) run.simulated |= document.simulated;
  }
  run.summary = SummariseBatch(run.orders);
  end();
  return run;
}

std::pair<RunProgress, bool> Service::BatchProgress(const tenant::ID& tenant,
                                                    const std::string& run_id) const {
  if (!d_.runs) return {RunProgress{}, false};
  return d_.runs->Progress(tenant, run_id);
}

OrderOutcome Service::RunOrder(const ctx::Context& ctx, const tenant::ID& tenant,
                               const BatchRequest& request, const OrderJobs& jobs,
                               bool simulated) const {
  OrderOutcome out{.order = jobs.order, .code = "", .documents = {}};
  auto hold = Claim(ctx, tenant, jobs.order, request.station, "batch-print");
  if (!hold) {
    out.code = "resource.locked";
    return out;
  }
  const ReleaseOnExit release(*this, ctx, tenant, *hold);

  if (std::string code = CheckOrder(ctx, tenant, jobs.order); !code.empty()) {
    out.code = std::move(code);
    return out;
  }
  for (const Plan& plan : jobs.jobs) {
    if (hold->taken && !d_.locks->RenewLease(ctx, tenant, Now(), hold->lease)) {
      out.documents.push_back({.doc = plan.doc, .copies = plan.copies, .code = "resource.locked"});
      break;
    }
    const Request req{.shipping_service = request.shipping_service,
                      .order = jobs.order,
                      .doc = plan.doc,
                      .station = request.station,
                      .printer = plan.printer,
                      .copies = plan.copies};
    out.documents.push_back(SendOne(ctx, tenant, req, plan, simulated));
  }
  return out;
}

DocumentOutcome Service::SendOne(const ctx::Context& ctx, const tenant::ID& tenant,
                                 const Request& request, const Plan& plan, bool simulated) const {
  DocumentOutcome out{.doc = plan.doc, .copies = plan.copies};
  auto admitted = BeginDocument(ctx, tenant, !simulated);
  if (!admitted) {
    out.failure = admitted.error();
    out.code = std::string(DeviceCode(admitted.error()).String());
    return out;
  }
  const EndOnExit end(admitted->end);
  const ctx::Context& c = admitted->ctx;

  auto dated = WithLabelDate(c, tenant, request);
  if (!dated) {
    out.failure = dated.error();
    out.code = CodeOf(dated.error(), "internal.unavailable");
    return out;
  }
  auto document = d_.renderer->Render(c, tenant, *dated);
  if (!document) {
    out.failure = document.error();
    out.code = CodeOf(document.error(), "document.unsupported_type");
    return out;
  }
  if (simulated) {
    out.ok = true;
    return out;
  }
  if (!d_.device) {
    out.code = "print.agent_not_configured";
    return out;
  }
  const DeviceJob job = JobOf(tenant, plan, *document);
  auto answer = DispatchTo(c, *d_.device, d_.companions.dispatcher, job);
  if (answer && answer->deduplicated) {
    out.ok = true;
    return out;
  }
  const errs::Error failure = answer ? errs::Error() : answer.error();
  const bool pending = answer && answer->pending;
  const bool on_simulator = answer && answer->simulated;
  if (!RecordSent(c, tenant, failure, pending, on_simulator, *dated, plan)) {
    out.code = "print.failed";
    return out;
  }
  if (failure) {
    if (auto refusal = AsError(failure)) out.fault = *refusal;
    out.code = std::string(DeviceCode(failure).String());
  } else if (pending) {
    out.code = "print.pending";
  } else {
    out.ok = true;
    out.printed = answer->printed;
    out.simulated = on_simulator;
  }
  return out;
}

errs::Result<LogPage> Service::History(const ctx::Context& ctx, const tenant::ID& tenant,
                                       const LogQuery& query) const {
  return d_.log->List(ctx, tenant, query);
}

errs::Result<Outcome> Service::Reprint(const ctx::Context& ctx, const tenant::ID& tenant,
                                       std::string_view id, const Intent& intent) const {
  return ReprintOf(ctx, tenant, id, nullptr, intent);
}

errs::Result<Outcome> Service::ReprintAt(const ctx::Context& ctx, const tenant::ID& tenant,
                                         std::string_view id, const stations::StationID& station,
                                         const Intent& intent) const {
  if (station.IsZero()) return errs::Fail(Refuse("print.station_unknown", doctype::Type(0)));
  return ReprintOf(ctx, tenant, id, &station, intent);
}

errs::Result<Outcome> Service::ReprintOf(const ctx::Context& ctx, const tenant::ID& tenant,
                                         std::string_view id, const stations::StationID* station,
                                         const Intent& intent) const {
  if (intent.print_requested && intent.safe) {
    return errs::Fail(Refuse("request.method_not_allowed", doctype::Type(0)));
  }
  KV_ASSIGN_OR_RETURN(const printing::Record record, d_.log->Get(ctx, tenant, id));
  const doctype::Type kind = record.entry.doc;
  if (!Reprintable(kind)) return errs::Fail(Refuse("document.unsupported_type", kind));
  stations::StationID at;
  std::string printer;
  if (station != nullptr) {
    at = *station;
  } else {
    auto parsed = stations::ParseStationID(record.entry.station);
    if (!parsed) return errs::Fail(Refuse("print.station_unknown", kind));
    at = *std::move(parsed);
    printer = record.entry.printer;
  }
  const Request request{
      .order = record.entry.order,
      .doc = kind,
      .station = std::move(at),
      .printer = intent.reprint_printer.empty() ? printer : intent.reprint_printer,
      .copies = record.entry.copies,
      .item_index = record.entry.item_index,
      .charges = record.entry.charges,
      .label_produced_at = record.LabelDate()};
  return Do(ctx, tenant, intent, request);
}

}  // namespace kalvento::domain::printing
