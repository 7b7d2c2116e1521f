/*
 * Blocks SIGINT and SIGTERM in the creating thread while a second thread waits for them and calls
 * stop.
 */
#include "app/server/stop_signals.h"

#include <pthread.h>

#include <ctime>

namespace kalvento::app::server {

StopSignals::StopSignals(ctx::CancelFunc stop) {
  sigemptyset(&set_);
  sigaddset(&set_, SIGINT);
  sigaddset(&set_, SIGTERM);
  // Comes before the thread starts, which inherits the mask.
  pthread_sigmask(SIG_BLOCK, &set_, &previous_);
  waiter_ = std::jthread([this, stop = std::move(stop)](std::stop_token token) {
    const timespec tick{0, 200'000'000};
    while (!token.stop_requested()) {
      // Wakes every 200 ms to recheck the token.
      if (sigtimedwait(&set_, nullptr, &tick) > 0) stop();
    }
  });
}

StopSignals::~StopSignals() {
  waiter_.request_stop();
  waiter_.join();
  pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
}

}  // namespace kalvento::app::server
