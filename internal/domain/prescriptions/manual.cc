/*
 * Carries out staff requests on prescriptions and turns what happens into one result per id. A
 * call first checks the tenant and normalizes the ids, and faults there are returned as errors;
 * from then on failures become outcomes. Writing calls next ask the source whether it takes
 * writes, then run their work inside the lease boundary. Confirm loads, refreshes and reloads its
 * data and reserves stock as it goes, while a plain status change is sent without any lookup.
 */
#include "internal/domain/prescriptions/manual.h"

#include <functional>

#include "internal/domain/prescriptions/loading.h"
#include "internal/domain/prescriptions/provider.h"
#include "internal/domain/prescriptions/request_error.h"

namespace kalvento::domain::prescriptions {
namespace {

using Outcomes = std::vector<Outcome>;
using Work = std::function<Outcomes()>;

Outcome Failed(const std::string& id, std::string_view reason) {
  return Outcome{.prescription_id = id, .status = std::string(kOutcomeFailed), .reason = reason};
}

Outcomes AllFailed(const std::vector<std::string>& ids, std::string_view reason) {
  Outcomes out;
  for (const std::string& id : ids) out.push_back(Failed(id, reason));
  return out;
}

// The source's verdict on manual writes: outcomes for every id when it
// cannot take them now, else nothing and the capabilities it answered.
struct Gate {
  // Absent means the caller may go on to write; the capabilities then choose between the lease and
  // the direct run.
  std::optional<Outcomes> decided;
  Capabilities caps;
};

// The order of the checks decides the answer: test mode comes before the write check, so a source
// in test mode reports simulated outcomes even if it would not allow manual writes.
Gate SourceGate(Source* source, const std::vector<std::string>& ids) {
  // Callers dereference the source after an open gate, which relies on null being decided here.
  if (source == nullptr) return {.decided = AllFailed(ids, kReasonSourceUnavailable), .caps = {}};
  const Capabilities caps = source->Capabilities();
  if (caps.test_mode) {
    Outcomes out;
    for (const std::string& id : ids) {
      out.push_back(Outcome{.prescription_id = id,
                            .ok = false,
                            .status = std::string(kOutcomeSimulated),
                            .reason = kReasonTestMode,
                            .simulated = true});
    }
    return {.decided = std::move(out), .caps = caps};
  }
  if (!caps.AllowsManualWrites()) {
    return {.decided = AllFailed(ids, kReasonSourceUnsupported), .caps = caps};
  }
  return {.decided = std::nullopt, .caps = caps};
}

// A failure names the requested id, a success the id of the update sent.
Outcome Write(const ctx::Context& c, const tenant::ID& tenant, Source& source,
              const std::string& requested, const StatusUpdate& update,
              std::string_view outcome_status) {
  // Any error of the call, a cancellation included, becomes the same failure for this id, and the
  // caller's loop goes on with the next one.
  auto result = source.UpdatePrescriptionStatus(c, tenant, update);
  if (!result) return Failed(requested, kReasonAcceptanceFailed);
  // An answer counts only if it reports an update to the very status asked for. Asking for
  // confirmed and getting updated with canceled is a failure.
  if (!result->updated || result->status != update.status) {
    return Failed(requested, kReasonAcceptanceNotConfirmed);
  }
  // The reason follows the status that was sent; confirmed is the default and the two other
  // targets replace it.
  std::string_view reason = kReasonConfirmed;
  if (update.status == Status(kStatusCanceled)) reason = kReasonCanceled;
  if (update.status == Status(kStatusComplete)) reason = kReasonComplete;
  return Outcome{.cache_pending = result->cache_pending,
                 .prescription_id = update.prescription_id,
                 .ok = true,
                 .status = std::string(outcome_status),
                 .reason = reason};
}

// Holds references only, so the service, capabilities, context and tenant must outlive it. The
// callers create it as a temporary and run it in the same statement, while their gate is still in
// scope.
class Boundary {
 public:
  Boundary(const ManualService& service, const Capabilities& caps, const ctx::Context& c,
           const tenant::ID& tenant)
      : service_(service), caps_(caps), c_(c), tenant_(tenant) {}

  // Runs work under the pharmacy's lease (directly for the demonstration
  // source); every id is "lease_unavailable" when the lease cannot be had.
  Outcomes Run(const std::vector<std::string>& ids, const Work& work) const {
    if (caps_.mode == kModeDemo) return work();
    // A service without a lease refuses to write instead of writing unguarded.
    if (!service_.lease) return AllFailed(ids, kReasonLeaseUnavailable);
    Outcomes out;
    // Failures of single ids travel in out and the callback itself reports success, so a refused
    // prescription is not mistaken for a lease failure.
    const LeaseRun run =
        service_.lease->RunExclusive(c_, tenant_, kLeaseName, [&](const ctx::Context&) {
          out = work();
          return errs::Result<void>();
        });
    if (run.err || !run.ran) return AllFailed(ids, kReasonLeaseUnavailable);
    return out;
  }

 private:
  const ManualService& service_;
  const Capabilities& caps_;
  const ctx::Context& c_;
  const tenant::ID& tenant_;
};

// Works in two passes. The first load tells whether any requested id is there at all; the data is
// then refreshed and reloaded, and the decisions and writes use that newer state. A failure before
// the writing loop gives all ids the same reason.
Outcomes ConfirmWithinBoundary(const ctx::Context& c, const tenant::ID& tenant, Source& source,
                               AuthoritativeAcceptanceRefresher* refresher,
                               const std::vector<std::string>& ids, const MailOptions& mail) {
  auto inputs = LoadAcceptanceInputs(c, tenant, source, refresher);
  if (!inputs) return AllFailed(ids, ReasonOf(inputs.error()).String());
  // Remembers the first load by request position, as the inputs may be replaced below. An id must
  // be found in both loads to be written.
  std::vector<bool> found;
  bool any = false;
  for (const std::string& id : ids) {
    found.push_back(FindUniqueNew(inputs->prescriptions, id) != nullptr);
    any = any || found.back();
  }
  // Stops before the refresh when it could not help any requested id.
  if (!any) return AllFailed(ids, kReasonPrescriptionStale);
  // A cold cache has already forced a refresh during the first load, and its data is new enough.
  if (!inputs->refreshed) {
    errs::Error failed;
    // The reload runs only after a successful refresh. A missing refresher also ends here as a
    // failure, so stale data is not used for writing.
    if (auto refreshed = RefreshAuthoritativeAcceptance(c, tenant, refresher); !refreshed) {
      failed = refreshed.error();
    } else if (auto reloaded = LoadLocalAcceptanceInputs(c, tenant, source); !reloaded) {
      failed = reloaded.error();
    } else {
      *inputs = std::move(*reloaded);
    }
    if (failed) {
      // Cancellation keeps its own reason; other causes are reported as a failed revalidation.
      return AllFailed(
          ids, ReasonOf(failed) == kReasonCancelled ? kReasonCancelled : kReasonRevalidationFailed);
    }
  }
  // Stock promised earlier in this call. With 10 in stock and two prescriptions of 6 each, the
  // first leaves 4 and the second is refused.
  Reservations reservations;
  Outcomes out;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    // Searched again because the pointer must refer to the reloaded list, and the prescription may
    // have gone or stopped being new since.
    const Prescription* p = found[i] ? FindUniqueNew(inputs->prescriptions, ids[i]) : nullptr;
    if (p == nullptr) {
      out.push_back(Failed(ids[i], kReasonPrescriptionStale));
      continue;
    }
    const Availability available = EvaluateAvailability(inputs->index, reservations, true, *p);
    if (!available.ok) {
      out.push_back(Failed(ids[i], available.reason.String()));
      continue;
    }
    // Sends the id as the source spells it, which may have blanks that the normalized request id
    // lacks.
    const StatusUpdate update = mail.Apply(StatusUpdate{
        .prescription_id = p->id,
        .status = kStatusConfirmed,
        .order_products = ConfirmationOrderProducts(*p),
    });
    out.push_back(Write(c, tenant, source, ids[i], update, kOutcomeConfirmed));
    // Reserved only after a confirmed write, so a failed one leaves its stock to the prescriptions
    // after it. Request order thus decides who gets scarce stock.
    if (out.back().ok) Reserve(reservations, available.allocations);
  }
  return out;
}

}  // namespace

errs::Result<void> CheckTenant(const tenant::ID& tenant) {
  if (auto valid = tenant.Validate(); !valid) {
    return errs::Fail(errs::Join({kErrCycleMisconfigured, valid.error()}));
  }
  return {};
}

errs::Result<std::vector<Prescription>> ManualService::List(const ctx::Context& c,
                                                            const tenant::ID& tenant) const {
  KV_TRY(CheckTenant(tenant));
  // There are no ids to attach a reason to here, so a missing source is an error, unlike in the
  // other calls.
  if (!source) return errs::Fail(errs::Join({kErrCycleMisconfigured, errs::New("no source")}));
  return LoadPrescriptionInbox(c, tenant, *source, inbox);
}

errs::Result<std::vector<PrescriptionCheck>> ManualService::Check(
    const ctx::Context& c, const tenant::ID& tenant, const std::vector<std::string>& ids) const {
  KV_TRY(CheckTenant(tenant));
  KV_ASSIGN_OR_RETURN(const std::vector<std::string> normalized, NormalizePrescriptionIDs(ids));
  std::vector<PrescriptionCheck> out;
  // Appends to the shared result, so it may be used only before the loop below has added anything.
  auto all = [&](const prescriptions::Reason& reason) {
    for (const std::string& id : normalized) {
      out.push_back(PrescriptionCheck{.prescription_id = id, .reason = reason});
    }
    return out;
  };
  if (!source) return all(kReasonSourceUnavailable);
  auto prescriptions = LoadNewPrescriptions(c, tenant, *source);
  if (!prescriptions) return all(ReasonOf(prescriptions.error()));
  auto index = LoadCatalog(c, tenant, *source);
  if (!index) return all(ReasonOf(index.error()));
  for (const std::string& id : normalized) {
    const Prescription* p = FindUniqueNew(*prescriptions, id);
    if (p == nullptr) {
      out.push_back(PrescriptionCheck{.prescription_id = id, .reason = kReasonPrescriptionStale});
      continue;
    }
    // Nothing is reserved between prescriptions, so each is judged as if it were alone; Confirm
    // can still refuse one of two that look fine here.
    out.push_back(PrescriptionCheck{.prescription_id = id,
                                    .found = true,
                                    .reason = {},
                                    .items = EvaluateItems(p->products, true, *index)});
  }
  return out;
}

errs::Result<std::vector<Outcome>> ManualService::Confirm(
    const ctx::Context& c, const tenant::ID& tenant, const std::vector<std::string>& ids,
    const std::optional<MailOptions>& options) const {
  KV_TRY(CheckTenant(tenant));
  KV_ASSIGN_OR_RETURN(const std::vector<std::string> normalized, NormalizePrescriptionIDs(ids));
  const Gate gate = SourceGate(source.get(), normalized);
  if (gate.decided) return *gate.decided;
  MailOptions mail = options.value_or(MailOptions{});
  // Options that lack a policy still get the default mail. A policy with both recipients off
  // counts as a choice and stays, so no mail is sent.
  if (!mail.policy) mail.policy = MailPolicy{.to_customer = true, .bcc_pharmacy = true};
  return Boundary(*this, gate.caps, c, tenant).Run(normalized, [&] {
    return ConfirmWithinBoundary(c, tenant, *source, refresher, normalized, mail);
  });
}

errs::Result<std::vector<Outcome>> ManualService::SetStatus(
    const ctx::Context& c, const tenant::ID& tenant, const std::vector<std::string>& ids,
    std::string_view target, const std::optional<MailOptions>& options) const {
  if (target != kStatusCanceled && target != kStatusComplete) {
    return errs::Fail(NewRequestError("validation.out_of_range", kFieldStatus, -1, 0));
  }
  KV_TRY(CheckTenant(tenant));
  KV_ASSIGN_OR_RETURN(const std::vector<std::string> normalized, NormalizePrescriptionIDs(ids));
  const Gate gate = SourceGate(source.get(), normalized);
  if (gate.decided) return *gate.decided;
  const MailOptions mail = options.value_or(MailOptions{});
  return Boundary(*this, gate.caps, c, tenant).Run(normalized, [&] {
    Outcomes out;
    // The ids are not looked up first, and a failed write does not stop the ones after it.
    for (const std::string& id : normalized) {
      const StatusUpdate update = mail.Apply(StatusUpdate{.prescription_id = id, .status = target});
      out.push_back(Write(c, tenant, *source, id, update, target));
    }
    return out;
  });
}

errs::Result<std::vector<Outcome>> ManualService::Cancel(
    const ctx::Context& c, const tenant::ID& tenant, const std::vector<std::string>& ids) const {
  return SetStatus(c, tenant, ids, kStatusCanceled);
}

}  // namespace kalvento::domain::prescriptions
