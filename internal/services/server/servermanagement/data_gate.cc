#include "internal/services/server/servermanagement/data_gate.h"

#include <optional>
#include <utility>

#include "internal/kernel/tenant/tenant.h"
#include "internal/platform/ctx/signal.h"
#include "internal/services/server/servermanagement/state.h"
#include "internal/store/records.h"

namespace kalvento::servermanagement {
namespace {

constexpr int kTransferPage = 100;

void Nothing() {}

}  // namespace

DataGate::DataGate() : DataGate(WaitHook()) {}

DataGate::DataGate(WaitHook on_wait)
    : on_wait_(std::move(on_wait)), changed_(std::make_shared<ctx::Signal>()) {}

DataGate::~DataGate() = default;

errs::Result<ReleaseFunc> DataGate::Read(const ctx::Context& c) {
  return Take(this, c, Hold::kRead, nullptr);
}

errs::Result<ReleaseFunc> DataGate::Acquire(const ctx::Context& c) {
  return Take(this, c, Hold::kWrite, nullptr);
}

errs::Result<ReleaseFunc> DataGate::AcquireBinding(const ctx::Context& c) {
  return Take(this, c, Hold::kBindingWrite, nullptr);
}

errs::Result<void> DataGate::Retrieve(const ctx::Context& c, const Retrieval& retrieval) {
  return servermanagement::Retrieve(this, c, retrieval);
}

errs::Result<ReleaseFunc> DataGate::Take(DataGate* gate, const ctx::Context& c, Hold hold,
                                         Lease* lease) {
  // An ended request never gets a hold, with or without a gate.
  if (errs::Error err = c.Err()) return errs::Fail(err);
  if (gate == nullptr) return ReleaseFunc(Nothing);
  return gate->Wait(c, hold, lease);
}

errs::Result<ReleaseFunc> DataGate::Wait(const ctx::Context& c, Hold hold, Lease* lease) {
  const bool writer = hold == Hold::kWrite || hold == Hold::kBindingWrite;
  sync::MutexLock lock(mu_);
  if (writer) ++waiting_writers_;
  if (hold == Hold::kBindingWrite) {
    // Cancelling only ends a context: the retrievals notice and release on
    // their own threads, so calling it under the lock cannot deadlock.
    for (Lease* registered : retrievals_) registered->cancel(kErrRetrievalInterrupted);
  }
  for (;;) {
    if (errs::Error err = c.Err()) {
      if (writer) {
        --waiting_writers_;
        // The readers this writer held back may go now.
        Changed();
      }
      return errs::Fail(err);
    }
    if (!writing_ && (writer ? readers_ == 0 : waiting_writers_ == 0)) {
      if (writer) {
        --waiting_writers_;
        writing_ = true;
      } else {
        ++readers_;
        if (lease != nullptr) retrievals_.insert(lease);
      }
      return ReleaseFunc([this, writer, lease] { Release(writer, lease); });
    }
    // Never wait holding the lock: the signal has its own, and a change
    // fires the signal taken here even when it comes before the wait.
    const std::shared_ptr<ctx::Signal> signal = changed_;
    lock.Unlock();
    if (on_wait_) on_wait_(writer);
    // An ended context is seen by the check at the top.
    signal->Wait(c);
    lock.Lock();
  }
}

void DataGate::Release(bool writer, Lease* lease) {
  sync::MutexLock lock(mu_);
  if (writer) {
    writing_ = false;
  } else {
    --readers_;
    if (lease != nullptr) retrievals_.erase(lease);
  }
  Changed();
}

void DataGate::Changed() {
  changed_->Fire();
  changed_ = std::make_shared<ctx::Signal>();
}

errs::Result<ReleaseFunc> Read(DataGate* gate, const ctx::Context& c) {
  return DataGate::Take(gate, c, DataGate::Hold::kRead, nullptr);
}

errs::Result<ReleaseFunc> Acquire(DataGate* gate, const ctx::Context& c) {
  return DataGate::Take(gate, c, DataGate::Hold::kWrite, nullptr);
}

errs::Result<ReleaseFunc> AcquireBinding(DataGate* gate, const ctx::Context& c) {
  return DataGate::Take(gate, c, DataGate::Hold::kBindingWrite, nullptr);
}

errs::Result<GateHold> HoldGateAlone(DataGate* gate, const ctx::Context& c) {
  KV_ASSIGN_OR_RETURN(ReleaseFunc release, Acquire(gate, c));
  return GateHold(std::move(release));
}

errs::Result<void> Retrieve(DataGate* gate, const ctx::Context& c, const Retrieval& retrieval) {
  for (;;) {
    auto [run, cancel] = ctx::WithCancelCause(c);
    DataGate::Lease lease{.cancel = cancel};
    // The caller's context bounds the waiting; the retrieval's own one is
    // what the binding writer cancels.
    auto release = DataGate::Take(gate, c, DataGate::Hold::kRetrieve, &lease);
    if (!release) {
      cancel({});
      return errs::Fail(release.error());
    }
    errs::Result<void> result = retrieval(run);
    // A cause set by the binding writer stays: only the first end counts.
    cancel({});
    (*release)();
    if (errs::Error err = c.Err()) return errs::Fail(err);
    // Interrupted: the run's result, even a success, belongs to data the
    // binding has moved; start again behind the writer.
    if (errs::Is(ctx::Cause(run), kErrRetrievalInterrupted)) continue;
    return result;
  }
}

errs::Result<void> TransferStagedCaches(const ctx::Context& c, store::Store& tx,
                                        std::string_view tenant) {
  static const tenant::ID staging = *tenant::ParseScope(kStagingScope);
  std::optional<tenant::ID> target;
  if (!tenant.empty()) {
    // Only a pharmacy receives the caches: never the staging scope itself,
    // the platform or the demonstration.
    KV_ASSIGN_OR_RETURN(target, tenant::Parse(tenant));
  }
  for (const std::string_view name : {kOrderCacheCollection, kOfficeCacheCollection}) {
    KV_ASSIGN_OR_RETURN(const store::Collection collection, store::ParseCollection(name));
    for (;;) {
      // Always the first page: the records handled are gone from it.
      KV_ASSIGN_OR_RETURN(
          store::Page page,
          tx.Documents().List(c, staging, collection, store::ListQuery{.limit = kTransferPage}));
      if (page.records.empty()) break;
      for (store::Record& record : page.records) {
        if (target) {
          KV_TRY(tx.Documents().Put(c, *target, collection,
                                    store::PutRequest{.id = record.id,
                                                      .payload = std::move(record.payload),
                                                      .indexes = {},
                                                      .expected_version = store::kCreateOnly}));
        }
        KV_TRY(tx.Documents().Delete(c, staging, collection, record.id));
      }
    }
  }
  return {};
}

}  // namespace kalvento::servermanagement
