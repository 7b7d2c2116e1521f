/*
 * Runs the update cycle under a context of its own; Stop cancels that context before it waits, as
 * the wait needs the cycle to end.
 */
#include "app/server/server_cycles.h"

namespace kalvento::app::server {

ServerCycles::ServerCycles(const startup::Config& config, const logx::Logger& log) {
  std::tie(ctx_, cancel_) = ctx::WithCancel(ctx::Background());
  update_ = std::make_unique<cycles::UpdateCycle>(cycles::UpdateCycleOptions{
      .checker = updatecheck::UpdateCheckerOf(config.Inner(), integrations::updates::BuiltinKey()),
      .timer = cycles::RealTimer,
      .log = log});
  update_->Start(ctx_);
}

void ServerCycles::Stop() {
  // The destructor stops again; the flag makes that harmless.
  std::call_once(stopped_, [this] {
    cancel_();
    update_->Wait();
  });
}

}  // namespace kalvento::app::server
