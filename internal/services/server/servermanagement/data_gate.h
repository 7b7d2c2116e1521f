#pragma once

// The gate between partner-data retrievals and the writers of the server's
// management state: retrievals and readers of partner data hold it shared,
// writers alone, and the writer of the first pharmacy binding also
// interrupts the registered retrievals so that it need not wait out a long
// retrieval pass. One gate per server process, made by the composition
// root; the workstation edition has none.
//
// Also the move of the partner caches staged before the first binding.

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "internal/platform/ctx/cause.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/sync/sync.h"
#include "internal/store/store.h"

namespace kalvento::ctx {
class Signal;
}

namespace kalvento::servermanagement {

// The cause with which the binding writer cancels a registered retrieval.
// Never returned by Retrieve: it only makes the retrieval run again.
inline const errs::Error kErrRetrievalInterrupted =
    errs::New("servermanagement: retrieval interrupted for first binding");

// Ends one hold. Its holder calls it exactly once, on every way out of the
// guarded work; a second call would corrupt the gate.
using ReleaseFunc = std::function<void()>;
// A partner-data retrieval. It must stop promptly when its context ends.
using Retrieval = std::function<errs::Result<void>(const ctx::Context&)>;

class DataGate {
 public:
  // Told, after the gate's lock is released, each time a caller goes to
  // wait for the gate (writer: whether it asked for the gate alone). Lets a
  // test act once a caller is known to wait.
  using WaitHook = std::function<void(bool writer)>;

  // Idle, with a fresh change signal.
  DataGate();
  explicit DataGate(WaitHook on_wait);
  DataGate(const DataGate&) = delete;
  DataGate& operator=(const DataGate&) = delete;
  ~DataGate();

  // Each waits until granted or until the context ends (then its Err()); an
  // already ended context fails first. The context bounds the waiting only.
  //
  // Shared; held back by a writer that holds or waits for the gate.
  errs::Result<ReleaseFunc> Read(const ctx::Context& c);
  // Alone, once every shared hold has been released.
  errs::Result<ReleaseFunc> Acquire(const ctx::Context& c);
  // As Acquire, after cancelling every registered retrieval with
  // kErrRetrievalInterrupted.
  errs::Result<ReleaseFunc> AcquireBinding(const ctx::Context& c);
  // Runs the retrieval holding the gate shared and registered, and runs it
  // again (behind the binding writer) when a binding writer interrupted it;
  // the result of an interrupted run is dropped. When the caller's context
  // has ended the answer is its Err(), whatever the retrieval returned.
  errs::Result<void> Retrieve(const ctx::Context& c, const Retrieval& retrieval);

 private:
  enum class Hold { kRead, kRetrieve, kWrite, kBindingWrite };
  // A registered retrieval: the canceller of its own context.
  struct Lease {
    ctx::CancelCauseFunc cancel;
  };

  friend errs::Result<ReleaseFunc> Read(DataGate* gate, const ctx::Context& c);
  friend errs::Result<ReleaseFunc> Acquire(DataGate* gate, const ctx::Context& c);
  friend errs::Result<ReleaseFunc> AcquireBinding(DataGate* gate, const ctx::Context& c);
  friend errs::Result<void> Retrieve(DataGate* gate, const ctx::Context& c,
                                     const Retrieval& retrieval);

  // The hold on a gate that may be missing.
  static errs::Result<ReleaseFunc> Take(DataGate* gate, const ctx::Context& c, Hold hold,
                                        Lease* lease);
  errs::Result<ReleaseFunc> Wait(const ctx::Context& c, Hold hold, Lease* lease);
  void Release(bool writer, Lease* lease);
  // Wakes every waiter and installs a fresh signal for the next change.
  void Changed() KV_REQUIRES(mu_);

  const WaitHook on_wait_;
  sync::Mutex mu_;
  std::shared_ptr<ctx::Signal> changed_ KV_GUARDED_BY(mu_);
  std::int64_t readers_ KV_GUARDED_BY(mu_) = 0;
  std::int64_t waiting_writers_ KV_GUARDED_BY(mu_) = 0;
  bool writing_ KV_GUARDED_BY(mu_) = false;
  std::unordered_set<Lease*> retrievals_ KV_GUARDED_BY(mu_);
};

// The operations on a gate that may be missing: without a gate every hold is
// granted at once with a release that does nothing, except that an ended
// context still fails first.
errs::Result<ReleaseFunc> Read(DataGate* gate, const ctx::Context& c);
errs::Result<ReleaseFunc> Acquire(DataGate* gate, const ctx::Context& c);
errs::Result<ReleaseFunc> AcquireBinding(DataGate* gate, const ctx::Context& c);
errs::Result<void> Retrieve(DataGate* gate, const ctx::Context& c, const Retrieval& retrieval);

// A hold of the gate released when it goes, on every way out.
class GateHold {
 public:
  explicit GateHold(ReleaseFunc release) : release_(std::move(release)) {}
  GateHold(GateHold&& other) noexcept : release_(std::exchange(other.release_, nullptr)) {}
  GateHold(const GateHold&) = delete;
  GateHold& operator=(const GateHold&) = delete;
  GateHold& operator=(GateHold&&) = delete;
  ~GateHold() {
    if (release_) release_();
  }

 private:
  ReleaseFunc release_;
};

// Acquire as a hold.
errs::Result<GateHold> HoldGateAlone(DataGate* gate, const ctx::Context& c);

// Inside the caller's transaction, moves every document of "order-cache",
// then of "office-cache", from the staging scope into the tenant (same id
// and payload, no index entries, create only), a page of at most 100 at a
// time; with an empty tenant the staged documents are only deleted. The
// first failure is returned unchanged (a document of the same id already in
// the tenant gives the store's already-exists error, a tenant text that is
// no pharmacy the tenant error) and the caller's transaction must then roll
// everything back.
errs::Result<void> TransferStagedCaches(const ctx::Context& c, store::Store& tx,
                                        std::string_view tenant);

}  // namespace kalvento::servermanagement
