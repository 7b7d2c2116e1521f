#include "internal/httpapi/deadline.h"

#include <condition_variable>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "agentkit/httpserver/panic.h"
#include "internal/apperr/apperr.h"
#include "internal/httpapi/notes.h"
#include "internal/httpapi/response/problem.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/httpx/server.h"

namespace kalvento::httpapi {
namespace {

using agentkit::httpserver::HandlerPanic;

// The buffered answer of a budgeted request. Everything but header() is
// guarded by mu_; nothing reaches the real writer once answered_ is set.
class BudgetedWriter final : public httpx::ResponseWriter,
                             public httpx::ErrorCodeNoter,
                             public httpx::CancellationNoter,
                             public TenantNoter,
                             public ActivityNoter {
 public:
  explicit BudgetedWriter(httpx::ResponseWriter& real) : real_(&real), header_(real.header()) {}

  // Written only by the handler's task; read by Release after it ended.
  httpx::Header& header() override { return header_; }

  void WriteHeader(int status) override {
    std::lock_guard lock(mu_);
    if (answered_ || status_ != 0) return;
    status_ = status;
  }

  errs::Result<std::size_t> Write(std::string_view data) override {
    std::lock_guard lock(mu_);
    if (answered_) return errs::Fail(kErrHandlerTimeout);
    if (status_ == 0) status_ = 200;
    body_.append(data);
    return data.size();
  }

  void NoteErrorCode(std::string_view code) override {
    Forward<httpx::ErrorCodeNoter>([&](auto& n) { n.NoteErrorCode(code); });
  }
  void NoteRequestCancellation() override {
    Forward<httpx::CancellationNoter>([](auto& n) { n.NoteRequestCancellation(); });
  }
  void NoteTenant(const tenant::ID& t) override {
    Forward<TenantNoter>([&](auto& n) { n.NoteTenant(t); });
  }
  void NoteActivity(const RequestActivity& a) override {
    Forward<ActivityNoter>([&](auto& n) { n.NoteActivity(a); });
  }

  // Sends the buffered answer once the handler has ended.
  void Release() {
    std::lock_guard lock(mu_);
    if (answered_) return;
    answered_ = true;
    httpx::Header& out = real_->header();
    for (const auto& [name, value] : header_.fields()) out.Del(name);
    for (const auto& [name, value] : header_.fields()) out.Add(name, value);
    real_->WriteHeader(status_ == 0 ? 200 : status_);
    errs::Discard(real_->Write(body_));  // a client gone by now cannot be told
  }

  // The client went away: nothing is sent; the request log learns why.
  void Abandon() {
    std::lock_guard lock(mu_);
    if (answered_) return;
    answered_ = true;
    if (auto* noter = dynamic_cast<httpx::CancellationNoter*>(real_)) {
      noter->NoteRequestCancellation();
    }
  }

  // The budget passed: internal.timeout with the headers the real writer
  // already had; the handler's own are dropped.
  void Expire() {
    {
      std::lock_guard lock(mu_);
      if (answered_) return;
      answered_ = true;
    }
    response::Error(*real_, apperr::New("internal.timeout"));
  }

 private:
  template <class Noter, class F>
  void Forward(F&& f) {
    std::lock_guard lock(mu_);
    if (answered_) return;
    if (auto* noter = dynamic_cast<Noter*>(real_)) f(*noter);
  }

  std::mutex mu_;
  httpx::ResponseWriter* real_;
  httpx::Header header_;
  std::string body_;
  int status_ = 0;
  bool answered_ = false;
};

// The request body as the handler's task sees it: cut off from the
// connection once the budget step has returned, since the task may outlive
// the request.
class DetachableBody final : public httpx::Body {
 public:
  struct Link {
    std::mutex mu;
    httpx::Body* body = nullptr;
  };
  explicit DetachableBody(std::shared_ptr<Link> link) : link_(std::move(link)) {}

  errs::Result<std::size_t> Read(std::span<char> buffer) override {
    std::lock_guard lock(link_->mu);
    if (link_->body == nullptr) return errs::Fail(httpx::kErrBodyReadAfterClose);
    return link_->body->Read(buffer);
  }

 private:
  std::shared_ptr<Link> link_;
};

// What the two tasks of one request share.
struct Outcome {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  std::optional<HandlerPanic> panic;
  bool finished = false;  // the handler's task has left the handler
  bool orphaned = false;  // the request went on without waiting for it
};

// The request as the handler's task gets it: its own copy, re-bound to the
// budget's context.
std::shared_ptr<httpx::Request> CopyRequest(const httpx::Request& r, const ctx::Context& c,
                                            std::shared_ptr<DetachableBody::Link> link) {
  auto copy = std::make_shared<httpx::Request>();
  copy->method = r.method;
  copy->target = r.target;
  copy->url = r.url;
  copy->proto = r.proto;
  copy->header = r.header;
  copy->host = r.host;
  copy->content_length = r.content_length;
  if (link) copy->body = std::make_unique<DetachableBody>(std::move(link));
  copy->remote_addr = r.remote_addr;
  copy->tls = r.tls;
  copy->context = c;
  copy->pattern = r.pattern;
  copy->path_values = r.path_values;
  return copy;
}

}  // namespace

std::chrono::nanoseconds RouteBudget(const httpx::Request& r) {
  using std::chrono::seconds;
  const std::string key = r.method + " " + r.url.path;
  if (key == "POST /api/v1/scale/sniff") return seconds(190);
  if (key == "POST /api/v1/data-freshness/refresh") return seconds(420);
  if (key == "POST /api/v1/server-management/data-freshness/refresh") return seconds(555);
  static const std::set<std::string, std::less<>> kLong = {
      "GET /api/v1/orders",
      "GET /api/v1/inventory/products",
      "GET /api/v1/inventory/expiry",
      "GET /api/v1/inventory/expiry.csv",
      "POST /api/v1/analytics/daily-performance/fill",
      "POST /api/v1/analytics/daily-performance/fill-range",
  };
  if (kLong.contains(key)) return seconds(600);
  return seconds(120);
}

BudgetTasks::~BudgetTasks() { Close(); }

void BudgetTasks::ReapLocked() {
  for (auto it = tasks_.begin(); it != tasks_.end();) {
    if (it->finished->load()) {
      it->thread.join();
      it = tasks_.erase(it);
    } else {
      ++it;
    }
  }
}

errs::Result<void> BudgetTasks::Start(std::function<void()> fn) {
  std::lock_guard lock(mu_);
  if (closed_) return errs::Fail(errs::New("httpapi: the handler is closed"));
  ReapLocked();
  auto finished = std::make_shared<std::atomic<bool>>(false);
  try {
    std::thread t([fn = std::move(fn), finished] {
      fn();
      finished->store(true);
    });
    tasks_.push_back(Task{std::move(t), std::move(finished)});
  } catch (const std::system_error& e) {
    return errs::Fail(errs::Errorf("httpapi: starting a handler task: %s", e.what()));
  }
  return {};
}

void BudgetTasks::Close() {
  std::list<Task> tasks;
  {
    std::lock_guard lock(mu_);
    closed_ = true;
    tasks.swap(tasks_);
  }
  for (Task& t : tasks) t.thread.join();
}

httpx::Middleware EnforceRequestBudget(BudgetFunc budget, std::shared_ptr<BudgetTasks> tasks,
                                       logx::Logger logger) {
  return [budget = std::move(budget), tasks = std::move(tasks),
          logger = std::move(logger)](httpx::Handler next) -> httpx::Handler {
    auto shared_next = std::make_shared<const httpx::Handler>(std::move(next));
    return [budget, tasks, logger, shared_next](httpx::ResponseWriter& w, httpx::Request& r) {
      const std::chrono::nanoseconds limit = budget(r);
      if (limit <= std::chrono::nanoseconds::zero()) {
        (*shared_next)(w, r);
        return;
      }
      const std::shared_ptr<std::atomic<int>>& orphans = tasks->orphans();
      if (orphans->load() >= BudgetTasks::kMaxOrphans) {
        logger.Log(r.context, logx::Level::kWarn,
                   "request budget: too many handlers still running past their budget", "method",
                   r.method, "path", r.url.path, "running", orphans->load());
        response::Error(w, apperr::New("internal.unavailable"));
        return;
      }

      auto [budget_ctx, cancel] = ctx::WithTimeout(r.context, limit);
      if (limit > kServerWriteTimeout) {
        // The answer may come after the server's own write limit; the
        // connection must stay writable until the budget has answered.
        errs::Discard(httpx::SetWriteDeadline(w, *budget_ctx.Deadline() + std::chrono::seconds(1)));
      }
      auto writer = std::make_shared<BudgetedWriter>(w);
      std::shared_ptr<DetachableBody::Link> link;
      if (r.body) {
        link = std::make_shared<DetachableBody::Link>();
        link->body = r.body.get();
      }
      std::shared_ptr<httpx::Request> request = CopyRequest(r, budget_ctx, link);
      auto outcome = std::make_shared<Outcome>();

      const auto leave = [&] {
        cancel();
        if (link) {
          std::lock_guard lock(link->mu);
          link->body = nullptr;
        }
        std::lock_guard lock(outcome->mu);
        if (!outcome->finished) {
          outcome->orphaned = true;
          orphans->fetch_add(1);
        }
      };

      errs::Result<void> started = tasks->Start([outcome, writer, request, shared_next, orphans] {
        std::optional<HandlerPanic> panic;
        try {
          (*shared_next)(*writer, *request);
        } catch (...) {
          panic = HandlerPanic::FromCurrentException();
        }
        std::lock_guard lock(outcome->mu);
        if (panic) {
          outcome->panic = std::move(panic);
        } else {
          outcome->done = true;
        }
        outcome->finished = true;
        if (outcome->orphaned) orphans->fetch_sub(1);
        outcome->cv.notify_all();
      });
      if (!started) {
        cancel();
        logger.Log(r.context, logx::Level::kWarn, "request budget: cannot run the handler",
                   "method", r.method, "path", r.url.path, "error", started.error());
        response::Error(w, apperr::New("internal.unavailable"));
        return;
      }

      std::optional<HandlerPanic> panic;
      errs::Error ended;
      bool done = false;
      {
        std::unique_lock lock(outcome->mu);
        ended = ctx::Wait(budget_ctx, lock, outcome->cv,
                          [&] { return outcome->done || outcome->panic.has_value(); });
        done = outcome->done;
        if (outcome->panic) panic = outcome->panic;
      }
      if (panic) {
        leave();
        throw *panic;
      }
      // A client that has gone can be sent nothing, even when the handler
      // ended at the same moment: its request is logged as abandoned.
      if (errs::Is(r.context.Err(), ctx::kCanceled) || (!done && errs::Is(ended, ctx::kCanceled))) {
        writer->Abandon();
      } else if (done) {
        writer->Release();
      } else {
        writer->Expire();
      }
      leave();
    };
  };
}

}  // namespace kalvento::httpapi
