// window-standin: the server edition's own start (its installed
// configuration, the installation flow while the installation is pending,
// activation in place, the runtime and its workstation listener) with the
// window's web view replaced by plain HTTP on 127.0.0.1. Each request is
// handed over as the window hands over its web view's requests: from the
// window's own scheme and host and without a client address, so the
// window's routes (the administration console among them) answer a browser
// in a test.
//
// For the browser tests only: the installation of the current user (HOME)
// must exist (install-config, install-datadir). The first line on standard
// output is "window: http://127.0.0.1:PORT"; SIGINT or SIGTERM ends it.

#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include "app/server/server_start.h"
#include "internal/httpapi/origin/origin.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/httpx/server.h"
#include "internal/platform/requestgate/native_server_transport.h"

namespace {

using namespace kalvento;

// The window's web view sends its own scheme as the origin of a change, and
// its requests name the window's own host (so an origin and the host it
// was sent to agree, as the front-end failure reports require).
httpx::Handler AsWindowRequest(httpx::Handler next) {
  const std::string shell = std::string(httpapi::origin::kDesktopShellScheme) + "://" +
                            std::string(httpapi::origin::kDesktopShellHost);
  return [shell, next = requestgate::NativeServerWindowTransport(std::move(next))](
             httpx::ResponseWriter& w, httpx::Request& r) {
    r.host = std::string(httpapi::origin::kDesktopShellHost);
    if (r.header.Has("Host")) r.header.Set("Host", r.host);
    if (r.header.Has("Origin")) r.header.Set("Origin", shell);
    if (r.header.Has("Sec-Fetch-Site")) r.header.Set("Sec-Fetch-Site", "same-origin");
    next(w, r);
  };
}

errs::Result<void> Run() {
  // Before any other thread: the window takes the stop signals.
  app::server::HeadlessServerWindow window;
  app::server::ServerStartRecord record = app::server::ServerDependencies(window);
  KV_ASSIGN_OR_RETURN(std::shared_ptr<app::server::NativeServerContinuation> continuation,
                      app::server::NewNativeServerContinuation(record.startup));
  if (continuation->Unavailable()) {
    const errs::Error failure = continuation->StartFailure();
    errs::Discard(continuation->Close());
    return errs::Fail(failure);
  }

  KV_ASSIGN_OR_RETURN(httpx::Listener listener, httpx::Listen("127.0.0.1:0"));
  const std::string origin = "http://" + listener.Addr();
  httpx::ServerOptions options;
  options.io_threads = 2;
  const httpx::Handler handler =
      AsWindowRequest(record.startup.Diagnostics.Handler(continuation->Handler()));
  options.handler = handler;
  KV_ASSIGN_OR_RETURN(std::unique_ptr<httpx::Server> http,
                      httpx::Server::Create(std::move(options)));
  std::jthread serving_window(
      [&http, l = std::move(listener)]() mutable { errs::Discard(http->Serve(std::move(l))); });
  std::printf("window: %s\n", origin.c_str());
  std::fflush(stdout);

  // The runtime (and its workstation listener) is served from activation
  // until the window closes.
  auto [serving, stop_serving] = ctx::WithCancel(ctx::Background());
  errs::Result<void> served;
  std::jthread serving_runtime([&, c = serving] { served = continuation->Serve(c); });
  app::server::ServerWindowOptions window_options;
  window_options.handler = handler;
  errs::Result<void> ran = window.Run(std::move(window_options));
  stop_serving();
  serving_runtime.join();
  errs::Discard(http->Close());
  serving_window.join();
  errs::Result<void> closed = continuation->Close();
  const errs::Error joined =
      errs::Join({ran ? errs::Error() : ran.error(), served ? errs::Error() : served.error(),
                  closed ? errs::Error() : closed.error()});
  if (joined) return errs::Fail(joined);
  return {};
}

}  // namespace

int main() {
  if (auto ran = Run(); !ran) {
    std::fprintf(stderr, "window-standin: %s\n", ran.error().Message().c_str());
    return 1;
  }
  return 0;
}
