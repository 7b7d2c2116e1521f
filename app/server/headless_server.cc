/*
 * Serves the API over TLS without a window until a stop signal cancels the context it serves
 * under. Configuration, listener and certificates come first, so their failures end the start
 * before the log sink is opened. The data directory is then prepared and locked, and only under
 * that lock are the CA file written and the store opened. Shutdown runs the other way: the cycles
 * stop, the runtime closes and the lock is released last.
 */
#include "app/server/headless_server.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "app/logging/log_sink.h"
#include "app/server/server_cycles.h"
#include "app/startup/bootstrap_startup.h"
#include "app/wiring/new_handler.h"
#include "internal/httpapi/chain/server.h"
#include "internal/kernel/datadir/data_dir.h"
#include "internal/platform/instancelock/instance_lock.h"
#include "internal/platform/logx/text_handler.h"
#include "internal/platform/ossl/random.h"
#include "internal/platform/stopsignals/stop_signals.h"
#include "internal/services/bootstrap/server_tls.h"
#include "internal/services/server/serverdiagnostics/server_diagnostics.h"
#include "internal/services/startup/key_provider.h"

namespace kalvento::app::server {

namespace {

errs::Error OriginRefusal(const startup::Config& config) {
  return errs::Errorf(
      "app: a headless server needs KALVENTO_PUBLIC_ORIGIN=https://<listen host>:<port> "
      "(listening on %s)",
      config.ListenAddr());
}

// Takes the error number as an argument, so a caller that cleans up first can pass the value it
// saved.
errs::Error SystemError(std::string_view what, int err) {
  return errs::Errorf("%s: %s", what, std::strerror(err));
}

// The data directory must exist by now, since only the file itself is created. Without O_EXCL a
// file left by an earlier run is opened as well, so its mere presence refuses nothing; O_CLOEXEC
// keeps the descriptor out of programs the process executes.
errs::Result<instancelock::InstanceLock> LockDataDir(const startup::Config& config) {
  const std::string path =
      (std::filesystem::path(config.DataDir()) / std::string(kInstanceLockName)).string();
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return errs::Fail(SystemError("app: the instance lock", errno));
  return instancelock::TakeInstanceFileLock(fd);
}

}  // namespace

errs::Result<bootstrap::ServerListener> HeadlessListener(const startup::Config& config,
                                                         clock::Instant now) {
  const std::string origin = config.PublicOrigin();
  const auto& url = config.Inner().public_origin;
  const std::string listen = config.ListenAddr();
  if (!url.has_value() || url->scheme != "https") return errs::Fail(OriginRefusal(config));
  // The last colon is the one before the port, also for IPv6: "[::1]:8088" splits into "[::1]" and
  // "8088".
  auto split = listen.rfind(':');
  if (split == std::string::npos) return errs::Fail(OriginRefusal(config));
  std::string listen_host = listen.substr(0, split);
  if (listen_host.size() > 1 && listen_host.front() == '[') {
    // The brackets come off for the comparison with the URL's host: of the five characters of
    // "[::1]" the middle three remain, "::1".
    listen_host = listen_host.substr(1, listen_host.size() - 2);
  }
  // Host and port are compared as text and no name is resolved, so localhost does not match
  // 127.0.0.1.
  if (url->Hostname() != listen_host || url->Port() != listen.substr(split + 1)) {
    return errs::Fail(OriginRefusal(config));
  }
  auto listener = bootstrap::GenerateServerListener(listen, origin, now, ossl::RandomBytes);
  if (!listener) return errs::Fail(errs::Errorf("%w: %w", OriginRefusal(config), listener.error()));
  return listener;
}

// The content is complete, has its mode and is flushed before the rename, so a reader of path
// finds either the old file or the whole new one. A failure on the way removes the temporary file
// and leaves path as it was.
errs::Result<void> WriteFileAtomic(const std::string& path, std::string_view content, int mode) {
  const std::filesystem::path target(path);
  std::error_code ec;
  std::filesystem::create_directories(target.parent_path(), ec);
  if (ec)
    return errs::Fail(errs::Errorf("app: %s: %s", target.parent_path().string(), ec.message()));
  // The temporary file lies beside the target because a rename cannot cross file systems. mkstemp
  // fills in the X's in place, so temp holds the real name afterwards.
  std::string temp = path + ".XXXXXX";
  const int fd = ::mkstemp(temp.data());
  if (fd < 0) return errs::Fail(SystemError("app: " + path, errno));
  auto fail = [&](int err) {
    ::close(fd);
    ::unlink(temp.c_str());
    return errs::Fail(SystemError("app: " + path, err));
  };
  std::size_t done = 0;
  // A write may take fewer bytes than offered: if 4 of 10 are accepted, done is 4 and the next
  // call offers the other 6. Empty content skips the loop and gives an empty file.
  while (done < content.size()) {
    const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    // A signal that arrived before a byte was written is no failure; the same rest is offered
    // again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(errno);
    done += static_cast<std::size_t>(n);
  }
  // mkstemp creates the file with mode 0600, so a wider mode has to be set, and fchmod is not
  // subject to the umask. Flushing before the rename keeps the new name from reaching the disk
  // ahead of its content.
  if (::fchmod(fd, static_cast<mode_t>(mode)) != 0 || ::fsync(fd) != 0) return fail(errno);
  if (::close(fd) != 0) {
    ::unlink(temp.c_str());
    return errs::Fail(SystemError("app: " + path, errno));
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    // Saved first, because unlink may overwrite errno.
    const int err = errno;
    ::unlink(temp.c_str());
    return errs::Fail(SystemError("app: " + path, err));
  }
  return {};
}

// Failures before the log sink is open are only returned; those of the later steps are logged as
// well.
errs::Result<void> RunHeadlessServer(const config::Lookup& lookup) {
  auto [serving, cancel] = ctx::WithCancel(ctx::Background());
  stopsignals::StopSignals signals(cancel);
  // Started once the stop signals are blocked (its sending task must not
  // take them) and closed last.
  const serverdiagnostics::DiagnosticsAtEnd diagnostics_at_end(
      serverdiagnostics::StartServerDiagnostics(lookup));
  const agentkit::diagnostics::Runtime& diagnostics = diagnostics_at_end.runtime();
  KV_ASSIGN_OR_RETURN(startup::Config config,
                      startup::LoadConfiguredKeyWithRuntime(lookup, startup::SystemVaultOpener(),
                                                            startup::ProtectedKeyLoader()));
  if (config.PersonalInstallation()) {
    return errs::Fail(errs::New(
        "app: a protected installation starts only with the native server window, which this "
        "build does not offer yet"));
  }
  KV_ASSIGN_OR_RETURN(bootstrap::ServerListener listener, HeadlessListener(config, clock::Now()));
  KV_ASSIGN_OR_RETURN(httpx::TLSConfig tls, listener.TLSConfig(clock::Now()));

  logging::LogSink sink = logging::OpenLogSink(logx::StderrWriter(), config);
  const logx::Logger log = diagnostics.Logger(logx::Logger(std::make_shared<logx::TextHandler>(
      sink.Writer,
      logx::TextHandlerOptions{.level = logx::Level(static_cast<int>(config.LogLevel()))})));
  sink.Announce(&log);
  // These steps sit in a lambda so that an early return from any of them still passes the logging
  // and the closing of the sink below.
  auto run = [&]() -> errs::Result<void> {
    KV_TRY(startup::EnsureDataDir(config.DataDir()));
    // Taken before the CA file is written, so a second start on this directory ends here and
    // leaves the running server's certificate in place.
    KV_ASSIGN_OR_RETURN(instancelock::InstanceLock lock, LockDataDir(config));
    const std::string ca_path =
        (std::filesystem::path(config.DataDir()) / std::string(kCAFileName)).string();
    KV_TRY(WriteFileAtomic(ca_path, listener.ca_certificate_pem, 0644));
    KV_ASSIGN_OR_RETURN(
        wiring::Built built,
        wiring::NewHandler(wiring::Options{.config = config, .logger = log, .own_runtime = true}));
    // The browser's failure reports come here, and a request's panic is
    // reported as well.
    auto server = httpapi::chain::NewInlineTLSServer(
        config.ListenAddr(), diagnostics.Handler(built.handler), log, tls, built.runs_inline);
    if (!server) {
      errs::Discard(built.runtime->Close());  // the listen failure is what the caller needs
      return errs::Fail(server.error());
    }
    ServerCycles cycles(config, log);
    log.Info("serving", "addr", server->server->Addr(), "origin", config.PublicOrigin(), "ca",
             ca_path);
    auto served = server->server->Serve(serving, std::move(server->listener));
    // The cycles stop while the runtime is still open. The lock goes after the runtime has closed,
    // so another instance cannot get in while the store is still being closed.
    cycles.Stop();
    auto closed = built.runtime->Close();
    errs::Discard(lock.Close());  // the process ends next, which releases it anyway
    // A serving failure takes precedence; the runtime's closing error is returned only when
    // serving itself ended well.
    if (!served) return served;
    return closed;
  };
  auto result = run();
  if (!result) log.Error("server stopped", "error", result.error().Message());
  errs::Discard(sink.Close());  // nothing is left to report a log file failure to
  return result;
}

}  // namespace kalvento::app::server
