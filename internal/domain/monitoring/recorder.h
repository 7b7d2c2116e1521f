#pragma once

// What the request log hands on: one activity event per request, and the
// recent faults of each pharmacy. Every request records at once, so both
// ports are shared by all requests.

#include <string>
#include <string_view>
#include <vector>

#include "internal/kernel/tenant/tenant.h"
#include "internal/platform/clock/clock.h"
#include "internal/platform/errs/errs.h"

namespace kalvento::domain::monitoring {

// One request as handed to the activity log.
struct ActivityEvent {
  clock::Instant time;  // start of the request, UTC
  std::string request_id;
  std::string user_id;
  std::string role;
  std::string tenant_id;
  std::string device_id;
  std::string method;  // one of the nine standard methods, else "OTHER"
  std::string route;   // the registered pattern, "" when none
  int status = 0;
  std::string code;
};

// Receives one event per request; shared by all requests at once.
class ActivityRecorder {
 public:
  virtual ~ActivityRecorder() = default;
  virtual errs::Result<void> Record(const ActivityEvent& event) = 0;
};

// One entry of a pharmacy's recent-fault list.
struct FaultEntry {
  std::string at;  // RFC 3339, UTC, whole seconds
  std::string method;
  std::string path;
  std::string error;
};

// The recent-fault ring; shared by all requests at once.
class FaultRecorder {
 public:
  virtual ~FaultRecorder() = default;
  // At most `limit` entries of the pharmacy, newest first.
  virtual std::vector<FaultEntry> Recent(const tenant::ID& tenant, int limit) = 0;
  virtual void Record(const tenant::ID& tenant, std::string_view method, std::string_view path,
                      std::string_view code) = 0;
};

}  // namespace kalvento::domain::monitoring
