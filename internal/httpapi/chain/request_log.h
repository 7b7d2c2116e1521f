#pragma once

// The two steps every handler chain starts with: panic recovery, and the
// request log that writes one "request" line per request, hands the outcome
// to the activity log and enters server failures in the recent-fault list.

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "internal/domain/monitoring/recorder.h"
#include "internal/httpapi/chain/notes.h"
#include "internal/platform/clock/clock.h"
#include "internal/platform/httpx/handler.h"
#include "internal/platform/logx/logger.h"

namespace kalvento::httpx {
class ServeMux;
}  // namespace kalvento::httpx

namespace kalvento::httpapi::chain {

// The status a request gets in the log and the activity event when its
// client went away before anything was answered.
inline constexpr int kStatusClientClosedRequest = 499;

// The request log's writer: records status, fault code and the notes of
// later steps. One per request, used by the request's own task (the budget's
// writer forwards to it under its own lock).
class StatusRecorder final : public httpx::ResponseWriter,
                             public httpx::ErrorCodeNoter,
                             public httpx::CancellationNoter,
                             public ChainNoter {
 public:
  explicit StatusRecorder(httpx::ResponseWriter& inner) : inner_(inner) {}

  httpx::Header& header() override { return inner_.header(); }
  // Only the first call counts and is forwarded.
  void WriteHeader(int status) override;
  errs::Result<std::size_t> Write(std::string_view data) override;
  errs::Result<std::size_t> WriteOwned(std::string data) override;
  errs::Result<std::size_t> WriteShared(std::shared_ptr<const std::string> data) override;
  // The inner writer's, with the notes taken here.
  httpx::WriterCapabilities Capabilities() override {
    httpx::WriterCapabilities caps = inner_.Capabilities();
    caps.error_codes = this;
    caps.cancellations = this;
    caps.note_taker = this;
    return caps;
  }

  void NoteErrorCode(std::string_view code) override { code_ = std::string(code); }
  void NoteErrorCause(std::string_view cause) override { cause_ = std::string(cause); }
  void NoteRequestCancellation() override { canceled_ = true; }
  void NoteTenant(const tenant::ID& tenant) override { tenant_ = tenant; }
  void NoteActivity(const RequestActivity& activity) override;
  // The activity-route step: the request's route is the outer router's
  // pattern, or under the API mount point the API router's. The routers
  // note what they found; a request answered before routing is looked up in
  // them when its route is first asked for.
  void ExpectRoute(const httpx::ServeMux& outer, const httpx::ServeMux& api,
                   const httpx::Request& r) {
    route_outer_ = &outer;
    route_api_ = &api;
    route_request_ = &r;
    route_known_ = false;
  }
  // Counts only after ExpectRoute: without the activity-route step the
  // route stays "".
  void NoteRoute(std::string_view route, bool registered) override {
    if (route_outer_ == nullptr) return;
    if (registered) {
      route_ = route;
    } else {
      looked_up_.assign(route);
      route_ = looked_up_;
    }
    route_known_ = true;
  }

  int status() const { return status_; }
  bool written() const { return written_; }
  bool canceled() const { return canceled_; }
  const std::string& code() const { return code_; }
  const std::string& cause() const { return cause_; }
  const tenant::ID& tenant() const { return tenant_; }
  const RequestActivity& activity() const { return activity_; }
  // The registered route pattern of the request ("" without the
  // activity-route step).
  std::string_view route();

 private:
  httpx::ResponseWriter& inner_;
  RequestActivity activity_;
  // A view of the router's own pattern, or of looked_up_.
  std::string_view route_;
  std::string looked_up_;
  const httpx::ServeMux* route_outer_ = nullptr;
  const httpx::ServeMux* route_api_ = nullptr;
  const httpx::Request* route_request_ = nullptr;
  bool route_known_ = true;
  int status_ = 200;
  bool written_ = false;
  bool canceled_ = false;
  std::string code_;
  std::string cause_;
  tenant::ID tenant_;
};

// The outermost step: a failure escaping the rest of the chain is logged
// ("handler panicked") and answered internal.error, or the connection is
// dropped once the answer started.
httpx::Middleware RecoverPanics(logx::Logger logger);

// One "request" line per request (see LogOneRequest), then the activity
// event and, for failures from 500 on, a fault record.
// Either recorder may be absent; both outlive the chain.
httpx::Middleware LogRequests(logx::Logger logger, domain::monitoring::FaultRecorder* faults,
                              domain::monitoring::ActivityRecorder* activity);

struct RequestOutcome {
  const httpx::Request* request = nullptr;
  StatusRecorder* recorder = nullptr;
  bool panicked = false;
  clock::Instant start;
  std::chrono::nanoseconds duration{0};
};
void LogOneRequest(const logx::Logger& logger, domain::monitoring::FaultRecorder* faults,
                   domain::monitoring::ActivityRecorder* activity, const RequestOutcome& outcome);

// Builds and hands over the activity event of a finished request; a failing
// recorder is logged and, for a known pharmacy, entered in its fault list.
void RecordActivity(const ctx::Context& c, domain::monitoring::ActivityRecorder* recorder,
                    const logx::Logger& logger, domain::monitoring::FaultRecorder* faults,
                    StatusRecorder& recorder_state, int status, std::string_view method,
                    clock::Instant start, std::string_view code);

// The method as the activity log keeps it: one of the nine standard methods,
// else "OTHER".
std::string_view NormalizeMethod(std::string_view method);

}  // namespace kalvento::httpapi::chain
