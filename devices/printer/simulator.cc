/*
 * Works out a printer's progress on demand from the time that has passed. Submit, Job and Status
 * share one path: Guarded runs a lambda under kSimulatorTimeout, the lambda locks mu_, calls
 * Advance with the clock's time, and only then reads or changes the jobs. SetOnline, LoadPaper and
 * RejectNextJob just change a value under the lock, so their effect shows in the next of those
 * calls. Probe judges the result of Status. New code that looks at a job must call Advance first,
 * or it sees the state of the last call.
 */
#include "devices/printer/simulator.h"

#include <string>
#include <utility>

#include "devices/printer/guarded.h"

namespace kalvento::devices::printer {
namespace {

devices::Descriptor SimulatorDescriptor(std::string name) {
  // The hash is taken before the name is moved into the descriptor below; afterwards the string's
  // content could not be relied on.
  std::string id = "printer-sim-" + ShortHash(name);
  return devices::Descriptor{
      .id = std::move(id),
      .kind = devices::Kind::kPrinter,
      .mode = devices::Mode::kSimulator,
      .name = std::move(name),
      .address = "simulator",
      .model = std::string(kSimulatorModel),
      .capabilities = {"ipp", "duplex", "pdl=application/pdf"},
      .media = {},
  };
}

}  // namespace

// The option runs inside the Simulator constructor, after now_ has its default, so a null function
// simply leaves clock::Now in place.
SimulatorOption WithSimulatorClock(clock::NowFunc now) {
  return [now = std::move(now)](Simulator& s) {
    if (now) s.now_ = now;
  };
}

Simulator::Simulator(std::string name, std::vector<SimulatorOption> options)
    : descriptor_(SimulatorDescriptor(std::move(name))) {
  for (const SimulatorOption& option : options) option(*this);
}

std::unique_ptr<Simulator> NewSimulator(std::string name, std::vector<SimulatorOption> options) {
  return std::make_unique<Simulator>(std::move(name), std::move(options));
}

// Jobs share the tray but each keeps its own next_sheet, so two jobs can both print in the same
// two seconds. The caller must hold mu_.
void Simulator::Advance(clock::Instant now) {
  for (auto& [id, job] : jobs_) {
    JobStatus& st = job.status;
    if (Terminal(st.state)) continue;
    if (!online_) {
      st.state = JobState::kStopped;
      st.reasons = {"printer-stopped", "shutdown"};
      continue;
    }
    // One call catches up on every sheet that fell due: with sheets due at 2 s, 4 s and 6 s and
    // now at 6 s, the loop prints three. next_sheet moves by sheet_time_, not to now, so rare
    // calls lose no sheets. When the tray is empty it stays where it is, which leaves the sheet
    // overdue until paper comes.
    while (job.remaining > 0 && now >= job.next_sheet) {
      if (paper_ <= 0) {
        st.state = JobState::kStopped;
        st.reasons = {"printer-stopped", "media-empty"};
        st.message = "Papierfach leer";
        break;
      }
      --paper_;
      --job.remaining;
      job.next_sheet += sheet_time_;
    }
    if (job.remaining == 0) {
      st.state = JobState::kCompleted;
      st.reasons = {"job-completed-successfully"};
      // Clears the text that an earlier empty tray may have left.
      st.message.clear();
    } else if (st.state == JobState::kStopped) {
      // The loop above has already printed what was overdue, and the wait for the next sheet
      // starts afresh. A job of five stopped before its first sheet at 2 s and resumed at 5 s
      // prints two sheets at once, and its third is due at 7 s, not 6 s.
      if (paper_ > 0) {
        st.state = JobState::kProcessing;
        st.reasons = {"none"};
        st.message.clear();
        job.next_sheet = now + sheet_time_;
      }
    } else if (job.remaining < job.copies || now >= job.next_sheet - sheet_time_) {
      st.state = JobState::kProcessing;
    }
  }
}

errs::Result<JobStatus> Simulator::Submit(const ctx::Context& c, const printer::Job& job) {
  // Checked before the guard and the lock, so an invalid job neither uses up an armed refusal nor
  // touches any state.
  KV_TRY(job.Validate());
  KV_ASSIGN_OR_RETURN(printer::Job ready, job.Prepared());
  return Guarded<JobStatus>(
      guard_, c, kSimulatorTimeout,
      [this, ready = std::move(ready)](const ctx::Context&) -> errs::Result<JobStatus> {
        sync::MutexLock lock(mu_);
        const clock::Instant now = now_();
        Advance(now);
        // Tested before reject_next_, so a refusal armed while the printer is off waits for the
        // first submission after it is back on.
        if (!online_) {
          return errs::Fail(errs::Errorf("%w: the simulated printer is switched off", kErrOffline));
        }
        if (!reject_next_.empty()) {
          // The exchange empties reject_next_, which makes the refusal count once.
          std::string reason = std::exchange(reject_next_, {});
          return errs::Fail(errs::Errorf("%w: %s", kErrJobRejected, reason));
        }
        if (!accepted_formats_.empty() &&
            std::find(accepted_formats_.begin(), accepted_formats_.end(), ready.format) ==
                accepted_formats_.end()) {
          return errs::Fail(errs::Errorf("%w: document format %q is not supported", kErrJobRejected,
                                         ready.format));
        }
        documents_.push_back(ready.document);
        if (documents_.size() > kSimulatorDocumentsKept) documents_.erase(documents_.begin());
        // Raised only after every check has passed, so refused jobs leave no gap in the ids.
        ++next_id_;
        SimJob sim{
            .status = {.id = std::to_string(next_id_),
                       .state = JobState::kPending,
                       .reasons = {"none"},
                       .message = {},
                       .attempts = 0,
                       .last_error = {}},
            .copies = ready.copies,
            .remaining = ready.copies,
            .next_sheet = now + sheet_time_,
        };
        // Copied before sim is moved into the map; the caller therefore sees the pending state.
        JobStatus out = sim.status;
        jobs_.insert_or_assign(out.id, std::move(sim));
        return out;
      });
}

errs::Result<JobStatus> Simulator::Job(const ctx::Context& c, const std::string& id) {
  // The id is captured by value because an abandoned operation may outlast the caller's string.
  return Guarded<JobStatus>(
      guard_, c, kSimulatorTimeout, [this, id](const ctx::Context&) -> errs::Result<JobStatus> {
        sync::MutexLock lock(mu_);
        Advance(now_());
        const auto it = jobs_.find(id);
        if (it == jobs_.end()) {
          return errs::Fail(errs::Errorf("%w: no job %q", kErrNotSupported, id));
        }
        return it->second.status;
      });
}

errs::Result<printer::Status> Simulator::Status(const ctx::Context& c) {
  return Guarded<printer::Status>(
      guard_, c, kSimulatorTimeout, [this](const ctx::Context&) -> errs::Result<printer::Status> {
        sync::MutexLock lock(mu_);
        Advance(now_());
        printer::Status st{.state = PrinterState::kIdle,
                           .reasons = {"none"},
                           .accepting_jobs = true,
                           .model = std::string(kSimulatorModel),
                           .capabilities = {}};
        if (!online_) {
          st.state = PrinterState::kStopped;
          st.reasons = {"shutdown"};
          st.accepting_jobs = false;
          return st;
        }
        // An empty tray stops the printer but leaves accepting_jobs true: jobs are still taken and
        // wait for paper.
        if (paper_ < 1) {
          st.state = PrinterState::kStopped;
          st.reasons = {"media-empty"};
          return st;
        }
        for (const auto& [id, job] : jobs_) {
          const JobState s = job.status.state;
          if (s == JobState::kPending || s == JobState::kHeld || s == JobState::kProcessing) {
            st.state = PrinterState::kProcessing;
            break;
          }
        }
        return st;
      });
}

errs::Result<void> Simulator::Probe(const ctx::Context& c) {
  KV_ASSIGN_OR_RETURN(const printer::Status st, Status(c));
  if (st.accepting_jobs) return {};
  return errs::Fail(st.Err());
}

errs::Result<std::vector<devices::Descriptor>> Simulator::Discover(const ctx::Context& c) {
  return Guarded<std::vector<devices::Descriptor>>(
      guard_, c, kSimulatorTimeout,
      [this](const ctx::Context&) -> errs::Result<std::vector<devices::Descriptor>> {
        // Needs no lock, as descriptor_ is const.
        return std::vector<devices::Descriptor>{descriptor_};
      });
}

// Does not call Advance. Switching off and on again between two queries leaves no trace in the
// jobs, and sheets already due but not yet worked out wait until the printer is back on.
void Simulator::SetOnline(bool online) {
  sync::MutexLock lock(mu_);
  online_ = online;
}

void Simulator::LoadPaper(int sheets) {
  sync::MutexLock lock(mu_);
  paper_ += sheets;
}

// Gives the count as of the last Advance; sheets that have fallen due since are not yet taken off.
int Simulator::PaperLeft() const {
  sync::MutexLock lock(mu_);
  return paper_;
}

void Simulator::RejectNextJob(std::string reason) {
  sync::MutexLock lock(mu_);
  // An empty reject_next_ means that no refusal is armed, so an empty reason needs a text to have
  // any effect. A second call replaces the first.
  reject_next_ = reason.empty() ? "job rejected" : std::move(reason);
}

std::vector<std::string> Simulator::Documents() const {
  sync::MutexLock lock(mu_);
  return documents_;
}

}  // namespace kalvento::devices::printer
