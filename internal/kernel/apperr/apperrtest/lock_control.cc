// The correct forms of lock discipline compile under the thread-safety pass:
// a guard, an early release, a lambda run under the lock, a …Locked helper
// and a lock adopted after a wait that may fail.
#include "internal/platform/sync/sync.h"

namespace kalvento {

class Counter {
 public:
  int Add() {
    sync::MutexLock lock(mu_);
    cv_.Wait(lock, [this]() KV_REQUIRES(mu_) { return count_ >= 0; });
    int now = AddLocked();
    lock.Unlock();
    return now;
  }
  void Adopt() {
    TakeUnseen();
    sync::MutexLock lock(mu_, sync::kAdoptLock);
    count_ = 0;
  }
  int Read() {
    sync::ReaderMutexLock lock(table_mu_);
    return table_;
  }

 private:
  // Takes mu_ where the analysis cannot see it, as a wait that may fail does.
  void TakeUnseen() KV_NO_THREAD_SAFETY_ANALYSIS { mu_.Lock(); }
  int AddLocked() KV_REQUIRES(mu_) { return ++count_; }

  sync::Mutex mu_;
  sync::CondVar cv_;
  int count_ KV_GUARDED_BY(mu_) = 0;
  sync::SharedMutex table_mu_;
  int table_ KV_GUARDED_BY(table_mu_) = 0;
};

}  // namespace kalvento
