#include "internal/httpapi/chain/deadline.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <typeinfo>
#include <utility>

#include "internal/httpapi/chain/notes.h"
#include "internal/httpapi/chain/request_log.h"
#include "internal/httpapi/response/problem.h"
#include "internal/httpapi/response/retry_after.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/ctx/watch.h"
#include "internal/platform/httpx/server.h"
#include "internal/platform/sync/sync.h"

namespace kalvento::httpapi::chain {
namespace {

// The buffered answer of a budgeted request. Everything but header() is
// guarded by mu_; nothing reaches the real writer once answered_ is set.
class BudgetedWriter final : public httpx::ResponseWriter,
                             public httpx::ErrorCodeNoter,
                             public httpx::AnsweredInPlace,
                             public httpx::CancellationNoter,
                             public ChainNoter {
 public:
  BudgetedWriter(httpx::ResponseWriter& real, ctx::Context budget)
      : real_(&real), header_(std::move(SpareHeader())), budget_(std::move(budget)) {
    // The copy gets room for the handler's own fields first: copied at its
    // exact size, its first added field would have to move it again. Into
    // the storage the thread's last budgeted request left, it allocates
    // nothing once the thread has served one.
    header_.Reserve(real.header().fields().size() + kHandlerFieldRoom);
    header_ = real.header();
  }
  // The storage left behind goes back to the thread for its next request:
  // the real writer's own, which Release swapped in, or the copy's.
  ~BudgetedWriter() {
    header_.Clear();
    SpareHeader() = std::move(header_);
  }
  BudgetedWriter(const BudgetedWriter&) = delete;
  BudgetedWriter& operator=(const BudgetedWriter&) = delete;

  // Written only by the handler; read by Release after it returned.
  httpx::Header& header() override { return header_; }

  void WriteHeader(int status) override {
    if (BudgetPassed()) return Expire();
    sync::MutexLock lock(mu_);
    if (answered_ || status_ != 0) return;
    status_ = status;
  }

  errs::Result<std::size_t> Write(std::string_view data) override {
    return Buffer(data.size(), [&]() KV_REQUIRES(mu_) {
      UnshareLocked();
      body_.append(data);
    });
  }
  // Kept as handed over while nothing else is buffered, and handed over
  // again at the release.
  errs::Result<std::size_t> WriteOwned(std::string data) override {
    return Buffer(data.size(), [&]() KV_REQUIRES(mu_) {
      UnshareLocked();
      if (body_.empty()) {
        body_ = std::move(data);
      } else {
        body_.append(data);
      }
    });
  }
  // Held by reference while nothing else is buffered, and handed on so at
  // the release.
  errs::Result<std::size_t> WriteShared(std::shared_ptr<const std::string> data) override {
    if (data == nullptr) return 0;
    return Buffer(data->size(), [&]() KV_REQUIRES(mu_) {
      if (body_.empty() && shared_body_ == nullptr) {
        shared_body_ = std::move(data);
      } else {
        UnshareLocked();
        body_.append(*data);
      }
    });
  }

  // Only the notes, taken here and passed on until answered: the handler's
  // answer is buffered, so the real writer's flushing, hand-over, deadlines
  // and finishing are not the handler's to use.
  httpx::WriterCapabilities Capabilities() override {
    return {
        .error_codes = this, .answered_in_place = this, .cancellations = this, .note_taker = this};
  }

  void NoteErrorCode(std::string_view code) override {
    Forward(&httpx::WriterCapabilities::error_codes, [&](auto& n) { n.NoteErrorCode(code); });
  }
  void NoteErrorCause(std::string_view cause) override {
    Forward(&httpx::WriterCapabilities::error_codes, [&](auto& n) { n.NoteErrorCause(cause); });
  }
  // Set by the timeout or the client leaving, never while the handler's own
  // answer is still to be sent. Once the budget has passed the timeout is
  // the answer, even before the timer has sent it: the budget's context
  // wakes the handler before its timer runs, and a failure the handler
  // meets on that context must not count as a second outcome.
  bool AnsweredWithoutHandler() const override {
    if (BudgetPassed()) return true;
    sync::MutexLock lock(mu_);
    return answered_;
  }
  void NoteRequestCancellation() override {
    Forward(&httpx::WriterCapabilities::cancellations,
            [](auto& n) { n.NoteRequestCancellation(); });
  }
  void NoteTenant(const tenant::ID& t) override {
    ForwardNote<TenantNoter>([&](auto& n) { n.NoteTenant(t); });
  }
  void NoteActivity(const RequestActivity& a) override {
    ForwardNote<ActivityNoter>([&](auto& n) { n.NoteActivity(a); });
  }
  // Only a cache of what the request log would look up itself: dropped
  // once answered, and no reason to answer the timeout early.
  void NoteRoute(std::string_view route, bool registered) override {
    sync::MutexLock lock(mu_);
    if (answered_) return;
    if (auto* noter = NoterOf<RouteNoter>(*real_)) noter->NoteRoute(route, registered);
  }

  // Sends the buffered answer once the handler has returned. The lock is
  // not held while the client takes it, so a timer expiring meanwhile is
  // not held up.
  void Release() {
    int status = 0;
    std::string body;
    std::shared_ptr<const std::string> shared_body;
    {
      sync::MutexLock lock(mu_);
      if (answered_) return;
      answered_ = true;
      status = status_;
      body = std::move(body_);
      shared_body = std::move(shared_body_);
    }
    // The handler worked on a copy of the real writer's fields and nothing
    // else touched them meanwhile: its copy is the whole header, fields it
    // removed included.
    std::swap(real_->header(), header_);
    real_->WriteHeader(status == 0 ? 200 : status);
    // A client gone by now cannot be told.
    if (shared_body != nullptr) {
      errs::Discard(real_->WriteShared(std::move(shared_body)));
    } else {
      errs::Discard(real_->WriteOwned(std::move(body)));
    }
  }

  // The client went away: nothing is sent; the request log learns why.
  void Abandon() {
    sync::MutexLock lock(mu_);
    if (answered_) return;
    answered_ = true;
    if (httpx::CancellationNoter* noter = real_->Capabilities().cancellations) {
      noter->NoteRequestCancellation();
    }
  }

  // The budget passed: internal.timeout with the headers the real writer
  // already had (the handler's own are dropped), sent without waiting for
  // the client. Usually on the timer's thread while the handler still runs;
  // a handler that writes after the budget passed, before the timer ran,
  // answers it itself, so a late answer never goes out.
  void Expire() {
    {
      sync::MutexLock lock(mu_);
      if (answered_) return;
      answered_ = true;
    }
    response::Error(*real_, apperr::New("internal.timeout"));
    if (httpx::Finisher* finisher = real_->Capabilities().finisher) finisher->FinishNow();
  }

 private:
  // Adds n bytes to the buffered answer through add, unless it is too late.
  template <class Add>
  errs::Result<std::size_t> Buffer(std::size_t n, Add&& add) {
    if (BudgetPassed()) {
      Expire();
      return errs::Fail(kErrHandlerTimeout);
    }
    sync::MutexLock lock(mu_);
    if (answered_) return errs::Fail(kErrHandlerTimeout);
    if (status_ == 0) status_ = 200;
    add();
    return n;
  }

  // Hands a note to the real writer's noter of that kind, if it names one.
  template <class Noter, class F>
  void Forward(Noter* httpx::WriterCapabilities::*kind, F&& f) {
    if (BudgetPassed()) return Expire();
    sync::MutexLock lock(mu_);
    if (answered_) return;
    if (Noter* noter = real_->Capabilities().*kind) f(*noter);
  }
  // The same for the notes of the chain's own writers.
  template <class Noter, class F>
  void ForwardNote(F&& f) {
    if (BudgetPassed()) return Expire();
    sync::MutexLock lock(mu_);
    if (answered_) return;
    if (auto* noter = NoterOf<Noter>(*real_)) f(*noter);
  }

  // Copies shared bytes held into body_, before anything is added to them.
  void UnshareLocked() KV_REQUIRES(mu_) {
    if (shared_body_ == nullptr) return;
    body_.assign(*shared_body_);
    shared_body_.reset();
  }

  bool BudgetPassed() const { return errs::Is(budget_.Err(), ctx::kDeadlineExceeded); }

  // The header storage a thread keeps between its budgeted requests; only
  // the thread that made a writer (and runs its handler) touches it.
  static httpx::Header& SpareHeader() {
    thread_local httpx::Header spare;
    return spare;
  }

  // About the fields a handler adds (type, length, caching, location).
  static constexpr std::size_t kHandlerFieldRoom = 16;

  mutable sync::Mutex mu_;
  // Set once; used only by whoever sets answered_, or under mu_ before.
  httpx::ResponseWriter* const real_;
  httpx::Header header_;
  const ctx::Context budget_;
  std::string body_ KV_GUARDED_BY(mu_);
  // Instead of body_ (then empty): shared bytes the handler wrote.
  std::shared_ptr<const std::string> shared_body_ KV_GUARDED_BY(mu_);
  int status_ KV_GUARDED_BY(mu_) = 0;
  bool answered_ KV_GUARDED_BY(mu_) = false;
};

// A request the server serves on its I/O thread waits on nothing, and no
// other request waits on a timer of that thread: with no timer to answer in
// its place it needs neither the buffer nor the pushed write deadline, which
// are there for that answer. Should it read the store after all (a write
// announced just as the server chose the thread), the read still meets the
// deadline, which the wait arms then.
void ServeInPlace(const httpx::Handler& next, httpx::ResponseWriter& w, httpx::Request& r,
                  std::chrono::nanoseconds limit) {
  const ctx::Context request_ctx = r.context;
  r.context = ctx::WithPassiveTimeout(request_ctx, limit);
  try {
    next(w, r);
  } catch (...) {
    r.context = request_ctx;
    throw;
  }
  r.context = request_ctx;
}

}  // namespace

ChainNoter* ChainNoterOf(httpx::ResponseWriter& w) {
  httpx::ResponseWriter* taker = w.Capabilities().note_taker;
  if (taker == nullptr) return nullptr;
  // Both classes are final: their exact type is all there is to check.
  const std::type_info& type = typeid(*taker);
  if (type == typeid(StatusRecorder)) return static_cast<StatusRecorder*>(taker);
  if (type == typeid(BudgetedWriter)) return static_cast<BudgetedWriter*>(taker);
  return nullptr;
}

std::chrono::nanoseconds RouteBudget(const httpx::Request& r) {
  using std::chrono::seconds;
  // Compared in place: every request asks, and few routes differ.
  struct Budget {
    std::string_view method;
    std::string_view path;
    seconds limit;
  };
  static constexpr Budget kBudgets[] = {
      {"POST", "/api/v1/scale/sniff", seconds(190)},
      {"POST", "/api/v1/data-freshness/refresh", seconds(420)},
      {"POST", "/api/v1/server-management/data-freshness/refresh", seconds(555)},
      {"GET", "/api/v1/orders", seconds(600)},
      {"GET", "/api/v1/inventory/products", seconds(600)},
      {"GET", "/api/v1/inventory/expiry", seconds(600)},
      {"GET", "/api/v1/inventory/expiry.csv", seconds(600)},
      {"POST", "/api/v1/analytics/daily-performance/fill", seconds(600)},
      {"POST", "/api/v1/analytics/daily-performance/fill-range", seconds(600)},
  };
  for (const Budget& b : kBudgets) {
    if (r.url.path == b.path && r.method == b.method) return b.limit;
  }
  return seconds(120);
}

httpx::Middleware EnforceRequestBudget(BudgetFunc budget) {
  return [budget = std::move(budget)](httpx::Handler next) -> httpx::Handler {
    return [budget, next = std::move(next)](httpx::ResponseWriter& w, httpx::Request& r) {
      const std::chrono::nanoseconds limit = budget(r);
      if (limit <= std::chrono::nanoseconds::zero()) {
        next(w, r);
        return;
      }
      if (r.runs_inline) {
        ServeInPlace(next, w, r, limit);
        return;
      }
      const ctx::Context request_ctx = r.context;
      // Passive: most handlers wait on nothing, and their context's deadline
      // is then only compared with the clock; the watch below is what answers
      // for the budget on time.
      auto [budget_ctx, cancel] = ctx::WithPassiveTimeoutHeld(request_ctx, limit);
      // The budget's answer may come when the server's own write limit has
      // passed (the two are equal for most routes): the connection stays
      // writable until the budget has answered.
      const auto now = std::chrono::steady_clock::now();
      errs::Discard(httpx::SetWriteDeadline(
          w,
          std::max(*budget_ctx.Deadline() + std::chrono::seconds(1), now + kServerWriteTimeout)));

      BudgetedWriter writer(w, budget_ctx);
      const ctx::Context& watched = budget_ctx;
      // At the deadline, unless the handler is done by then: asked then, the
      // budget's context ends (a client gone before that ended it already).
      ctx::Watch expiry(*budget_ctx.Deadline(), [&writer, &watched] {
        if (errs::Is(watched.Err(), ctx::kDeadlineExceeded)) writer.Expire();
      });
      const auto settle = [&] {
        // Waits for an expiry already running: the writer lives on this
        // stack.
        expiry.Stop();
        cancel();
        r.context = request_ctx;
      };
      r.context = budget_ctx;
      try {
        next(writer, r);
      } catch (...) {
        settle();
        throw;
      }
      // Whether the budget passed before the handler was done, read before
      // settling ends the budget's context for good.
      const bool overran = errs::Is(budget_ctx.Err(), ctx::kDeadlineExceeded);
      settle();
      // A client that has gone can be sent nothing, even when the handler
      // ended at the same moment: its request is logged as abandoned.
      if (errs::Is(request_ctx.Err(), ctx::kCanceled)) {
        writer.Abandon();
      } else if (overran) {
        writer.Expire();
      } else {
        writer.Release();
      }
    };
  };
}

}  // namespace kalvento::httpapi::chain
