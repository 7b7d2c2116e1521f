// A guarded member read without its lock must not compile under the
// thread-safety pass.
#include "internal/platform/sync/sync.h"

namespace kalvento {

class Counter {
 public:
  int Peek() { return count_; }

 private:
  sync::Mutex mu_;
  int count_ KV_GUARDED_BY(mu_) = 0;
};

}  // namespace kalvento
