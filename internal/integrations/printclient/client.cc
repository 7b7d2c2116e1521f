#include "internal/integrations/printclient/client.h"

#include <algorithm>
#include <array>
#include <utility>

#include "internal/platform/encoding/hex.h"
#include "internal/platform/format/format.h"
#include "internal/platform/ossl/sha256.h"

namespace kalvento::integrations::printclient {
namespace {

using domain::printing::DeviceJob;

// The waits before attempts 1, 2 and 3.
constexpr std::array<std::chrono::nanoseconds, kMaxAttempts> kWaits = {
    std::chrono::nanoseconds(0), std::chrono::milliseconds(1500), std::chrono::milliseconds(3500)};

// One field of the job key: its length as 8 big-endian bytes, then its bytes,
// so that no two different field lists write the same stream.
void WriteField(ossl::SHA256Hash& h, std::string_view field) {
  std::uint64_t n = field.size();
  char len[8];
  for (int i = 7; i >= 0; --i) {
    len[i] = static_cast<char>(n & 0xff);
    n >>= 8;
  }
  h.Update(std::string_view(len, sizeof len));
  h.Update(field);
}

// A failure after which the printer may hold the job though it was not
// confirmed.
bool Ambiguous(const errs::Error& err) {
  return errs::Is(err, kErrNotDelivered) || errs::Is(err, domain::printing::kErrDeviceTimeout) ||
         errs::Is(err, ctx::kCanceled) || errs::Is(err, ctx::kDeadlineExceeded);
}

}  // namespace

// The time budget of one Print: a deadline on the client's clock.
class Client::Budget {
 public:
  explicit Budget(const clock::NowFunc& now) : now_(now), deadline_(now() + kBudget) {}

  std::chrono::nanoseconds Left() const {
    return std::max(std::chrono::nanoseconds(0), deadline_ - now_());
  }
  // A context bounded by the time left; its release function must be called.
  std::pair<ctx::Context, ctx::CancelFunc> Bounded(const ctx::Context& c) const {
    return ctx::WithTimeout(c, Left());
  }
  clock::Instant PollEnd() const { return std::min(deadline_, now_() + kBudget); }

 private:
  const clock::NowFunc& now_;
  const clock::Instant deadline_;
};

std::string LayoutOf(const DeviceJob& job) {
  return format::Sprintf("%d/%d/%d/%s", static_cast<int>(job.paper), static_cast<int>(job.scale),
                         static_cast<int>(job.orientation), format::Quote(job.device_media));
}

std::string KeyOf(const DeviceJob& job) {
  ossl::SHA256Hash h;
  WriteField(h, job.tenant.String());
  WriteField(h, job.printer);
  WriteField(h, format::Sprintf("%d", job.copies));
  WriteField(h, job.document.name);
  WriteField(h, job.document.format);
  WriteField(h, LayoutOf(job));
  WriteField(h, encoding::EncodeHex(ossl::SHA256(job.document.bytes)));
  return encoding::EncodeHex(h.Sum());
}

Client::Client(std::shared_ptr<JobQueue> bench, Inventory* inventory, clock::NowFunc now,
               SleepFunc sleep, bool single_submission, bool simulator)
    : bench_(std::move(bench)),
      inventory_(inventory),
      now_(std::move(now)),
      sleep_(std::move(sleep)),
      single_submission_(single_submission),
      simulator_(simulator) {}

errs::Result<std::unique_ptr<Client>> Client::New(std::shared_ptr<JobQueue> bench,
                                                  Inventory* inventory, clock::NowFunc now,
                                                  SleepFunc sleep, bool single_submission,
                                                  bool simulator) {
  if (!now) return errs::Fail(kErrNoClock);
  return std::unique_ptr<Client>(new Client(std::move(bench), inventory, std::move(now),
                                            std::move(sleep), single_submission, simulator));
}

bool Client::Repeat(const std::string& key) {
  const clock::Instant now = now_();
  sync::MutexLock lock(mu_);
  const auto found = accepted_.find(key);
  return found != accepted_.end() && now - found->second < kDedupeWindow;
}

clock::Instant Client::Record(const std::string& key) {
  const clock::Instant now = now_();
  sync::MutexLock lock(mu_);
  std::erase_if(accepted_, [&](const auto& entry) { return now - entry.second >= kDedupeWindow; });
  accepted_[key] = now;
  return now;
}

void Client::Forget(const std::string& key, clock::Instant at) {
  sync::MutexLock lock(mu_);
  const auto found = accepted_.find(key);
  if (found != accepted_.end() && found->second == at) accepted_.erase(found);
}

errs::Result<printclient::Result> Client::Print(const ctx::Context& c, const DeviceJob& job) {
  const std::string key = KeyOf(job);
  if (Repeat(key)) return printclient::Result{.deduplicated = true};
  const Budget budget(now_);
  Submitted sent = SubmitJob(c, budget, job);
  if (sent.error) return errs::Fail(sent.error);
  // Recorded at acceptance, so that a repeat while the job is followed is
  // held back too.
  const clock::Instant at = Record(key);
  Followed followed = Follow(c, budget, job, sent.ticket);
  if (followed.error) {
    // A job the printer took and did not print may be asked for again at
    // once: holding it back would leave the pharmacy without its label.
    if (errs::Is(followed.error, kErrJobFailed)) Forget(key, at);
    return errs::Fail(followed.error);
  }
  return printclient::Result{.accepted = true,
                             .printed = followed.printed,
                             .pending = followed.pending,
                             .attempts = sent.attempts,
                             .ticket = sent.ticket};
}

Client::Submitted Client::SubmitJob(const ctx::Context& c, const Budget& budget,
                                    const DeviceJob& job) {
  Submitted out;
  errs::Error last;
  for (int attempt = 1; attempt <= kMaxAttempts; ++attempt) {
    if (errs::Error done = c.Err()) {
      out.error = done;
      return out;
    }
    if (attempt > 1) {
      const auto wait = std::min(kWaits[static_cast<std::size_t>(attempt - 1)], budget.Left());
      if (errs::Error err = sleep_(c, wait)) {
        out.error = err;
        return out;
      }
    }
    if (budget.Left() <= std::chrono::nanoseconds(0)) {
      out.error =
          errs::Join({errs::Errorf("%w after %s", domain::printing::kErrDeviceTimeout,
                                   std::chrono::duration_cast<std::chrono::seconds>(kBudget)),
                      last});
      return out;
    }
    auto [bounded, release] = budget.Bounded(c);
    errs::Result<Ticket> ticket = bench_->Submit(bounded, job);
    release();
    out.attempts = attempt;
    if (ticket) {
      out.ticket = std::move(*ticket);
      return out;
    }
    last = ticket.error();
    if (single_submission_) {
      out.error = Ambiguous(last) ? errs::Join({kErrMayHaveReached, last}) : last;
      return out;
    }
    if (!errs::Is(last, kErrNotDelivered)) {
      out.error = last;
      return out;
    }
  }
  out.error = last;
  return out;
}

Client::Followed Client::Follow(const ctx::Context& c, const Budget& budget, const DeviceJob& job,
                                const Ticket& ticket) {
  Followed out;
  const clock::Instant poll_end = budget.PollEnd();
  for (int poll = 1; poll <= kMaxPolls; ++poll) {
    auto [bounded, release] = budget.Bounded(c);
    errs::Result<JobState> state = bench_->Job(bounded, job, ticket);
    release();
    if (!state) {
      if (errs::Is(state.error(), kErrCannotFollow)) return out;
    } else if (*state == JobState::kPrinted) {
      out.printed = true;
      return out;
    } else if (*state == JobState::kFailed) {
      out.error = kErrJobFailed;
      return out;
    }
    const clock::Instant now = now_();
    if (now >= poll_end) break;
    const auto wait =
        std::min({kPollInterval, budget.Left(),
                  std::chrono::duration_cast<std::chrono::nanoseconds>(poll_end - now)});
    if (sleep_(c, wait)) break;
  }
  out.pending = true;
  return out;
}

errs::Result<void> Client::Send(const ctx::Context& c, const DeviceJob& job) {
  KV_TRY(Print(c, job));
  return {};
}

errs::Result<domain::printing::Dispatch> Client::Dispatch(const ctx::Context& c,
                                                          const DeviceJob& job) {
  KV_ASSIGN_OR_RETURN(const printclient::Result r, Print(c, job));
  return domain::printing::Dispatch{.printed = r.printed,
                                    .pending = r.pending,
                                    .deduplicated = r.deduplicated,
                                    .simulated = simulator_ && r.accepted};
}

errs::Result<domain::printing::Inventory> Client::Printers(const ctx::Context& c,
                                                           const tenant::ID& tenant) {
  if (inventory_ == nullptr) return errs::Fail(kErrNoInventory);
  return inventory_->Printers(c, tenant);
}

}  // namespace kalvento::integrations::printclient
