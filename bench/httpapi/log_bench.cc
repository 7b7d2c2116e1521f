// What the request log costs per request, one step at a time, against the
// same bytes handed to a bare buffered appender (one lock, a copy, a write
// of 64 KiB at a time) in one run through bench/common/compare.h:
//   line      a "request" line through the diagnostics runtime's handler
//             and the text handler into the buffered process log file
//   activity  one activity record into "activity.jsonl"
//   idle      the idle record of a known session (Activity::Seen) against
//             a bare map lookup under a lock
//
//   build/bench/httpapi/log_bench [--case line|activity|idle] [--count N]
//   (KALVENTO_BENCH_REPETITIONS, KALVENTO_BENCH_SECONDS)
// --count N runs our side N times and nothing else, for an instruction
// count that a busy machine does not disturb:
//   valgrind --tool=callgrind build/bench/httpapi/log_bench --case line --count 20000

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "agentkit/diagnostics/runtime.h"
#include "bench/common/compare.h"
#include "internal/domain/monitoring/recorder.h"
#include "internal/kernel/auth/activity.h"
#include "internal/platform/logfile/log_sink.h"
#include "internal/platform/logx/text_handler.h"
#include "internal/platform/sync/sync.h"
#include "internal/repository/activitylog/activity_log.h"

namespace kalvento::bench::logcost {
namespace {

// The floor: the bytes copied into one buffer under one lock and written
// out whenever 64 KiB wait.
class BareAppender {
 public:
  explicit BareAppender(const std::string& path)
      : fd_(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0640)) {}
  ~BareAppender() {
    sync::MutexLock lock(mu_);
    Drain();
    if (fd_ >= 0) ::close(fd_);
  }
  BareAppender(const BareAppender&) = delete;
  BareAppender& operator=(const BareAppender&) = delete;

  std::string Append(std::string_view line) {
    sync::MutexLock lock(mu_);
    pending_.append(line);
    if (pending_.size() >= 64 * 1024 && !Drain()) return "bare write failed";
    return "";
  }

 private:
  bool Drain() KV_REQUIRES(mu_) {
    const bool ok = fd_ >= 0 && ::write(fd_, pending_.data(), pending_.size()) ==
                                    static_cast<ssize_t>(pending_.size());
    pending_.clear();
    return ok;
  }

  const int fd_;
  sync::Mutex mu_;
  std::string pending_ KV_GUARDED_BY(mu_);
};

class RequestAttrs final : public logx::AttrSource {
 public:
  void Emit(logx::AttrSink& sink) const override {
    sink.String("method", "GET");
    sink.String("path", "/api/v1/auth/session");
    sink.Int("status", 200);
    sink.Duration("duration", std::chrono::microseconds(23));
    sink.String("requestId", "0f8e3c2a9b7d4e61a5c3f1e2d4b6a8c0");
    sink.String("userId", "acct-1");
    sink.String("role", "admin");
    sink.String("tenant", "apo-1");
    sink.String("deviceId", "server-7f3a");
  }
};

domain::monitoring::ActivityEvent Event() {
  return domain::monitoring::ActivityEvent{.time = clock::Now(),
                                           .request_id = "0f8e3c2a9b7d4e61a5c3f1e2d4b6a8c0",
                                           .user_id = "acct-1",
                                           .role = "admin",
                                           .tenant_id = "apo-1",
                                           .device_id = "server-7f3a",
                                           .method = "GET",
                                           .route = "GET /api/v1/auth/session",
                                           .status = 200,
                                           .code = ""};
}

int Run(int argc, char** argv) {
  std::string which = "line";
  long count = 0;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::string_view(argv[i]) == "--case") which = argv[i + 1];
    if (std::string_view(argv[i]) == "--count") count = std::atol(argv[i + 1]);
  }
  // Our side alone, `count` times.
  const auto compare = [count](const Options& o, const Side& ours, const Side& peer) {
    if (count <= 0) return Compare(o, ours, peer);
    Figures f;
    f.ok = true;
    for (long i = 0; i < count && f.ok; ++i) {
      f.error = ours.op();
      f.ok = f.error.empty();
    }
    if (!f.ok) std::fprintf(stderr, "log_bench: %s\n", f.error.c_str());
    return f;
  };
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("log_bench." + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const logx::WriteFunc discard = [](std::string_view) -> errs::Result<void> { return {}; };

  Options options;
  options.program = "log_bench";
  options.name = "Log/" + which;
  options.peer_in_process = true;
  Figures f;
  {
    BareAppender bare((dir / "bare.log").string());
    if (which == "line") {
      logfile::LogSink sink = logfile::OpenLogSink(discard, dir.string());
      const agentkit::diagnostics::Runtime diagnostics =
          agentkit::diagnostics::StartProcess("server", "bench", {});
      const logx::Logger logger =
          diagnostics.Logger(logx::Logger(std::make_shared<logx::TextHandler>(sink.Writer)));
      const ctx::Context c = ctx::Background();
      const RequestAttrs attrs;
      const std::string line =
          logx::TextHandler(discard).Format(logx::Record{.time = clock::Now(),
                                                         .level = logx::Level::kInfo,
                                                         .message = "request",
                                                         .attrs = logx::AttrsOf(attrs)});
      f = compare(options,
                  Side{.name = "request line",
                       .op = [&]() -> std::string {
                         if (!logger.Enabled(c, logx::Level::kInfo)) return "disabled";
                         auto written = logger.Handler()->HandleAttrs(
                             c, clock::Now(), logx::Level::kInfo, "request", attrs);
                         return written ? "" : written.error().Message();
                       }},
                  Side{.name = "bare append", .op = [&] { return bare.Append(line); }});
      errs::Discard(sink.Close());  // the figures are printed already
    } else if (which == "activity") {
      std::unique_ptr<repository::activitylog::RuntimeActivity> activity =
          repository::activitylog::OpenRuntimeActivity(logx::Logger(logx::DiscardHandler()),
                                                       dir.string());
      const domain::monitoring::ActivityEvent event = Event();
      const std::string line = *repository::activitylog::ActivityLine(event) + "\n";
      f = compare(options,
                  Side{.name = "activity record",
                       .op = [&]() -> std::string {
                         auto recorded = activity->Record(event);
                         return recorded ? "" : recorded.error().Message();
                       }},
                  Side{.name = "bare append", .op = [&] { return bare.Append(line); }});
      errs::Discard(activity->Close());
    } else if (which == "idle") {
      const auth::Activity idle = *auth::NewActivity();
      const std::string key = auth::ActivityKey("bench-session-token");
      const clock::Instant expires = clock::Now() + std::chrono::hours(8);
      errs::Discard(idle.Seen(key, expires, auth::ActivityKind::kForeground));
      sync::Mutex mu;
      std::unordered_map<std::string, clock::Instant> seen;
      seen.emplace(key, clock::Now());
      f = compare(options,
                  Side{.name = "idle record",
                       .op = [&]() -> std::string {
                         auto ok = idle.Seen(key, expires, auth::ActivityKind::kForeground);
                         return ok ? "" : ok.error().Message();
                       }},
                  Side{.name = "bare lookup", .op = [&]() -> std::string {
                         sync::MutexLock lock(mu);
                         auto it = seen.find(key);
                         if (it == seen.end()) return "lost";
                         it->second = clock::Now();
                         return "";
                       }});
    } else {
      std::fprintf(stderr, "log_bench: unknown case %s\n", which.c_str());
    }
  }
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
  return f.ok ? 0 : 1;
}

}  // namespace
}  // namespace kalvento::bench::logcost

int main(int argc, char** argv) { return kalvento::bench::logcost::Run(argc, argv); }
