#pragma once

// The print client: the device the print service hands its device jobs to.
// It holds back a repeat of a job the printer bench just took, submits a job
// at most three times within one 60 s budget (again only when the job did not
// reach the printer) and follows it on the bench until the printer reports it
// printed or failed, or the budget runs out.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "internal/domain/printing/ports.h"
#include "internal/domain/printing/vocabulary.h"
#include "internal/kernel/tenant/tenant.h"
#include "internal/platform/clock/clock.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/sync/sync.h"

namespace kalvento::integrations::printclient {

// The only failure after which a job is submitted again: the bench could not
// deliver it.
inline const errs::Error kErrNotDelivered =
    errs::New("printclient: the job did not reach the printer");
inline const errs::Error kErrCannotFollow =
    errs::New("printclient: this printer cannot report what became of a job");
inline const errs::Error kErrNoInventory =
    errs::New("printclient: this device seam cannot list printers");
inline const errs::Error kErrJobFailed =
    errs::New("printclient: the printer took the job and did not print it");
// Put in front of an ambiguous failure when a job may be submitted once only.
inline const errs::Error kErrMayHaveReached =
    errs::New("printclient: submission may have reached the printer");
inline const errs::Error kErrNoClock = errs::New(
    "printclient: the print client needs a clock; the dedupe window is measured against it");

// A repeat of an accepted job within this window is not sent again.
inline constexpr std::chrono::nanoseconds kDedupeWindow = std::chrono::seconds(8);
// One Print submits and follows within this budget.
inline constexpr std::chrono::nanoseconds kBudget = std::chrono::seconds(60);
inline constexpr int kMaxAttempts = 3;
inline constexpr std::chrono::nanoseconds kPollInterval = std::chrono::milliseconds(500);
inline constexpr int kMaxPolls = 121;

// The bench's handle of a submitted job; an empty id: the bench cannot name
// the job.
struct Ticket {
  std::string id{};
  friend bool operator==(const Ticket&, const Ticket&) = default;
};

// What the bench reports of a job. kUnknown comes only beside a failure;
// kInProgress is every state that is not an end.
enum class JobState : std::uint8_t { kUnknown = 0, kInProgress = 1, kPrinted = 2, kFailed = 3 };

// The outcome of one Print.
struct Result {
  bool accepted = false;
  bool printed = false;
  // Accepted, and its end was not seen within the budget.
  bool pending = false;
  // A repeat: nothing was sent.
  bool deduplicated = false;
  // Submissions made, 0 to 3.
  int attempts = 0;
  printclient::Ticket ticket{};

  friend bool operator==(const Result&, const Result&) = default;
};

// The queue of printers the client hands jobs to and asks after them.
class JobQueue {
 public:
  virtual ~JobQueue() = default;
  // The state of a submitted job; the job is the one submitted, by which the
  // bench finds its printer again.
  virtual errs::Result<JobState> Job(const ctx::Context& c, const domain::printing::DeviceJob& job,
                                     const Ticket& ticket) = 0;
  // Hands the job to the printer it names.
  virtual errs::Result<Ticket> Submit(const ctx::Context& c,
                                      const domain::printing::DeviceJob& job) = 0;
};

// A bench that can list its printers, named beside the bench to the client.
class Inventory {
 public:
  virtual ~Inventory() = default;
  virtual errs::Result<domain::printing::Inventory> Printers(const ctx::Context& c,
                                                             const tenant::ID& tenant) = 0;
};

// Waits the duration; answers the context's failure when it ends first and
// no failure when the duration passed.
using SleepFunc = std::function<errs::Error(const ctx::Context& c, std::chrono::nanoseconds d)>;

class Client final : public domain::printing::Device,
                     public domain::printing::Dispatcher,
                     public domain::printing::Inventor {
 public:
  // Fails with kErrNoClock without a clock. single_submission: a job is
  // submitted at most once (a printer that may have taken it is not asked
  // again). simulator: the bench's printers are simulators, so every job it
  // takes is answered as simulated: nothing reaches paper. inventory lists
  // the bench's printers, usually from the bench's own object, which must
  // outlive the client (null: the client lists none).
  static errs::Result<std::unique_ptr<Client>> New(std::shared_ptr<JobQueue> bench,
                                                   Inventory* inventory, clock::NowFunc now,
                                                   SleepFunc sleep, bool single_submission,
                                                   bool simulator = false);

  errs::Result<printclient::Result> Print(const ctx::Context& c,
                                          const domain::printing::DeviceJob& job) KV_EXCLUDES(mu_);
  // Print, keeping only the failure; a repeat answers none.
  errs::Result<void> Send(const ctx::Context& c, const domain::printing::DeviceJob& job) override;
  errs::Result<domain::printing::Dispatch> Dispatch(
      const ctx::Context& c, const domain::printing::DeviceJob& job) override;
  // The bench's inventory unchanged; kErrNoInventory when none was named.
  errs::Result<domain::printing::Inventory> Printers(const ctx::Context& c,
                                                     const tenant::ID& tenant) override;

 private:
  class Budget;
  struct Submitted {
    Ticket ticket;
    int attempts = 0;
    errs::Error error;
  };
  struct Followed {
    bool printed = false;
    bool pending = false;
    errs::Error error;
  };

  Client(std::shared_ptr<JobQueue> bench, Inventory* inventory, clock::NowFunc now, SleepFunc sleep,
         bool single_submission, bool simulator);

  bool Repeat(const std::string& key) KV_EXCLUDES(mu_);
  clock::Instant Record(const std::string& key) KV_EXCLUDES(mu_);
  // Forgets an acceptance recorded at `at`, unless a later one replaced it.
  void Forget(const std::string& key, clock::Instant at) KV_EXCLUDES(mu_);
  Submitted SubmitJob(const ctx::Context& c, const Budget& budget,
                      const domain::printing::DeviceJob& job);
  Followed Follow(const ctx::Context& c, const Budget& budget,
                  const domain::printing::DeviceJob& job, const Ticket& ticket);

  const std::shared_ptr<JobQueue> bench_;
  Inventory* const inventory_;
  const clock::NowFunc now_;
  const SleepFunc sleep_;
  const bool single_submission_;
  const bool simulator_;
  sync::Mutex mu_;
  std::map<std::string, clock::Instant> accepted_ KV_GUARDED_BY(mu_);
};

// The job's layout: paper, scale and orientation numbers and the quoted
// device media, joined with "/" (1/0/0/"" for A4 without media).
std::string LayoutOf(const domain::printing::DeviceJob& job);
// 64 lower-case hexadecimal digits naming the job by every field, the
// document by its digest.
std::string KeyOf(const domain::printing::DeviceJob& job);

}  // namespace kalvento::integrations::printclient
