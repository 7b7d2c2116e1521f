/*
 * Puts the order-lock registry and the staff service behind the console's interfaces. Callers
 * never name a pharmacy: the sources look up the bound one in the management's records on every
 * call and pass it on as the owner, so an unbound server fails before the domain is asked. The
 * lock source logs forced releases, and the staff source runs PIN edits under the data gate. The
 * two factories treat a missing service differently: no lock registry means no source, while a
 * missing staff service still gives one that refuses its calls.
 */
#include "internal/services/server/serverconsole/bound_sources.h"

#include <utility>

#include "internal/kernel/apperr/apperr.h"
#include "internal/services/server/servermanagement/bound.h"

namespace kalvento::serverconsole {
namespace {

namespace sm = servermanagement;

class LockSource final : public OrderLocks {
 public:
  LockSource(Records records, std::shared_ptr<const domain::stations::LockRegistry> locks,
             clock::NowFunc now, logx::Logger log)
      : records_(std::move(records)),
        locks_(std::move(locks)),
        now_(std::move(now)),
        log_(std::move(log)) {}

  errs::Result<std::vector<domain::stations::Lock>> List(const ctx::Context& c) override {
    KV_ASSIGN_OR_RETURN(const tenant::ID owner, sm::BoundOwner(c, &records_));
    return locks_->List(c, owner, now_());
  }
  errs::Result<bool> Release(const ctx::Context& c, std::string_view order) override {
    KV_ASSIGN_OR_RETURN(const tenant::ID owner, sm::BoundOwner(c, &records_));
    // One instant serves both the lookup and the release, so both judge the lock at the same
    // moment.
    const clock::Instant now = now_();
    // Looked up before the release because ForceRelease answers only a bool, while the log line
    // needs the holder's details.
    KV_ASSIGN_OR_RETURN(const auto held, locks_->Held(c, owner, order, now));
    KV_ASSIGN_OR_RETURN(const bool released, locks_->ForceRelease(c, owner, order, now));
    if (released && held.first) {
      const domain::stations::Lock& lock = held.second;
      // A lock with a zero since is logged with the time it was claimed.
      const clock::Instant since = clock::IsZero(lock.since) ? lock.claimed_at : lock.since;
      log_.Info("order lock released by the Server administration", "order", lock.order, "station",
                lock.holder.station.String(), "stationLabel", lock.holder.label, "user",
                lock.holder.user_id, "step", lock.holder.reason, "since",
                clock::FormatRFC3339Nano(since));
    }
    return released;
  }

 private:
  const Records records_;
  const std::shared_ptr<const domain::stations::LockRegistry> locks_;
  const clock::NowFunc now_;
  const logx::Logger log_;
};

class StaffSource final : public StaffAdministration {
 public:
  StaffSource(Records records, std::shared_ptr<sm::DataGate> gate,
              std::shared_ptr<domain::staff::Service> staff)
      : records_(std::move(records)), gate_(std::move(gate)), staff_(std::move(staff)) {}

  errs::Result<std::vector<domain::staff::Entry>> Staff(const ctx::Context& c) override {
    // Checked before the binding, so a server that is both unbound and without the staff service
    // answers internal.unavailable, not setup.incomplete.
    if (staff_ == nullptr) return errs::Fail(apperr::New("internal.unavailable"));
    KV_ASSIGN_OR_RETURN(const tenant::ID owner, sm::BoundOwner(c, &records_));
    errs::Result<std::vector<domain::staff::Entry>> entries =
        staff_->AdministrationEntries(c, owner);
    if (!entries) return errs::Fail(StaffFault(entries.error()));
    return entries;
  }
  errs::Result<domain::staff::Administered> UpdatePIN(
      const ctx::Context& c, std::string_view account_id, const std::optional<std::string>& pin,
      const std::vector<std::string>& positions) override {
    if (staff_ == nullptr) return errs::Fail(apperr::New("internal.unavailable"));
    // No binding or settings write may cross the edit.
    KV_ASSIGN_OR_RETURN(const sm::GateHold hold, sm::HoldGateAlone(gate_.get(), c));
    // Read only once the gate is held: an owner looked up earlier could be outdated by a binding
    // written while waiting. The hold lasts until the method returns, so it covers the edit too.
    KV_ASSIGN_OR_RETURN(const tenant::ID owner, sm::BoundOwner(c, &records_));
    errs::Result<domain::staff::Administered> done =
        staff_->AdministerPIN(c, owner, account_id, pin, positions);
    if (!done) return errs::Fail(StaffFault(done.error()));
    return done;
  }

 private:
  // A registered fault passes; anything else is the system's failure.
  static errs::Error StaffFault(const errs::Error& err) {
    return apperr::From(err) ? err : errs::Error(apperr::Internal(err));
  }

  const Records records_;
  const std::shared_ptr<sm::DataGate> gate_;
  const std::shared_ptr<domain::staff::Service> staff_;
};

}  // namespace

std::unique_ptr<OrderLocks> BoundOrderLocks(
    Records records, std::shared_ptr<const domain::stations::LockRegistry> locks,
    clock::NowFunc now, logx::Logger log) {
  if (locks == nullptr) return nullptr;
  // The source calls its clock unchecked, so an empty one is replaced by the system clock here.
  return std::make_unique<LockSource>(std::move(records), std::move(locks),
                                      now ? std::move(now) : clock::NowFunc(clock::Now),
                                      std::move(log));
}

std::unique_ptr<StaffAdministration> BoundStaff(Records records, std::shared_ptr<sm::DataGate> gate,
                                                std::shared_ptr<domain::staff::Service> staff) {
  return std::make_unique<StaffSource>(std::move(records), std::move(gate), std::move(staff));
}

}  // namespace kalvento::serverconsole
