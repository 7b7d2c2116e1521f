/*
 * Runs the automatic acceptance: Run takes ticks from the queue, each tick starts a Sweep, and a
 * Sweep calls RunOnce for the listed pharmacies one after another. RunOnce checks tenant, switch
 * and source, then RunLeased runs the cycle inside the pharmacy's lease and Record writes the
 * result to the audit. A run that is held back by test mode, an unsupported source or a missing
 * lease is recorded with that single reason. The running set, guarded by mu_, is the state that
 * runs share with State.
 */
#include "internal/integrations/telemedicine/worker.h"

#include <utility>

#include "internal/integrations/telemedicine/errors.h"
#include "internal/platform/textfold/textfold.h"

namespace kalvento::integrations::telemedicine {

namespace rx = domain::prescriptions;

namespace {

constexpr std::chrono::nanoseconds kDefaultInterval = std::chrono::seconds(300);
constexpr std::chrono::nanoseconds kShortestInterval = std::chrono::seconds(60);

// The default applies only if the settings say nothing about the mail's content and the customer
// is to get one; an absent mail policy counts as mailing the customer. With an own subject, or
// with to_customer false, the id stays empty. The optionals are tested for presence, so an empty
// subject that is set also prevents the default.
std::string AcceptanceTemplate(const Automation& a) {
  std::string id(textfold::TrimSpace(a.mail_template_id));
  if (id.empty() && !a.mail_subject && !a.mail_text && (!a.mail || a.mail->to_customer)) {
    id = kDefaultAcceptanceTemplate;
  }
  return id;
}

// A summary for a run that never reached the cycle: nothing found, nothing accepted, one reason
// counted once.
rx::CycleSummary OneReason(clock::Instant at, std::string_view reason) {
  rx::CycleSummary s;
  s.at = at;
  s.reasons[rx::Reason(reason)] = 1;
  return s;
}

}  // namespace

bool TickQueue::Push(clock::Instant tick) {
  sync::MutexLock lock(mu_);
  if (closed_) return false;
  ticks_.push_back(tick);
  cv_.NotifyAll();
  return true;
}

// Ticks already queued stay in place; waking the waiters lets Next hand them out before it reports
// the end.
void TickQueue::Close() {
  sync::MutexLock lock(mu_);
  closed_ = true;
  cv_.NotifyAll();
}

errs::Result<std::optional<clock::Instant>> TickQueue::Next(const ctx::Context& c) {
  // The context's end wakes the wait; the wake takes the lock, so it cannot
  // fall between the check and the wait.
  ctx::StopFunc stop = ctx::AfterFunc(c, [this] {
    sync::MutexLock lock(mu_);
    cv_.NotifyAll();
  });
  // Starts as "no tick", which is what remains when the queue is closed and empty.
  errs::Result<std::optional<clock::Instant>> out = std::optional<clock::Instant>();
  {
    sync::MutexLock lock(mu_);
    cv_.Wait(lock, [&]() KV_REQUIRES(mu_) { return !ticks_.empty() || closed_ || c.Done(); });
    // The context is checked before the ticks, so an ended context wins even if ticks are waiting,
    // and those stay queued.
    if (errs::Error done = c.Err()) {
      out = errs::Fail(done);
    } else if (!ticks_.empty()) {
      out = std::optional<clock::Instant>(ticks_.front());
      ticks_.erase(ticks_.begin());
    }
  }
  // Called after the block has released mu_, because a callback already under way needs that lock
  // to finish.
  if (stop) stop();
  return out;
}

// The refresher is not checked, since a worker may run without one; the other inputs are used
// later without a further check.
errs::Result<std::unique_ptr<Worker>> NewWorker(WorkerOptions options) {
  if (!options.source) return errs::Fail(errs::New("telemedicine: the worker needs an upstream"));
  if (!options.lease) return errs::Fail(errs::New("telemedicine: the worker needs a lease"));
  if (!options.audit) return errs::Fail(errs::New("telemedicine: the worker needs an audit"));
  if (!options.settings) {
    return errs::Fail(errs::New("telemedicine: the worker needs the pharmacy's switch"));
  }
  if (!options.pharmacies) {
    return errs::Fail(errs::New("telemedicine: the worker needs the list of pharmacies"));
  }
  if (!options.now) return errs::Fail(errs::New("telemedicine: the worker needs a clock"));
  return std::make_unique<Worker>(std::move(options));
}

errs::Result<std::chrono::nanoseconds> Worker::Interval(const ctx::Context& c,
                                                        const tenant::ID& tenant) {
  KV_ASSIGN_OR_RETURN(Automation a, options_.settings->PrescriptionAutomation(c, tenant));
  if (a.interval == std::chrono::nanoseconds::zero()) return kDefaultInterval;
  // Also catches negative values: 10 s or -5 s becomes 60 s, while 90 s is kept.
  if (a.interval < kShortestInterval) return kShortestInterval;
  return a.interval;
}

// The tick's time is not used; it only triggers a sweep. Ticks pushed during a long sweep wait in
// the queue and are then worked off back to back.
errs::Error Worker::Run(const ctx::Context& c, TickQueue& ticks) {
  while (true) {
    auto tick = ticks.Next(c);
    if (!tick) return tick.error();
    if (!tick->has_value()) return {};
    // A failed sweep is in the audit and the logs of its pharmacies; the
    // next tick tries again.
    const errs::Error ignored = Sweep(c);
    static_cast<void>(ignored);
  }
}

errs::Error Worker::Sweep(const ctx::Context& c) {
  auto pharmacies = options_.pharmacies->Pharmacies(c);
  if (!pharmacies) return pharmacies.error();
  std::vector<errs::Error> failures;
  for (const tenant::ID& tenant : *pharmacies) {
    // Stops between pharmacies once the context has ended and returns its error alone, without the
    // failures collected so far.
    if (errs::Error done = c.Err()) return done;
    RunOutcome run = RunOnce(c, tenant);
    if (run.err) failures.push_back(std::move(run.err));
  }
  if (failures.empty()) return {};
  return errs::Join(std::move(failures));
}

// An invalid tenant, unreadable settings or a switched-off automation return before anything is
// recorded; the checks after the switch leave an audit entry.
RunOutcome Worker::RunOnce(const ctx::Context& c, const tenant::ID& tenant) {
  if (!tenant.Validate()) return {.err = kErrPharmacyRequired};
  auto automation = options_.settings->PrescriptionAutomation(c, tenant);
  if (!automation) return {.err = automation.error()};
  if (!automation->enabled) return {};
  const rx::Capabilities caps = options_.source->Capabilities();
  if (caps.test_mode) return Record(c, tenant, OneReason(options_.now(), rx::kReasonTestMode));
  if (caps.mode != rx::kModeInterim) {
    return Record(c, tenant, OneReason(options_.now(), rx::kReasonSourceUnsupported));
  }
  Mark(tenant, true);
  // Clears the mark on leaving the scope, also by an exception. The return value is built first,
  // so State reports the pharmacy as running until the audit write is done.
  struct Unmark {
    Worker* worker;
    const tenant::ID& tenant;
    ~Unmark() { worker->Mark(tenant, false); }
  } unmark{this, tenant};
  return RunLeased(c, tenant, *automation);
}

RunOutcome Worker::RunLeased(const ctx::Context& c, const tenant::ID& tenant, const Automation& a) {
  const rx::CycleOptions cycle{
      .tenant = tenant,
      .source = options_.source,
      .refresher = options_.refresher,
      .gate = a.gate,
      .mail_template_id = AcceptanceTemplate(a),
      .mail = a.mail,
      .mail_subject = a.mail_subject,
      .mail_text = a.mail_text,
      .audit_marker =
          [this, tenant](const ctx::Context& mc) {
            // Written straight to the audit, ahead of the acceptance; its result goes back to the
            // cycle, which can thus see that the entry failed.
            rx::AuditEntry attempt{.at = options_.now(), .found = 1, .accepted = 0};
            attempt.reasons[rx::Reason(rx::kReasonAcceptanceAttempted)] = 1;
            return options_.audit->RecordRun(mc, tenant, attempt);
          },
      .now = options_.now,
  };
  // Lives outside the callback because the lease's callback returns no value of its own.
  rx::CycleSummary summary;
  const rx::LeaseRun run = options_.lease->RunExclusive(
      c, tenant, rx::kLeaseName, [&](const ctx::Context& lc) -> errs::Result<void> {
        KV_ASSIGN_OR_RETURN(summary, rx::RunCycle(lc, cycle));
        return {};
      });
  if (run.err) return {.err = run.err};
  if (!run.ran) return Record(c, tenant, OneReason(options_.now(), rx::kReasonLeaseUnavailable));
  return Record(c, tenant, std::move(summary));
}

RunOutcome Worker::Record(const ctx::Context& c, const tenant::ID& tenant,
                          rx::CycleSummary summary) {
  // The reasons are copied, not moved, because the summary itself goes into the outcome below.
  const rx::AuditEntry entry = rx::SanitizeAuditEntry(rx::AuditEntry{.at = summary.at,
                                                                     .found = summary.found,
                                                                     .accepted = summary.accepted,
                                                                     .reasons = summary.reasons});
  auto recorded = options_.audit->RecordRun(c, tenant, entry);
  RunOutcome out{.summary = std::move(summary)};
  if (!recorded) out.err = recorded.error();
  return out;
}

errs::Result<rx::PrescriptionAutomationState> Worker::State(const ctx::Context& c,
                                                            const tenant::ID& tenant) {
  if (!tenant.Validate()) return errs::Fail(kErrPharmacyRequired);
  KV_ASSIGN_OR_RETURN(Automation a, options_.settings->PrescriptionAutomation(c, tenant));
  KV_ASSIGN_OR_RETURN(std::vector<rx::AuditEntry> entries, options_.audit->ListRuns(c, tenant, 0));
  rx::PrescriptionAutomationState state{.enabled = a.enabled,
                                        .capabilities = options_.source->Capabilities(),
                                        .entries = std::move(entries)};
  {
    // The lock covers only the look-up, so slow settings or audit reads above never hold up a run
    // that marks itself.
    sync::MutexLock lock(mu_);
    state.running = running_.contains(tenant);
  }
  return state;
}

void Worker::Mark(const tenant::ID& tenant, bool running) {
  sync::MutexLock lock(mu_);
  if (running) {
    running_.insert(tenant);
  } else {
    running_.erase(tenant);
  }
}

}  // namespace kalvento::integrations::telemedicine
