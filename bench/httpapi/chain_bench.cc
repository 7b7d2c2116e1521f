// The API's handler chain around one signed-in GET against the same route
// handler called bare, both in this process over an in-memory request and
// recorder: what the chain's steps (request id, client address, security
// headers, retry-after guard, request log and activity record, budget,
// host/origin/device/body guards, session check, idle record, routing) add
// to a request without the sockets, TLS and scheduling of bench/api/run.
// Interleaved pairs through bench/common/compare.h; before the comparison
// it prints each side's heap allocations per request.
//
// The chain logs at INFO through the text handler into a discarding sink
// and records activity into a real "activity.jsonl" in a temporary folder,
// as the server does.
//
//   build/bench/httpapi/chain_bench [--path /api/v1/bench/view]
//                                   [--without budget|log|activity]
//                                   [--process-log on] [--diagnostics on]
//                                   [--in-place on] [--sites on] [--policy on]
// --without leaves one step out (the budget, the request line or the activity
// record), to see what that step costs. --process-log on writes the request
// lines as the server does: through the diagnostics runtime's handler into
// the buffered process log file "kalvento.log" (console discarded).
// --diagnostics on serves the chain through the diagnostics runtime's
// request handler, as the server does.
// --in-place on marks the requests as the server marks those it serves on
// its I/O thread (the session view, info, staff list and settings).
// --sites on serves one more request after the count, printing the caller
// chain of each of its allocations to stderr, and ends without comparing.
// --policy on gives the sessions a stored idle timeout held in memory, as
// the server has: every signed-in request applies its window again.
//   (KALVENTO_BENCH_REPETITIONS, KALVENTO_BENCH_SECONDS, KALVENTO_BENCH_CLIENT_CPUS)

#include <execinfo.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <utility>

#include "agentkit/diagnostics/runtime.h"
#include "bench/common/compare.h"
#include "internal/httpapi/chain/router.h"
#include "internal/httpapi/chain/session.h"
#include "internal/httpapi/httpapi.h"
#include "internal/httpapi/options.h"
#include "internal/httpapi/response/json.h"
#include "internal/kernel/auth/activity.h"
#include "internal/kernel/auth/signer.h"
#include "internal/platform/httpx/recorder.h"
#include "internal/platform/logfile/log_sink.h"
#include "internal/platform/logx/text_handler.h"
#include "internal/repository/activitylog/activity_log.h"
#include "internal/services/server/sessionpolicy/held.h"
#include "internal/webui/tree.h"

namespace {

std::atomic<long> g_allocations{0};
// Set while --sites traces one request: every allocation prints its caller
// chain to stderr.
std::atomic<bool> g_trace_sites{false};

void PrintSite() {
  g_trace_sites.store(false, std::memory_order_relaxed);  // backtrace may allocate
  void* frames[24];
  const int n = ::backtrace(frames, 24);
  std::fputs("allocation:\n", stderr);
  ::backtrace_symbols_fd(frames + 1, n - 1, STDERR_FILENO);
  g_trace_sites.store(true, std::memory_order_relaxed);
}

}  // namespace

// Every heap allocation of the process is counted (relaxed: one thread
// measures at a time).
[[gnu::noinline]] void* operator new(std::size_t n) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (g_trace_sites.load(std::memory_order_relaxed)) PrintSite();
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n) { return operator new(n); }
[[gnu::noinline]] void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { operator delete(p); }
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }
void operator delete[](void* p, std::size_t) noexcept { operator delete(p); }

namespace kalvento::bench::httpapichain {
namespace {

constexpr std::string_view kSignerKey = "0123456789abcdef0123456789abcdef";
constexpr std::string_view kViewPath = "/api/v1/bench/view";

// About the session view's size.
std::string ViewBody() {
  std::string body =
      R"({"authenticated":true,"account":{"id":"acct-1","displayName":"Anna Apothekerin",)"
      R"("role":"admin","tenant":"apo-1"},"expiresAt":"2026-03-02T17:00:00Z",)"
      R"("idleTimeoutSeconds":900,"pharmacy":{"name":"Apotheke am Markt","language":"de"},)"
      R"("sessions":[)";
  for (int i = 0; i < 3; ++i) {
    if (i > 0) body += ",";
    body += R"({"device":"ws-)" + std::to_string(i) +
            R"(","since":"2026-03-02T08:00:00Z","current":)" + (i == 0 ? "true" : "false") + "}";
  }
  body += "]}";
  return body;
}

// The stored idle timeout as a store answers it; the held policy over it
// answers from memory once it has read it.
class FixedPolicy final : public sessionpolicy::SessionPolicy {
 public:
  errs::Result<std::int64_t> Load(const ctx::Context&) override { return 900; }
  errs::Result<void> Save(const ctx::Context&, std::int64_t) override { return {}; }
};

struct Served {
  std::unique_ptr<httpapi::API> api;
  httpx::Handler served;  // the chain as the server serves it, when not api itself
  httpx::Handler bare;
  std::string token;
  std::string path;
  std::string body;
  ctx::Context connection;
  bool in_place = false;
};

httpx::Request MakeRequest(const Served& s) {
  httpx::Request r;
  r.method = "GET";
  r.target = s.path;
  r.url = *httpx::ParseTarget(s.path);
  r.host = "kalvento.example:8443";
  r.remote_addr = "192.0.2.7:51000";
  r.runs_inline = s.in_place;
  r.header.Add("Host", r.host);
  r.header.Add("Cookie", std::string(httpapi::chain::kSessionCookie) + "=" + s.token);
  return r;
}

std::string Check(const httpx::ResponseRecorder& rec, const Served& s) {
  if (rec.code() != 200) return "status " + std::to_string(rec.code());
  if (rec.body() != s.body) return "unexpected body: " + rec.body().substr(0, 200);
  return "";
}

// As the server hands a request over: with a context of its own under the
// connection's, ended once the answer is done.
template <class Serve>
std::string ServeOne(const Served& s, Serve&& serve) {
  httpx::Request r = MakeRequest(s);
  auto [request_ctx, cancel] = ctx::WithCancelHeld(s.connection);
  r.context = std::move(request_ctx);
  httpx::ResponseRecorder rec;
  serve(rec, r);
  cancel();
  return Check(rec, s);
}

std::string ServeChain(const Served& s) {
  return ServeOne(s, [&](httpx::ResponseRecorder& w, httpx::Request& r) {
    if (s.served) return s.served(w, r);
    s.api->ServeHTTP(w, r);
  });
}

std::string ServeBare(const Served& s) { return ServeOne(s, s.bare); }

template <class F>
double AllocationsPer(F&& serve, int n) {
  const long before = g_allocations.load(std::memory_order_relaxed);
  for (int i = 0; i < n; ++i) {
    if (const std::string e = serve(); !e.empty()) {
      std::fprintf(stderr, "chain_bench: %s\n", e.c_str());
      std::exit(1);
    }
  }
  return static_cast<double>(g_allocations.load(std::memory_order_relaxed) - before) / n;
}

int Run(int argc, char** argv) {
  std::string path(kViewPath);
  std::string without;
  bool process_log = false;
  bool with_diagnostics = false;
  bool in_place = false;
  bool sites = false;
  bool with_policy = false;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::string_view(argv[i]) == "--path") path = argv[i + 1];
    if (std::string_view(argv[i]) == "--without") without = argv[i + 1];
    if (std::string_view(argv[i]) == "--process-log")
      process_log = argv[i + 1] == std::string("on");
    if (std::string_view(argv[i]) == "--diagnostics")
      with_diagnostics = argv[i + 1] == std::string("on");
    if (std::string_view(argv[i]) == "--in-place") in_place = argv[i + 1] == std::string("on");
    if (std::string_view(argv[i]) == "--sites") sites = argv[i + 1] == std::string("on");
    if (std::string_view(argv[i]) == "--policy") with_policy = argv[i + 1] == std::string("on");
  }
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("chain_bench." + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);

  const logx::WriteFunc discard = [](std::string_view) -> errs::Result<void> { return {}; };
  logfile::LogSink sink;
  if (process_log) sink = logfile::OpenLogSink(discard, dir.string());
  const agentkit::diagnostics::Runtime diagnostics =
      process_log || with_diagnostics ? agentkit::diagnostics::StartProcess("server", "bench", {})
                                      : agentkit::diagnostics::Runtime();
  const logx::Logger logger = diagnostics.Logger(logx::Logger(std::make_shared<logx::TextHandler>(
      process_log ? sink.Writer : discard,
      logx::TextHandlerOptions{.level =
                                   without == "log" ? logx::Level::kError : logx::Level::kInfo})));
  std::unique_ptr<repository::activitylog::RuntimeActivity> activity =
      repository::activitylog::OpenRuntimeActivity(logger, dir.string());
  auth::Signer signer = *auth::NewSigner(kSignerKey);
  auth::Activity idle = *auth::NewActivity();

  Served s;
  auto [connection, end_connection] = ctx::WithCancel(ctx::Background());
  s.connection = connection;
  s.path = path;
  s.in_place = in_place;
  s.body = ViewBody();
  s.bare = [body = s.body](httpx::ResponseWriter& w, httpx::Request&) {
    httpapi::response::EncodedJSON(w, 200, body);
  };
  httpapi::Options o;
  o.core_routes_only = true;
  o.web_fs = webui::Tree::FromFiles({{"index.html", "<!doctype html><title>Kalvento</title>"}});
  o.logger = logger;
  if (without != "activity") o.activity = activity.get();
  if (without == "budget")
    o.request_budget = [](const httpx::Request&) { return std::chrono::nanoseconds(0); };
  o.public_origin = *urlx::Parse("https://kalvento.example:8443");
  auto held = std::make_shared<sessionpolicy::HeldPolicy>(std::make_shared<FixedPolicy>());
  o.sessions = httpapi::chain::SessionOptions{
      .policy = with_policy ? held : nullptr, .signer = signer, .activity = idle, .cookie = {}};
  if (with_policy) o.session_policy_memory = held.get();
  if (without == "session") o.sessions.reset();
  o.extra_routes = [&s](httpapi::chain::APIMux& mux) {
    mux.Handle("GET " + std::string(kViewPath), s.bare);
  };
  errs::Result<std::unique_ptr<httpapi::API>> api = httpapi::New(std::move(o));
  if (!api) {
    std::fprintf(stderr, "chain_bench: %s\n", api.error().Message().c_str());
    return 1;
  }
  s.api = std::move(*api);
  if (with_diagnostics) {
    s.served = diagnostics.Handler(
        [api = s.api.get()](httpx::ResponseWriter& w, httpx::Request& r) { api->ServeHTTP(w, r); });
  }
  s.token = *signer.Issue(auth::Identity{.subject = "acct-1",
                                         .scope = authz::Scope::kTenant,
                                         .tenant = *tenant::Parse("apo-1"),
                                         .role = authz::Role::kAdmin,
                                         .version = 1});

  constexpr int kCounted = 2000;
  const double chain_allocs = AllocationsPer([&] { return ServeChain(s); }, kCounted);
  const double bare_allocs = AllocationsPer([&] { return ServeBare(s); }, kCounted);
  std::printf("allocations per request: chain %.1f, bare handler %.1f (GET %s)\n", chain_allocs,
              bare_allocs, path.c_str());
  if (sites) {
    // Where one request's allocations come from: offsets into this program
    // (addr2line -f -C -i -e chain_bench OFFSET names them).
    std::fflush(stdout);
    g_trace_sites.store(true, std::memory_order_relaxed);
    const std::string e = ServeChain(s);
    g_trace_sites.store(false, std::memory_order_relaxed);
    end_connection();
    errs::Discard(sink.Close());
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
    return e.empty() ? 0 : 1;
  }

  Options options;
  options.program = "chain_bench";
  options.name = "Chain" + path;
  options.peer_in_process = true;
  const Figures f = Compare(options, Side{.name = "chain", .op = [&] { return ServeChain(s); }},
                            Side{.name = "bare handler", .op = [&] { return ServeBare(s); }});
  end_connection();
  errs::Discard(sink.Close());  // the figures are printed already
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
  return f.ok ? 0 : 1;
}

}  // namespace
}  // namespace kalvento::bench::httpapichain

int main(int argc, char** argv) { return kalvento::bench::httpapichain::Run(argc, argv); }
