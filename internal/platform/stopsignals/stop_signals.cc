#include "internal/platform/stopsignals/stop_signals.h"

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <ctime>
#include <latch>

namespace kalvento::stopsignals {
namespace {

// The waiting task's thread while one waits (one StopSignals lives at a
// time). A linked library may start a thread of its own before the program
// blocks the signals (the web view's allocator does); a signal the kernel
// hands to such a thread meets this handler there and is passed on to the
// waiting task, where it stays pending until taken, instead of ending the
// process.
std::atomic<pid_t> waiting_thread{0};

void PassOn(int signal) {
  const pid_t thread = waiting_thread.load();
  if (thread != 0) ::syscall(SYS_tgkill, ::getpid(), thread, signal);
}

}  // namespace

StopSignals::StopSignals(ctx::CancelFunc stop) {
  sigemptyset(&set_);
  sigaddset(&set_, SIGINT);
  sigaddset(&set_, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set_, &previous_);
  std::latch started(1);
  waiter_ = std::jthread([this, &started, stop = std::move(stop)](std::stop_token token) {
    waiting_thread.store(static_cast<pid_t>(::syscall(SYS_gettid)));
    started.count_down();
    const timespec tick{0, 200'000'000};
    while (!token.stop_requested()) {
      if (sigtimedwait(&set_, nullptr, &tick) > 0) stop();
    }
  });
  started.wait();
  struct sigaction pass_on {};
  pass_on.sa_handler = PassOn;
  sigfillset(&pass_on.sa_mask);
  pass_on.sa_flags = SA_RESTART;
  sigaction(SIGINT, &pass_on, &previous_int_);
  sigaction(SIGTERM, &pass_on, &previous_term_);
}

StopSignals::~StopSignals() {
  sigaction(SIGINT, &previous_int_, nullptr);
  sigaction(SIGTERM, &previous_term_, nullptr);
  waiter_.request_stop();
  waiter_.join();
  waiting_thread.store(0);
  pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
}

}  // namespace kalvento::stopsignals
