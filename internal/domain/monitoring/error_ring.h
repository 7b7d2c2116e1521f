#pragma once

// Per pharmacy, the newest request faults in memory, for the faults list of
// the API. Only the method, the path without query or fragment, and the fault
// code are kept: a fault's message may carry personal data and is never
// stored.

#include <deque>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "internal/kernel/tenant/tenant.h"
#include "internal/platform/clock/clock.h"
#include "internal/platform/sync/sync.h"

namespace kalvento::domain::monitoring {

// What a caller records about one failed request.
struct Fault {
  std::string method;   // as received
  std::string path;     // path or URL as received
  std::string code;     // the fault code, or empty
  std::string message;  // accepted for the caller's convenience; never stored
};

// One kept fault. Its JSON members are "at", "method", "path" and "error".
struct Entry {
  clock::Instant at;   // "at": time of recording
  std::string method;  // "method": trimmed, upper case, at most 16 characters
  std::string path;    // "path": without query and fragment, at most 256 characters
  std::string error;   // "error": "Error" or "Error (<code>)"
};

class ErrorRing {
 public:
  // Entries kept per pharmacy.
  static constexpr int kCapacity = 100;

  explicit ErrorRing(clock::NowFunc now);

  // Puts the redacted fault in front of the pharmacy's list, dropping the
  // oldest beyond kCapacity. A tenant that fails validation is ignored.
  void Record(const tenant::ID& tenant, const Fault& fault);

  // A copy of the pharmacy's newest entries, newest first. The count is
  // clamped to 1..kCapacity; a tenant that fails validation gives none.
  std::vector<Entry> Entries(const tenant::ID& tenant, int count) const;

 private:
  clock::NowFunc now_;
  mutable sync::Mutex mu_;
  std::unordered_map<tenant::ID, std::deque<Entry>> rings_ KV_GUARDED_BY(mu_);
};

}  // namespace kalvento::domain::monitoring
