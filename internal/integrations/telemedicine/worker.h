#pragma once

// The automatic acceptance of new telemedicine prescriptions, pharmacy by
// pharmacy: each pharmacy whose automation is switched on runs one
// acceptance cycle inside the pharmacy's exclusive lease, and every run that
// gets past the switch leaves an audit entry (plus one before each
// acceptance write), so staff can see what the automation did and why it
// did nothing. The worker has no task of its own: its callers drive it.

#include <chrono>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "internal/domain/prescriptions/audit.h"
#include "internal/domain/prescriptions/cycle.h"
#include "internal/domain/prescriptions/provider.h"
#include "internal/domain/prescriptions/source.h"
#include "internal/domain/prescriptions/staff.h"
#include "internal/platform/clock/clock.h"
#include "internal/platform/sync/sync.h"

namespace kalvento::integrations::telemedicine {

// The mail template of an acceptance that names none and mails the customer.
inline constexpr std::string_view kDefaultAcceptanceTemplate = "PRESCRIPTION_STATUS_CONFIRMED";

// A pharmacy's automation settings.
struct Automation {
  bool enabled = false;
  std::string mail_template_id{};
  // Absent: the customer and a copy to the pharmacy.
  std::optional<domain::prescriptions::MailPolicy> mail{};
  std::optional<std::string> mail_subject{};
  std::optional<std::string> mail_text{};
  domain::prescriptions::GateSettings gate{};
  // How long to wait between sweeps; see Worker::Interval.
  std::chrono::nanoseconds interval{0};
};

class AutomationSettings {
 public:
  virtual ~AutomationSettings() = default;
  virtual errs::Result<Automation> PrescriptionAutomation(const ctx::Context& c,
                                                          const tenant::ID& tenant) = 0;
};

// The pharmacies a sweep works through, in order.
class PharmacyList {
 public:
  virtual ~PharmacyList() = default;
  virtual errs::Result<std::vector<tenant::ID>> Pharmacies(const ctx::Context& c) = 0;
};

struct WorkerOptions {
  std::shared_ptr<domain::prescriptions::Source> source{};
  // The source's re-read from the platform before any write, usually into
  // source's object; without it a sweep writes nothing.
  domain::prescriptions::AuthoritativeAcceptanceRefresher* refresher = nullptr;
  std::shared_ptr<domain::prescriptions::Lease> lease{};
  std::shared_ptr<domain::prescriptions::AuditRecorder> audit{};
  std::shared_ptr<AutomationSettings> settings{};
  std::shared_ptr<PharmacyList> pharmacies{};
  clock::NowFunc now{};
};

// The summary of one run (as it was before the audit cleaned it) and the
// run's failure; a failed audit write keeps the summary.
struct RunOutcome {
  domain::prescriptions::CycleSummary summary{};
  errs::Error err{};
};

// Ticks handed to Run: pushed by a clock task, taken one at a time. Closing
// the queue ends Run once the ticks already pushed are taken.
class TickQueue {
 public:
  // False once the queue is closed.
  bool Push(clock::Instant tick);
  void Close();
  // The next tick; absent when the queue is closed and empty; the context's
  // error when it ends first.
  errs::Result<std::optional<clock::Instant>> Next(const ctx::Context& c);

 private:
  sync::Mutex mu_;
  sync::CondVar cv_;
  std::vector<clock::Instant> ticks_ KV_GUARDED_BY(mu_);
  bool closed_ KV_GUARDED_BY(mu_) = false;
};

class Worker final : public domain::prescriptions::PrescriptionAutomation {
 public:
  explicit Worker(WorkerOptions options) : options_(std::move(options)) {}

  // The pharmacy's interval: 300 s when unset, at least 60 s.
  errs::Result<std::chrono::nanoseconds> Interval(const ctx::Context& c, const tenant::ID& tenant);
  // One sweep per tick until the queue is closed (no error) or the context
  // ends (its error). A sweep's failure does not stop the loop.
  errs::Error Run(const ctx::Context& c, TickQueue& ticks);
  // RunOnce for every listed pharmacy in order; the failures joined.
  errs::Error Sweep(const ctx::Context& c);
  RunOutcome RunOnce(const ctx::Context& c, const tenant::ID& tenant);
  errs::Result<domain::prescriptions::PrescriptionAutomationState> State(
      const ctx::Context& c, const tenant::ID& tenant) override;

 private:
  RunOutcome Record(const ctx::Context& c, const tenant::ID& tenant,
                    domain::prescriptions::CycleSummary summary);
  RunOutcome RunLeased(const ctx::Context& c, const tenant::ID& tenant, const Automation& a);
  void Mark(const tenant::ID& tenant, bool running);

  const WorkerOptions options_;
  sync::Mutex mu_;
  std::set<tenant::ID> running_ KV_GUARDED_BY(mu_);
};

// Fails with the first missing input.
errs::Result<std::unique_ptr<Worker>> NewWorker(WorkerOptions options);

}  // namespace kalvento::integrations::telemedicine
