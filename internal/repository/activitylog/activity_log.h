#pragma once

// The activity log "activity.jsonl": one JSON object per API request in a
// strict rotating file, and the server's recorder and recent-fault list over
// it. A recording failure is kept for the rest of the process: the fault list
// leads with it, so an operator learns that the log has gaps.

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "internal/domain/monitoring/error_ring.h"
#include "internal/domain/monitoring/recorder.h"
#include "internal/platform/clock/clock.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/logfile/log_file.h"
#include "internal/platform/logx/logger.h"
#include "internal/platform/sync/sync.h"

namespace kalvento::repository::activitylog {

inline constexpr std::string_view kActivityLogName = "activity.jsonl";
inline const errs::Error kErrInvalidActivity = errs::New("app: invalid activity record");

bool ValidActivityEvent(const domain::monitoring::ActivityEvent& event);
// The line without its line feed, for any event (ValidActivityEvent is
// the caller's check).
errs::Result<std::string> ActivityLine(const domain::monitoring::ActivityEvent& event);

class ActivityLog {
 public:
  explicit ActivityLog(std::unique_ptr<logfile::LogFile> file) : file_(std::move(file)) {}

  errs::Result<void> Record(const domain::monitoring::ActivityEvent& event);
  // The last recording failure, kept until the process ends.
  errs::Result<void> Health() const;
  errs::Result<void> Close();
  std::string Path() const;

 private:
  // Set once; the file serialises its own writes and refuses them once
  // closed, so a record takes the file's lock alone.
  const std::unique_ptr<logfile::LogFile> file_;
  mutable sync::Mutex mu_;
  bool closed_ KV_GUARDED_BY(mu_) = false;
  errs::Error last_error_ KV_GUARDED_BY(mu_);
};

// Opens "activity.jsonl" in log_dir (strict).
errs::Result<std::unique_ptr<ActivityLog>> OpenActivityLog(const std::string& log_dir);

// The server's activity recorder: the log, or the failure met opening it.
class RuntimeActivity final : public domain::monitoring::ActivityRecorder {
 public:
  RuntimeActivity(std::unique_ptr<ActivityLog> log, errs::Error open_error)
      : log_(std::move(log)), open_error_(std::move(open_error)) {}

  errs::Result<void> Record(const domain::monitoring::ActivityEvent& event) override;
  errs::Result<void> Health() const;
  errs::Result<void> Close();

 private:
  std::unique_ptr<ActivityLog> log_;
  errs::Error open_error_;
};

// Logs ERROR "activity recording unavailable" when the log cannot be opened;
// the recorder then refuses every record with that failure.
std::unique_ptr<RuntimeActivity> OpenRuntimeActivity(const logx::Logger& logger,
                                                     const std::string& log_dir);

// The recent faults of the monitoring ring in the API's form.
class FaultRing : public domain::monitoring::FaultRecorder {
 public:
  explicit FaultRing(std::shared_ptr<domain::monitoring::ErrorRing> ring)
      : ring_(std::move(ring)) {}
  std::vector<domain::monitoring::FaultEntry> Recent(const tenant::ID& tenant, int limit) override;
  void Record(const tenant::ID& tenant, std::string_view method, std::string_view path,
              std::string_view code) override;

 private:
  std::shared_ptr<domain::monitoring::ErrorRing> ring_;
};

// The fault list the API shows: while the activity log is unhealthy a
// synthetic "WRITE activity.jsonl" entry leads.
class ActivityFaults final : public domain::monitoring::FaultRecorder {
 public:
  using HealthFunc = std::function<errs::Result<void>()>;
  ActivityFaults(std::unique_ptr<FaultRing> ring, HealthFunc health, clock::NowFunc now)
      : ring_(std::move(ring)), health_(std::move(health)), now_(std::move(now)) {}
  std::vector<domain::monitoring::FaultEntry> Recent(const tenant::ID& tenant, int limit) override;
  void Record(const tenant::ID& tenant, std::string_view method, std::string_view path,
              std::string_view code) override;

 private:
  std::unique_ptr<FaultRing> ring_;
  HealthFunc health_;
  clock::NowFunc now_;
};

}  // namespace kalvento::repository::activitylog
