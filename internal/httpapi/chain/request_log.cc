/*
 * Wraps each request's response writer in a StatusRecorder that remembers the status, whether
 * anything was written, and what later steps noted about the caller, tenant and route. When the
 * handler returns or throws, LogRequests passes that state to LogOneRequest, which settles the
 * final status, code and level. From these come one "request" log line, one activity event and,
 * for a server failure with a known tenant, a fault record. The log line and the event read the
 * recorder in place, so both must be finished while it and the request are alive.
 */
#include "internal/httpapi/chain/request_log.h"

#include <exception>
#include <utility>
#include <vector>

#include "agentkit/httpserver/recover.h"
#include "internal/httpapi/chain/activity.h"
#include "internal/httpapi/response/problem.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/kernel/apperr/codes.h"
#include "internal/platform/logx/level.h"
#include "internal/platform/logx/record.h"

namespace kalvento::httpapi::chain {
namespace {

// An empty value means unknown, so its key is left out instead of being logged as an empty text.
void AddIfSet(std::vector<logx::Attr>& attrs, std::string key, std::string_view value) {
  if (!value.empty()) attrs.push_back(logx::String(std::move(key), value));
}

void AddActivity(std::vector<logx::Attr>& attrs, const RequestActivity& a) {
  AddIfSet(attrs, "userId", a.user_id);
  AddIfSet(attrs, "role", a.role);
  AddIfSet(attrs, "tenant", a.tenant.String());
  AddIfSet(attrs, "deviceId", a.device_id);
}

// Writes one record with a list of attributes built at run time; the caller
// asked Enabled first.
void HandleRecord(const logx::Logger& logger, const ctx::Context& c, logx::Level level,
                  std::string_view message, std::vector<logx::Attr> attrs) {
  logx::Record record{.time = clock::Instant(std::chrono::system_clock::now()),
                      .level = level,
                      .message = std::string(message),
                      .attrs = std::move(attrs)};
  errs::Discard(logger.Handler()->Handle(c, record));  // a failing log sink has nowhere to report
}

// The caller has already built attrs, so the level check here saves only the record and the
// handler call. That suits a rare failure line; the line written for each request goes through
// LogRequestLine instead.
void LogAttrs(const logx::Logger& logger, const ctx::Context& c, logx::Level level,
              std::string_view message, std::vector<logx::Attr> attrs) {
  if (!logger.Enabled(c, level)) return;
  HandleRecord(logger, c, level, message, std::move(attrs));
}

// The answer's request id as the id step set it, read in place: the stored
// field names are canonical, so the canonical name compares exactly.
std::string_view RequestIDIn(const httpx::Header& h) {
  for (const auto& [name, value] : h.fields()) {
    if (name == "X-Request-Id") return value;
  }
  return {};
}

// The "request" line's attributes, read where they are kept: the line is
// written straight into the log line with no list of attributes between.
class RequestLineAttrs final : public logx::AttrSource {
 public:
  // Keeps a reference to outcome and a view of code, not copies, so Emit must run before either
  // goes away.
  RequestLineAttrs(const RequestOutcome& outcome, int status, bool canceled, std::string_view code)
      : outcome_(outcome), status_(status), canceled_(canceled), code_(code) {}

  void Emit(logx::AttrSink& sink) const override {
    const httpx::Request& r = *outcome_.request;
    StatusRecorder& rec = *outcome_.recorder;
    sink.String("method", r.method);
    sink.String("path", r.url.path);
    sink.Int("status", status_);
    sink.Duration("duration", outcome_.duration);
    sink.String("requestId", RequestIDIn(rec.header()));
    const RequestActivity& a = rec.activity();
    StringIfSet(sink, "userId", a.user_id);
    StringIfSet(sink, "role", a.role);
    StringIfSet(sink, "tenant", a.tenant.String());
    StringIfSet(sink, "deviceId", a.device_id);
    if (!code_.empty()) {
      sink.String("code", code_);
      // The number is added only when NumberOf finds one for the code; otherwise the code stands
      // alone.
      if (const auto number = apperr::NumberOf(code_)) sink.String("number", number->String());
    }
    // A server failure's cause, so that this one line says what went wrong.
    if (status_ >= 500 && !outcome_.panicked) StringIfSet(sink, "error", rec.cause());
    if (outcome_.panicked) sink.Bool("panicked", true);
    if (canceled_) sink.Bool("canceled", true);
    // For an answer of 413 or 415 the line also shows the type and length the request declared.
    if (status_ == 413 || status_ == 415) {
      sink.String("contentType", r.header.Get("Content-Type"));
      sink.Int("contentLength", r.content_length);
    }
  }

 private:
  static void StringIfSet(logx::AttrSink& sink, std::string_view key, std::string_view value) {
    if (!value.empty()) sink.String(key, value);
  }

  const RequestOutcome& outcome_;
  const int status_;
  const bool canceled_;
  const std::string_view code_;
};

// The "request" line; nothing is built when its level is not written.
void LogRequestLine(const logx::Logger& logger, logx::Level level, const RequestOutcome& outcome,
                    int status, bool canceled, std::string_view code) {
  const httpx::Request& r = *outcome.request;
  if (!logger.Enabled(r.context, level)) return;
  // A failing log sink has nowhere to report.
  errs::Discard(logger.Handler()->HandleAttrs(
      r.context, clock::Instant(std::chrono::system_clock::now()), level, "request",
      RequestLineAttrs(outcome, status, canceled, code)));
}

}  // namespace

// The first status wins: after WriteHeader(404), a WriteHeader(500) is neither recorded nor passed
// on, so the log keeps 404. A status that comes after body bytes is dropped in the same way.
void StatusRecorder::WriteHeader(int status) {
  if (written_) return;
  status_ = status;
  written_ = true;
  inner_.WriteHeader(status);
}

// Marked as written before the inner call, so even a failed write counts as an answer begun, and
// LogOneRequest then keeps the recorded status for a canceled request.
errs::Result<std::size_t> StatusRecorder::Write(std::string_view data) {
  written_ = true;
  return inner_.Write(data);
}

errs::Result<std::size_t> StatusRecorder::WriteOwned(std::string data) {
  written_ = true;
  return inner_.WriteOwned(std::move(data));
}

errs::Result<std::size_t> StatusRecorder::WriteShared(std::shared_ptr<const std::string> data) {
  written_ = true;
  return inner_.WriteShared(std::move(data));
}

// Looks the route up only when none is known yet, and at most once. The three route pointers must
// be set before such a call. The text found is held in looked_up_, which must stay unchanged
// afterwards because later calls return route_ without looking again.
std::string_view StatusRecorder::route() {
  if (!route_known_) {
    looked_up_ = RegisteredActivityRoute(*route_outer_, *route_api_, *route_request_);
    route_ = looked_up_;
    route_known_ = true;
  }
  return route_;
}

// Replaces the whole activity, but an activity without a tenant leaves an already known tenant_ in
// place. The two can therefore differ.
void StatusRecorder::NoteActivity(const RequestActivity& activity) {
  activity_ = activity;
  if (!activity.tenant.IsZero()) tenant_ = activity.tenant;
}

// Keeps the recorded methods to a fixed set, whatever text a client sends. The match is
// case-sensitive: "GET" stays "GET", while "get" becomes "OTHER".
std::string_view NormalizeMethod(std::string_view method) {
  static constexpr std::string_view kKnown[] = {"GET",    "HEAD",    "POST",    "PUT",  "PATCH",
                                                "DELETE", "CONNECT", "OPTIONS", "TRACE"};
  for (std::string_view known : kKnown) {
    if (method == known) return known;
  }
  return "OTHER";
}

httpx::Middleware RecoverPanics(logx::Logger logger) {
  return agentkit::httpserver::RecoverWith(std::move(logger), [](httpx::ResponseWriter& w) {
    response::Error(w, apperr::New("internal.error"));
  });
}

// Neither recorder is owned: both pointers are copied into the handler and must outlive it. Either
// may be null, which turns off that kind of recording.
httpx::Middleware LogRequests(logx::Logger logger, domain::monitoring::FaultRecorder* faults,
                              domain::monitoring::ActivityRecorder* activity) {
  return [logger = std::move(logger), faults, activity](httpx::Handler next) -> httpx::Handler {
    return [logger, faults, activity, next = std::move(next)](httpx::ResponseWriter& w,
                                                              httpx::Request& r) {
      const clock::Instant start(std::chrono::system_clock::now());
      // The duration is measured on the steady clock, as a change of the system clock during the
      // request would distort it.
      const auto steady_start = std::chrono::steady_clock::now();
      StatusRecorder recorder(w);
      const auto finish = [&](bool panicked) {
        LogOneRequest(logger, faults, activity,
                      RequestOutcome{.request = &r,
                                     .recorder = &recorder,
                                     .panicked = panicked,
                                     .start = start,
                                     .duration = std::chrono::steady_clock::now() - steady_start});
      };
      try {
        next(recorder, r);
      } catch (...) {
        finish(true);
        // Rethrown so that a recovery step further out can still answer. The line is written
        // first, while the recorder still exists.
        throw;
      }
      // Kept outside the try block: if it threw inside, the catch would log the same request a
      // second time.
      finish(false);
    };
  };
}

void LogOneRequest(const logx::Logger& logger, domain::monitoring::FaultRecorder* faults,
                   domain::monitoring::ActivityRecorder* activity, const RequestOutcome& outcome) {
  const httpx::Request& r = *outcome.request;
  StatusRecorder& rec = *outcome.recorder;
  // A panic outranks a cancellation, so it is still logged as an error with status 500 and
  // "internal.error", whatever the recorder holds.
  const bool canceled = rec.canceled() && !outcome.panicked;
  int status = outcome.panicked ? 500 : rec.status();
  // A client that left before anything was answered gets no status of ours;
  // the log tells it apart from a successful answer.
  if (canceled && !rec.written()) status = kStatusClientClosedRequest;
  const std::string_view code = outcome.panicked ? std::string_view("internal.error") : rec.code();

  // A 404 gives a warning and a 503 an error, but a canceled request stays at info whatever its
  // status, and records no fault below.
  logx::Level level = logx::Level::kInfo;
  if (!canceled) {
    if (status >= 500) {
      level = logx::Level::kError;
    } else if (status >= 400) {
      level = logx::Level::kWarn;
    }
  }

  LogRequestLine(logger, level, outcome, status, canceled, code);

  RecordActivity(r.context, activity, logger, faults, rec, status, r.method, outcome.start, code);

  if (faults != nullptr && status >= 500 && !canceled && !rec.tenant().IsZero()) {
    faults->Record(rec.tenant(), r.method, r.url.path, code);
  }
}

void RecordActivity(const ctx::Context& c, domain::monitoring::ActivityRecorder* recorder,
                    const logx::Logger& logger, domain::monitoring::FaultRecorder* faults,
                    StatusRecorder& rec, int status, std::string_view method, clock::Instant start,
                    std::string_view code) {
  // Returning here also spares the route lookup.
  if (recorder == nullptr) return;
  const RequestActivity& a = rec.activity();
  // Filled in an event each thread keeps, whose texts keep their room from
  // one request to the next; emptied once handed over.
  thread_local domain::monitoring::ActivityEvent event;
  // Its destructor empties the texts on each way out, including the early return and an exception,
  // but only after the failure path below has read them. Time and status need no reset, as each
  // call overwrites them.
  struct Emptied {
    domain::monitoring::ActivityEvent& e;
    ~Emptied() {
      for (std::string* text : {&e.request_id, &e.user_id, &e.role, &e.tenant_id, &e.device_id,
                                &e.method, &e.route, &e.code}) {
        text->clear();
      }
    }
  } emptied{event};
  event.time = start;
  event.request_id.assign(RequestIDIn(rec.header()));
  event.user_id.assign(a.user_id);
  event.role.assign(a.role);
  event.tenant_id.assign(a.tenant.String());
  event.device_id.assign(a.device_id);
  event.method.assign(NormalizeMethod(method));
  event.route.assign(rec.route());
  event.status = status;
  event.code.assign(code);
  // On failure the loss itself is reported, under "internal.unavailable" instead of the request's
  // own code. The answer to the client is not touched.
  if (recorder->Record(event)) return;

  std::vector<logx::Attr> attrs;
  attrs.push_back(logx::String("requestId", event.request_id));
  attrs.push_back(logx::String("method", event.method));
  attrs.push_back(logx::String("route", event.route));
  attrs.push_back(logx::String("code", "internal.unavailable"));
  AddActivity(attrs, a);
  LogAttrs(logger, c, logx::Level::kError, "activity recording failed", std::move(attrs));

  // Uses the activity's own tenant, not rec.tenant(). A request that failed with 500 can thus
  // leave two faults: this one by route, then its own by path in LogOneRequest.
  if (faults != nullptr && !a.tenant.IsZero()) {
    faults->Record(a.tenant, event.method, event.route, "internal.unavailable");
  }
}

}  // namespace kalvento::httpapi::chain
