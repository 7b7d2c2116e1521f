#include "app/desktop/loopback_window.h"

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <thread>

#include "internal/platform/httpx/dialer.h"
#include "internal/platform/httpx/server.h"

namespace kalvento::app::desktop {

namespace {

class NoDialog final : public nativesetup::FileDialog {
 public:
  errs::Result<std::optional<std::string>> OpenFile(const ctx::Context&, std::string_view,
                                                    const nativesetup::FileFilter&) override {
    return errs::Fail(errs::New("desktop: the loopback window shows no dialog"));
  }
};

// Waits until standard input ends or a stop signal arrives.
void WaitForStop() {
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  const int signals = ::signalfd(-1, &stop, SFD_CLOEXEC);
  char buffer[4096];
  while (true) {
    pollfd fds[2] = {{0, POLLIN, 0}, {signals, POLLIN, 0}};
    if (::poll(fds, signals >= 0 ? 2 : 1, -1) < 0) continue;
    if (fds[1].revents != 0) break;
    if (fds[0].revents != 0 && ::read(0, buffer, sizeof buffer) <= 0) break;
  }
  if (signals >= 0) ::close(signals);
}

}  // namespace

std::shared_ptr<nativesetup::FileDialog> LoopbackWindow::Dialog() {
  return std::make_shared<NoDialog>();
}

errs::Result<void> LoopbackWindow::Run(const WindowOptions&, httpx::Handler handler) {
  KV_ASSIGN_OR_RETURN(const auto split, httpx::SplitHostPort(address_));
  if (split.first != "127.0.0.1" && split.first != "::1") {
    return errs::Fail(
        errs::Errorf("desktop: the loopback window serves only loopback, not %q", address_));
  }
  // The signals are blocked before any thread starts, so that every thread
  // inherits the mask and the stop reaches the wait below.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  KV_ASSIGN_OR_RETURN(httpx::Listener listener, httpx::Listen(address_));
  const std::string served = listener.Addr();
  httpx::ServerOptions options;
  options.handler = std::move(handler);
  KV_ASSIGN_OR_RETURN(std::unique_ptr<httpx::Server> server,
                      httpx::Server::Create(std::move(options)));
  errs::Result<void> result;
  std::jthread serve([&] { result = server->Serve(std::move(listener)); });
  out_ << R"({"ready":true,"address":")" << served << "\"}" << std::endl;
  WaitForStop();
  errs::Discard(server->Close());
  serve.join();
  return {};
}

}  // namespace kalvento::app::desktop
