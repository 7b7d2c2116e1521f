#pragma once

// The order mutation gate of one pharmacy: exactly one order operation works
// on the platform and on the order caches at a time. Interactive operations
// (somebody waits for them) go first: announcing one cancels the running
// background operation, and a background operation that finds one announced
// does not start. Interactive operations never cancel each other; waiters
// take the token in the order in which they began to wait.
//
// Lock order: the gate's token, then the order list cache's lock, then the
// detail cache's lock. The caches' locks are taken inside a gated operation,
// never the other way round.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>

#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/sync/sync.h"

namespace kalvento::integrations::shop {

class OrderMutationGate {
 public:
  // An interactive operation runs under its caller's own context.
  using Interactive = std::function<errs::Result<void>()>;
  // A background operation receives a context the gate may cancel.
  using Background = std::function<errs::Result<void>(const ctx::Context&)>;

  OrderMutationGate() = default;
  OrderMutationGate(const OrderMutationGate&) = delete;
  OrderMutationGate& operator=(const OrderMutationGate&) = delete;

  // Runs an interactive operation once it holds the token; the caller's
  // context ending first answers that context's error and nothing runs. The
  // operation's error comes back unchanged.
  errs::Result<void> Do(const ctx::Context& c, const Interactive& operation);

  // Runs a background operation under a context derived from c, unless an
  // interactive operation is announced: then ctx::kCanceled and nothing runs.
  errs::Result<void> RunBackground(const ctx::Context& c, const Background& operation);

  // Interactive operations announced and not yet finished.
  int interactive() const;
  // Whether a background operation holds the token and may be cancelled.
  bool background_running() const;
  // Operations waiting in line for the token.
  std::size_t waiting() const;

 private:
  // Waits in line for the token; c's error when c ends first (the place in
  // line is given up).
  errs::Result<void> Take(const ctx::Context& c);
  void GiveBack();

  mutable sync::Mutex token_mu_;
  sync::CondVar token_cv_;
  bool held_ KV_GUARDED_BY(token_mu_) = false;
  std::uint64_t next_ticket_ KV_GUARDED_BY(token_mu_) = 0;
  // Tickets of the waiters, in the order they began to wait.
  std::deque<std::uint64_t> waiting_ KV_GUARDED_BY(token_mu_);

  mutable sync::Mutex mu_;
  ctx::CancelFunc cancel_background_ KV_GUARDED_BY(mu_);
  int interactive_ KV_GUARDED_BY(mu_) = 0;
};

}  // namespace kalvento::integrations::shop
