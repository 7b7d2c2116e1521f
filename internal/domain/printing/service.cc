/*
 * Turns a print request into a plan, a document and, when paper is wanted, a device job with a log
 * entry. Do and Send share one path: Prepare settles delivery and plan, BeginDocument asks for
 * admission, and Deliver claims the order, checks for rehearsal, dispatches and records. Do also
 * dates a label and renders in between, while Send is given the finished document. A call that
 * fails along the way frees its claim and ends its admission through guard objects. The log is
 * read as well as written, since the date of a repeated label comes from earlier entries.
 */
#include "internal/domain/printing/service.h"

#include <chrono>
#include <cstdint>
#include <set>
#include <utility>

#include "internal/kernel/apperr/apperr.h"

namespace kalvento::domain::printing {

namespace {

// The highest count a request may ask for. Zero is allowed too and means that the request leaves
// the count open.
constexpr std::int64_t kMaxCopies = 20;
constexpr std::int64_t kLogPageSize = 500;
// Stored as the error of a pending job's log entry, which is not marked ok.
constexpr char kPendingText[] = "the printer accepted the job and has not produced it yet";

// Returns a reference to one of its arguments, so the result must be copied before a temporary
// passed in goes away.
const std::string& FirstNonEmpty(const std::string& a, const std::string& b) {
  return a.empty() ? b : a;
}

}  // namespace

// An entry without its own production date counts from the time it was logged. A reprint logged at
// 12:00 for a label produced at 09:00 yields 09:00. Other document types give the zero instant,
// which callers take as no date.
clock::Instant Record::LabelDate() const {
  if (entry.doc != doctype::kLabel) return clock::kZeroInstant;
  return clock::IsZero(entry.label_produced_at) ? at : entry.label_produced_at;
}

stations::Document StationDocumentOf(doctype::Type doc) {
  const std::uint8_t v = doc.value();
  // The two types agree on the numbers 1 to 5, so the cast holds just for that range and both must
  // keep this numbering. The order confirmation lies outside it and is matched by name; the rest
  // becomes 0, no station document.
  if (v >= 1 && v <= 5) return static_cast<stations::Document>(v);
  if (doc == doctype::kOrderConfirmation) return stations::Document::kOrderConfirmation;
  return static_cast<stations::Document>(0);
}

doctype::Type DocumentTypeOf(stations::Document doc) {
  for (const doctype::Type t : doctype::Types()) {
    // The reverse lookup runs StationDocumentOf over the known types, so both directions share one
    // mapping. Skipping types that are not canonical keeps them from being returned for a station
    // document.
    if (t.Canonical() && StationDocumentOf(t) == doc) return t;
  }
  return doctype::Type(0);
}

// Checks the dependencies that a service cannot do without. Device, locks and orders may be absent
// and are handled where they are used: no device refuses a real print, no locks means no claim,
// and no orders makes CheckOrder answer "internal.unavailable".
errs::Result<Service> New(Dependencies deps) {
  if (!deps.profiles) {
    return errs::Fail(errs::New("printing: the print service needs the workstation assignment"));
  }
  if (!deps.renderer) return errs::Fail(errs::New("printing: the print service needs a renderer"));
  if (!deps.preview_renderer) {
    return errs::Fail(
        errs::New("printing: the print service needs a local blank-preview renderer"));
  }
  if (!deps.log) {
    return errs::Fail(
        errs::New("printing: the print service needs the print log; an unrecorded print cannot be "
                  "reprinted"));
  }
  if (!deps.clock) return errs::Fail(errs::New("printing: the print service needs a clock"));
  if (!deps.test_mode) {
    return errs::Fail(
        errs::New("printing: the print service needs the pharmacy's rehearsal switch"));
  }
  return Service(std::move(deps));
}

errs::Result<Service> Service::WithDevice(printing::Device* device,
                                          DeviceCompanions companions) const {
  if (device == nullptr) return errs::Fail(errs::New("printing: a bound device is required"));
  // Works on a copy, so the service it is called on keeps its own device.
  Dependencies deps = d_;
  deps.device = device;
  // The companions are replaced together with the device. Keeping the old ones would send jobs
  // through the previous device's dispatcher, because DispatchTo prefers it over the device.
  deps.companions = companions;
  return Service(std::move(deps));
}

clock::Instant Service::Now() const { return d_.clock(); }

// Without a print request the answer is a document, whatever safe says. Only a print request that
// is also safe is refused, as it contradicts itself.
errs::Result<Delivery> DecideDelivery(const Intent& intent) {
  if (!intent.print_requested) return Delivery::kDocument;
  if (!intent.safe) return Delivery::kPrint;
  return errs::Fail(Refuse("request.method_not_allowed", doctype::Type(0)));
}

errs::Result<Plan> PlanJob(const stations::PrintConfig& default_config,
                           const std::map<stations::Document, stations::PrintConfig>& documents,
                           const Request& request) {
  const doctype::Type kind = request.doc;
  // A type with no text form is not a known document, and a blank form exists for the protocol
  // alone.
  if (kind.String().empty() || (request.blank && kind != doctype::kProtocol)) {
    return errs::Fail(Refuse("document.unsupported_type", kind));
  }
  // Read as an unsigned number, a negative count is as far out as 21.
  if (static_cast<std::uint64_t>(request.copies) > static_cast<std::uint64_t>(kMaxCopies)) {
    return errs::Fail(RefuseRange("validation.out_of_range", kind, 1, kMaxCopies));
  }
  const stations::PrintProfile profile{.default_config = default_config, .documents = documents};
  // The submitted or stored settings are resolved per document type first; what the request names
  // is laid over the result below.
  stations::PrintConfig config = stations::ResolvePrintConfig(profile, StationDocumentOf(kind));
  // A media keyword belongs to one printer.
  if (!config.device_media.empty() && !request.printer.empty() &&
      request.printer != config.printer) {
    // If the settings pair "Label-1" with "roll-62", a request for "Office" leaves the media
    // empty, while a request naming "Label-1" itself keeps it.
    config.device_media.clear();
  }
  Plan plan{.device_media = config.device_media,
            .order = request.order,
            .doc = kind,
            .printer = FirstNonEmpty(request.printer, config.printer),
            .copies = 1,
            .paper = config.paper,
            .scale = config.scale,
            .orientation = config.orientation,
            .blank = request.blank};
  // Zero keeps the single copy set above.
  if (request.copies > 0) plan.copies = request.copies;
  // Must come after the requested count so that it wins: a chargeable document asked for in 3
  // copies is planned with 1.
  if (kind.Chargeable()) plan.copies = 1;
  return plan;
}

apperr::Code DeviceCode(const errs::Error& failure) {
  // Tested before the refusal, so a timeout is reported as an unreachable agent even if the error
  // also carries a code of its own.
  if (errs::Is(failure, kErrDeviceTimeout)) return "print.agent_unreachable";
  if (auto refusal = AsError(failure)) return refusal->code;
  return "print.failed";
}

// Passes on what the device needs to print. The plan's order number and document type are not
// copied; they go to the log entry instead.
DeviceJob JobOf(const tenant::ID& tenant, const Plan& plan, const Document& document) {
  return DeviceJob{.device_media = plan.device_media,
                   .tenant = tenant,
                   .printer = plan.printer,
                   .copies = plan.copies,
                   .document = document,
                   .paper = plan.paper,
                   .scale = plan.scale,
                   .orientation = plan.orientation};
}

errs::Result<printing::Dispatch> DispatchTo(const ctx::Context& ctx, Device& device,
                                            Dispatcher* dispatcher, const DeviceJob& job) {
  // A dispatcher can report a job as pending, deduplicated or simulated. Plain Send knows only
  // success or failure, so its success becomes a default Dispatch.
  if (dispatcher != nullptr) return dispatcher->Dispatch(ctx, job);
  KV_TRY(device.Send(ctx, job));
  return printing::Dispatch{};
}

errs::Result<Service::Prep> Service::Prepare(const ctx::Context& ctx, const tenant::ID& tenant,
                                             const Intent& intent, const Request& request) const {
  // The cheap refusals come first: a contradictory intent or a missing station ends the call
  // before a profile is looked up. Nothing is claimed, rendered or sent at this stage.
  KV_ASSIGN_OR_RETURN(const Delivery delivery, DecideDelivery(intent));
  if (request.station.IsZero()) return errs::Fail(Refuse("print.station_unknown", request.doc));
  KV_ASSIGN_OR_RETURN(const stations::PrintProfile profile,
                      d_.profiles->PrintProfile(ctx, tenant, request.station));
  KV_ASSIGN_OR_RETURN(printing::Plan plan,
                      PlanJob(profile.default_config, profile.documents, request));
  return Prep{.delivery = delivery, .plan = std::move(plan)};
}

errs::Result<Admission> Service::BeginDocument(const ctx::Context& ctx, const tenant::ID& tenant,
                                               bool admit) const {
  // Companions count only while a device is set.
  if (admit && d_.device && d_.companions.admission != nullptr) {
    return d_.companions.admission->BeginDocument(ctx, tenant);
  }
  // With no admission to ask for, the caller's context and an empty end let callers go on in the
  // same way.
  return Admission{.ctx = ctx, .end = {}};
}

errs::Result<Outcome> Service::Do(const ctx::Context& ctx, const tenant::ID& tenant,
                                  const Intent& intent, const Request& request) const {
  KV_ASSIGN_OR_RETURN(const Prep prep, Prepare(ctx, tenant, intent, request));
  KV_ASSIGN_OR_RETURN(const Admission admitted,
                      BeginDocument(ctx, tenant, prep.delivery == Delivery::kPrint));
  // Placed right after the admission so that each later return, a failed rendering included, ends
  // it. It stays open until Deliver is done.
  const EndOnExit end(admitted.end);
  // Prepare has already refused a safe print, so the preview renderer is reached only when the
  // result is a document and not paper.
  const bool preview = intent.safe && (request.blank || request.doc == doctype::kLabel);
  Renderer& renderer = preview ? *d_.preview_renderer : *d_.renderer;
  // Dating comes before rendering, and the same dated request goes on to Deliver, so the label and
  // its log entry carry one date.
  KV_ASSIGN_OR_RETURN(const Request dated, WithLabelDate(admitted.ctx, tenant, request));
  KV_ASSIGN_OR_RETURN(const Document document, renderer.Render(admitted.ctx, tenant, dated));
  return Deliver(admitted.ctx, tenant, prep.delivery, dated, prep.plan, document);
}

errs::Result<Outcome> Service::Send(const ctx::Context& ctx, const tenant::ID& tenant,
                                    const Intent& intent, const Request& request,
                                    const Document& document) const {
  KV_ASSIGN_OR_RETURN(const Prep prep, Prepare(ctx, tenant, intent, request));
  KV_ASSIGN_OR_RETURN(const Admission admitted,
                      BeginDocument(ctx, tenant, prep.delivery == Delivery::kPrint));
  const EndOnExit end(admitted.end);
  // The request is passed on as it came: no label date is looked up here, so the log gets whatever
  // date the caller put in.
  return Deliver(admitted.ctx, tenant, prep.delivery, request, prep.plan, document);
}

errs::Result<Request> Service::WithLabelDate(const ctx::Context& ctx, const tenant::ID& tenant,
                                             Request request) const {
  if (request.doc != doctype::kLabel) return request;
  // Moves the date back but never forward. With 10:00 in the request, a found 09:00 replaces it
  // and a found 11:00 does not; a zero instant changes nothing.
  const auto adopt = [&request](clock::Instant earliest) {
    if (clock::IsZero(earliest)) return;
    if (clock::IsZero(request.label_produced_at) || request.label_produced_at > earliest) {
      request.label_produced_at = earliest;
    }
  };
  clock::Instant found{};
  if (d_.label_dates != nullptr) {
    // A reader that fails ends the call; the log is walked only when there is no reader or it
    // knows no date.
    KV_ASSIGN_OR_RETURN(found, d_.label_dates->OriginalLabelDate(ctx, tenant, request.order));
  }
  if (!clock::IsZero(found)) {
    adopt(found);
  } else {
    std::set<std::string> followed;
    LogQuery query{.limit = kLogPageSize, .after = "", .only_failed = false};
    clock::Instant earliest{};
    while (true) {
      KV_ASSIGN_OR_RETURN(const LogPage page, d_.log->List(ctx, tenant, query));
      for (const printing::Record& r : page.records) {
        // Failed and pending jobs are both logged with ok false, so neither can set the date of a
        // label.
        if (!r.entry.ok || r.entry.doc != doctype::kLabel || r.entry.order != request.order) {
          continue;
        }
        // LabelDate and not the logging time is compared, so a reprint counts with the date of its
        // original.
        const clock::Instant date = r.LabelDate();
        if (!clock::IsZero(date) && (clock::IsZero(earliest) || date < earliest)) earliest = date;
      }
      // The query cannot ask for one order, so other orders are filtered out above and all pages
      // are read; the oldest label may be on the last one.
      if (page.next_cursor.empty()) break;
      // A log that hands out a cursor twice would be walked for ever.
      if (!followed.insert(page.next_cursor).second) {
        // Refusing is preferred to dating the label from a log that was read only in part.
        return errs::Fail(Refuse("internal.unavailable", request.doc));
      }
      query.after = page.next_cursor;
    }
    adopt(earliest);
  }
  // Still zero means that no earlier label was found and the request named no date, so this counts
  // as the first one.
  if (clock::IsZero(request.label_produced_at)) {
    // An Instant carries no monotonic reading; it is always UTC.
    request.label_produced_at = Now();
  }
  return request;
}

errs::Result<Hold> Service::Claim(const ctx::Context& ctx, const tenant::ID& tenant,
                                  const std::string& order, const stations::StationID& station,
                                  std::string reason) const {
  // No lock port or no order number counts as success with nothing taken, and Release then does
  // nothing.
  if (!d_.locks || order.empty()) return Hold{};
  const stations::Holder holder{
      .station = station, .label = "", .reason = std::move(reason), .user_id = "", .user_name = ""};
  // The error is passed on as it is; the caller decides how to report it.
  auto lease = d_.locks->ClaimLease(ctx, tenant, order, holder, Now());
  if (!lease) return errs::Fail(lease.error());
  return Hold{.lease = *std::move(lease), .taken = true};
}

// Runs without the caller's cancellation, since a request that was broken off must still give its
// order back.
void Service::Release(const ctx::Context& ctx, const tenant::ID& tenant, const Hold& hold) const {
  if (!hold.taken) return;
  // A lease that cannot be released lapses by itself in the registry.
  errs::Discard(d_.locks->ReleaseLease(ctx::WithoutCancel(ctx), tenant, Now(), hold.lease));
}

errs::Result<Outcome> Service::Deliver(const ctx::Context& ctx, const tenant::ID& tenant,
                                       Delivery delivery, const Request& request,
                                       const printing::Plan& plan, const Document& document) const {
  Outcome outcome{.delivery = delivery, .plan = plan, .document = document};
  // A plain document leaves here before any claim, device job or log entry.
  if (delivery == Delivery::kDocument) return outcome;
  auto hold = Claim(ctx, tenant, request.order, request.station, "print");
  // Any failed claim is reported as a locked order, whatever error the lock port gave.
  if (!hold) return errs::Fail(Refuse("resource.locked", request.doc));
  // Created as soon as the claim is won, so the returns below all give the order back.
  const ReleaseOnExit release(*this, ctx, tenant, *hold);

  KV_ASSIGN_OR_RETURN(const bool test_mode, d_.test_mode(ctx, tenant));
  // Rehearsal stops after the claim, so it still meets a locked order, but sends no job and writes
  // no log entry. Because it comes before the device check, it works without a device.
  if (test_mode) {
    outcome.simulated = true;
    return outcome;
  }
  if (!d_.device) return errs::Fail(Refuse("print.agent_not_configured", request.doc));
  const DeviceJob job = JobOf(tenant, plan, document);
  auto answer = DispatchTo(ctx, *d_.device, d_.companions.dispatcher, job);
  // A job the device already knew is not recorded a second time, hence the return before
  // RecordSent.
  if (answer && answer->deduplicated) {
    outcome.deduplicated = true;
    return outcome;
  }
  const errs::Error failure = answer ? errs::Error() : answer.error();
  const bool pending = answer && answer->pending;
  const bool simulated = answer && answer->simulated;
  // The entry is written before a device failure is reported, so failed jobs are in the log too.
  // If writing fails, that error ends the call even when the device took the job.
  KV_TRY(RecordSent(ctx, tenant, failure, pending, simulated, request, plan));
  if (failure) return errs::Fail(Refuse(DeviceCode(failure), request.doc));
  // A simulator's job is printed and logged like any other, and says that
  // no paper came of it.
  outcome.printed = !pending;
  outcome.pending = pending;
  outcome.simulated = simulated;
  return outcome;
}

errs::Result<void> Service::RecordSent(const ctx::Context& ctx, const tenant::ID& tenant,
                                       const errs::Error& failure, bool pending, bool simulated,
                                       const Request& request, const printing::Plan& plan) const {
  // Type, printer and copies come from the plan, so the entry tells what the device was asked for:
  // a chargeable document requested 3 times is logged with 1 copy. The label date is kept for
  // later reprints to find.
  LogEntry entry{.order = request.order,
                 .doc = plan.doc,
                 .printer = plan.printer,
                 .station = request.station.String(),
                 .copies = plan.copies,
                 .item_index = request.item_index,
                 .charges = request.charges,
                 .label_produced_at = request.label_produced_at,
                 .ok = !failure && !pending,
                 .error = "",
                 .simulated = simulated && !failure};
  // A failure keeps the device's own message here, although the caller of Deliver sees only a
  // code.
  if (failure) {
    entry.error = failure.Message();
  } else if (pending) {
    entry.error = kPendingText;
  }
  return d_.log->Record(ctx, tenant, Now(), entry);
}

// Returns a refusal code, or an empty string when the order may be used.
std::string Service::CheckOrder(const ctx::Context& ctx, const tenant::ID& tenant,
                                std::string_view order) const {
  if (!d_.orders) return "internal.unavailable";
  auto answer = d_.orders->BatchOrder(ctx, tenant, order);
  if (!answer) {
    // Only an error that wraps kErrUnknownOrder says that the order does not exist; other failures
    // count as the shop not answering.
    return errs::Is(answer.error(), kErrUnknownOrder) ? "order.not_found" : "partner.unreachable";
  }
  // Guards against an answer for a different order: asking for "A1" and getting "A2" is a
  // mismatch. The comparison is exact, so case and spaces matter.
  if (answer->number != order) return "order.source_mismatch";
  return "";
}

RegistryLocks::RegistryLocks(std::unique_ptr<const stations::LockRegistry> registry)
    : registry_(std::move(registry)) {
  // Tests the member because the parameter is empty after the move. Throwing here means that the
  // methods below can use the registry without checking it.
  if (!registry_) throw errs::Panic("printing: the print leases need the lock registry");
}

errs::Result<stations::Lease> RegistryLocks::ClaimLease(const ctx::Context& ctx,
                                                        const tenant::ID& tenant,
                                                        std::string_view order,
                                                        const stations::Holder& holder,
                                                        clock::Instant now) {
  // The time is the caller's, so claims, renewals and releases made by the service all follow its
  // one clock.
  return registry_->ClaimLease(ctx, tenant, order, holder, now);
}

errs::Result<void> RegistryLocks::ReleaseLease(const ctx::Context& ctx, const tenant::ID& tenant,
                                               clock::Instant now, const stations::Lease& lease) {
  return registry_->ReleaseLease(ctx, tenant, now, lease);
}

errs::Result<void> RegistryLocks::RenewLease(const ctx::Context& ctx, const tenant::ID& tenant,
                                             clock::Instant now, const stations::Lease& lease) {
  // The registry's error reaches the caller unchanged, so a refused renewal can be told from a
  // successful one.
  return registry_->RenewLease(ctx, tenant, now, lease);
}

}  // namespace kalvento::domain::printing
