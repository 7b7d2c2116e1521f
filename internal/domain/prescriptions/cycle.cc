/*
 * Runs one acceptance cycle: it preselects candidates from the data as loaded, has that data
 * refreshed unless loading already did so, then checks each candidate again and confirms it at the
 * source. RunCycle validates the options and hands them to a CycleRun that lives for that one
 * call. Candidates are handled in loaded order and share the run's reservations, so earlier ones
 * get scarce stock first. Once the options are valid, failures end as reason counts in the
 * summary, not as errors.
 */
#include "internal/domain/prescriptions/cycle.h"

#include <vector>

#include "internal/domain/prescriptions/availability.h"
#include "internal/domain/prescriptions/loading.h"
#include "internal/domain/prescriptions/mail.h"

namespace kalvento::domain::prescriptions {
namespace {

// The state of one running cycle, owned by its call.
class CycleRun {
 public:
  // Context and options are kept by reference and must outlive the run.
  CycleRun(const ctx::Context& c, const CycleOptions& options) : c_(c), options_(options) {}

  CycleSummary Run();

 private:
  std::vector<Prescription> Preselect(const std::vector<Prescription>& loaded, const Index& index);
  void CountRevalidationFailure(std::size_t candidates, const errs::Error& failure);
  prescriptions::Reason Accept(const Prescription& candidate, const AcceptanceInputs& current);

  const ctx::Context& c_;
  const CycleOptions& options_;
  CycleSummary summary_;
  // Grows only after a confirmed write, so it is still empty during Preselect.
  Reservations reservations_;
};

CycleSummary CycleRun::Run() {
  summary_.at = options_.now();
  Source& source = *options_.source;
  // Tested before loading, so an unsuitable source is not read at all.
  if (!source.Capabilities().AllowsUnattendedWrites()) {
    summary_.Count(kReasonSourceUnsupported);
    return summary_;
  }
  auto inputs = LoadAcceptanceInputs(c_, options_.tenant, source, options_.refresher);
  if (!inputs) {
    summary_.Count(ReasonOf(inputs.error()));
    return summary_;
  }
  summary_.found = static_cast<std::int64_t>(inputs->prescriptions.size());
  if (inputs->prescriptions.empty()) return summary_;
  // The candidates are copies, because the inputs they were picked from may be replaced below.
  const std::vector<Prescription> candidates = Preselect(inputs->prescriptions, inputs->index);
  if (candidates.empty()) return summary_;
  if (!inputs->refreshed) {
    // Nothing is written on data the platform has not just confirmed.
    if (auto refreshed = RefreshAuthoritativeAcceptance(c_, options_.tenant, options_.refresher);
        !refreshed) {
      CountRevalidationFailure(candidates.size(), refreshed.error());
      return summary_;
    }
    // Prescriptions and index are replaced together, so Accept compares both from the same read.
    auto reloaded = LoadLocalAcceptanceInputs(c_, options_.tenant, source);
    if (!reloaded) {
      CountRevalidationFailure(candidates.size(), reloaded.error());
      return summary_;
    }
    *inputs = std::move(*reloaded);
  }
  for (const Prescription& candidate : candidates) {
    // Candidates after the stop get no count, so the counts can add up to less than found.
    if (c_.Done()) {
      summary_.Count(kReasonCancelled);
      break;
    }
    const prescriptions::Reason reason = Accept(candidate, *inputs);
    summary_.Count(reason);
    if (reason == kReasonAccepted) ++summary_.accepted;
    if (reason == kReasonCancelled) break;
  }
  return summary_;
}

std::vector<Prescription> CycleRun::Preselect(const std::vector<Prescription>& loaded,
                                              const Index& index) {
  std::vector<Prescription> candidates;
  for (const Prescription& p : loaded) {
    if (c_.Done()) {
      summary_.Count(kReasonCancelled);
      // An empty result also ends Run, while the reasons counted so far stay in the summary.
      return {};
    }
    const ProviderVerdict provider = ProviderAllowed(options_.gate, p);
    if (!provider.allowed) {
      summary_.Count(provider.reason);
      continue;
    }
    // Nothing is reserved yet, so two prescriptions competing for the same stock can both pass
    // here; Accept settles it.
    const Availability available = EvaluateAvailability(index, reservations_, false, p);
    if (!available.ok) {
      summary_.Count(available.reason);
      continue;
    }
    // Tested last, so only prescriptions that passed the other checks count against the limit: 25
    // good ones give 20 candidates and 5 over the limit.
    if (candidates.size() == kMaxCandidates) {
      summary_.Count(kReasonPrescriptionLimitExceeded);
      continue;
    }
    candidates.push_back(p);
  }
  return candidates;
}

void CycleRun::CountRevalidationFailure(std::size_t candidates, const errs::Error& failure) {
  if (ReasonOf(failure) == kReasonCancelled) {
    summary_.Count(kReasonCancelled);
    return;
  }
  // Counts once per candidate, so three candidates add 3, whereas a cancellation above counts once
  // for the cycle.
  summary_.Count(kReasonRevalidationFailed, static_cast<std::int64_t>(candidates));
}

prescriptions::Reason CycleRun::Accept(const Prescription& candidate,
                                       const AcceptanceInputs& current) {
  // The candidate lends only its id; provider, stock and order products are judged on the freshly
  // read record.
  const Prescription* found = FindUniqueNew(current.prescriptions, candidate.id);
  if (found == nullptr) return kReasonPrescriptionStale;
  const ProviderVerdict provider = ProviderAllowed(options_.gate, *found);
  if (!provider.allowed) return provider.reason;
  const Availability available = EvaluateAvailability(current.index, reservations_, false, *found);
  if (!available.ok) return available.reason;
  // The marker comes after every check, so it is set only for candidates about to be written, and
  // its failure prevents the write.
  if (!options_.audit_marker(c_)) return kReasonAuditUnavailable;

  MailOptions mail{
      .policy = options_.mail.value_or(MailPolicy{.to_customer = true, .bcc_pharmacy = true}),
      .template_id = options_.mail_template_id,
      .subject = options_.mail_subject,
      .text = options_.mail_text};
  // Without a mail to the patient, the pharmacy's copy goes too.
  if (!mail.policy->to_customer) mail.policy.reset();
  const StatusUpdate update = mail.Apply(StatusUpdate{
      .prescription_id = found->id,
      .status = kStatusConfirmed,
      .order_products = ConfirmationOrderProducts(*found),
  });
  auto result = options_.source->UpdatePrescriptionStatus(c_, options_.tenant, update);
  if (!result) {
    return ReasonOf(result.error()) == kReasonCancelled ? kReasonCancelled
                                                        : kReasonAcceptanceFailed;
  }
  // A call without error is not enough: an answer of updated with the status still new counts as
  // not confirmed and reserves nothing.
  if (!result->updated || result->status != Status(kStatusConfirmed)) {
    return kReasonAcceptanceNotConfirmed;
  }
  // From here on later candidates see less stock: with 10 g, a confirmed 6 g leaves 4 g, and a
  // second 6 g is refused.
  Reserve(reservations_, available.allocations);
  return kReasonAccepted;
}

}  // namespace

errs::Result<void> CycleOptions::Validate() const {
  if (auto valid = tenant.Validate(); !valid) {
    return errs::Fail(errs::Join({kErrCycleMisconfigured, valid.error()}));
  }
  auto missing = [](std::string_view what) {
    return errs::Fail(errs::Join({kErrCycleMisconfigured, errs::New(std::string(what))}));
  };
  if (!source) return missing("no source");
  if (!now) return missing("no clock");
  if (!audit_marker) return missing("no audit marker");
  return {};
}

prescriptions::AuditEntry CycleSummary::AuditEntry() const {
  return SanitizeAuditEntry(prescriptions::AuditEntry{
      .at = at, .found = found, .accepted = accepted, .reasons = reasons});
}

void CycleSummary::Count(const prescriptions::Reason& reason, std::int64_t n) {
  // Filtering here keeps other reasons and zero counts out of the map altogether.
  if (!reason.IsAutoAcceptanceReason() || n <= 0) return;
  reasons[reason] += n;
}

errs::Result<CycleSummary> RunCycle(const ctx::Context& c, const CycleOptions& options) {
  // Must come first, since Run uses the source, the clock and the marker without testing them.
  KV_TRY(options.Validate());
  return CycleRun(c, options).Run();
}

}  // namespace kalvento::domain::prescriptions
