#pragma once

// The interfaces through which the print service reaches everything outside
// it. The application fills them; the optional companions of Device and Log
// are named beside them by whoever builds the device and the log.

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "internal/domain/printing/bench.h"
#include "internal/domain/printing/vocabulary.h"
#include "internal/domain/stations/lock_registry.h"
#include "internal/domain/stations/locks.h"
#include "internal/domain/stations/print_profile.h"
#include "internal/kernel/tenant/tenant.h"
#include "internal/platform/clock/clock.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"

namespace kalvento::domain::printing {

class Device {
 public:
  virtual ~Device() = default;
  virtual errs::Result<void> Send(const ctx::Context& ctx, const DeviceJob& job) = 0;
};

// A device that tells whether the job was printed, is pending or repeated.
class Dispatcher {
 public:
  virtual ~Dispatcher() = default;
  virtual errs::Result<printing::Dispatch> Dispatch(const ctx::Context& ctx,
                                                    const DeviceJob& job) = 0;
};

// A device that can list its printers.
class Inventor {
 public:
  virtual ~Inventor() = default;
  virtual errs::Result<Inventory> Printers(const ctx::Context& ctx, const tenant::ID& tenant) = 0;
};

// The bounded context and its end function of one admitted document.
struct Admission {
  ctx::Context ctx{};
  std::function<void()> end{};
};

// A device that admits one document at a time.
class DocumentAdmission {
 public:
  virtual ~DocumentAdmission() = default;
  virtual errs::Result<Admission> BeginDocument(const ctx::Context& ctx,
                                                const tenant::ID& tenant) = 0;
};

// What a device offers besides sending, each pointing into the device's own
// object and living as long as it; a null member is a capability the device
// lacks. Whoever opens the device names them, so that a device's abilities
// are stated where it is built.
struct DeviceCompanions {
  Dispatcher* dispatcher = nullptr;
  DocumentAdmission* admission = nullptr;
  Inventor* inventor = nullptr;
};

class Profiles {
 public:
  virtual ~Profiles() = default;
  virtual errs::Result<stations::PrintProfile> PrintProfile(const ctx::Context& ctx,
                                                            const tenant::ID& tenant,
                                                            const stations::StationID& station) = 0;
};

class Renderer {
 public:
  virtual ~Renderer() = default;
  virtual errs::Result<Document> Render(const ctx::Context& ctx, const tenant::ID& tenant,
                                        const Request& request) = 0;
};

class Log {
 public:
  virtual ~Log() = default;
  virtual errs::Result<printing::Record> Get(const ctx::Context& ctx, const tenant::ID& tenant,
                                             std::string_view id) = 0;
  virtual errs::Result<LogPage> List(const ctx::Context& ctx, const tenant::ID& tenant,
                                     const LogQuery& query) = 0;
  virtual errs::Result<void> Record(const ctx::Context& ctx, const tenant::ID& tenant,
                                    clock::Instant at, const LogEntry& entry) = 0;
};

// A log that answers an order's first label date in one lookup.
class OriginalLabelDateReader {
 public:
  virtual ~OriginalLabelDateReader() = default;
  virtual errs::Result<clock::Instant> OriginalLabelDate(const ctx::Context& ctx,
                                                         const tenant::ID& tenant,
                                                         std::string_view order) = 0;
};

// The print leases of orders.
class Locks {
 public:
  virtual ~Locks() = default;
  virtual errs::Result<stations::Lease> ClaimLease(const ctx::Context& ctx,
                                                   const tenant::ID& tenant, std::string_view order,
                                                   const stations::Holder& holder,
                                                   clock::Instant now) = 0;
  virtual errs::Result<void> ReleaseLease(const ctx::Context& ctx, const tenant::ID& tenant,
                                          clock::Instant now, const stations::Lease& lease) = 0;
  virtual errs::Result<void> RenewLease(const ctx::Context& ctx, const tenant::ID& tenant,
                                        clock::Instant now, const stations::Lease& lease) = 0;
};

// The lock registry of the stations as the print service's leases; it owns
// the registry.
class RegistryLocks final : public Locks {
 public:
  explicit RegistryLocks(std::unique_ptr<const stations::LockRegistry> registry);
  errs::Result<stations::Lease> ClaimLease(const ctx::Context& ctx, const tenant::ID& tenant,
                                           std::string_view order, const stations::Holder& holder,
                                           clock::Instant now) override;
  errs::Result<void> ReleaseLease(const ctx::Context& ctx, const tenant::ID& tenant,
                                  clock::Instant now, const stations::Lease& lease) override;
  errs::Result<void> RenewLease(const ctx::Context& ctx, const tenant::ID& tenant,
                                clock::Instant now, const stations::Lease& lease) override;

 private:
  std::unique_ptr<const stations::LockRegistry> registry_;
};

// What the order facts source answers for a batch.
struct BatchOrder {
  std::string number{};
  bool ready = false;
  stations::Channel channel = stations::Channel::kUnknown;
};

class Orders {
 public:
  virtual ~Orders() = default;
  virtual errs::Result<printing::BatchOrder> BatchOrder(const ctx::Context& ctx,
                                                        const tenant::ID& tenant,
                                                        std::string_view number) = 0;
};

class Specimens {
 public:
  virtual ~Specimens() = default;
  virtual errs::Result<Document> Specimen(const ctx::Context& ctx, const tenant::ID& tenant,
                                          std::string_view key) = 0;
};

// Whether the pharmacy runs in test mode (its rehearsal switch).
using TestModeFunc = std::function<errs::Result<bool>(const ctx::Context&, const tenant::ID&)>;

}  // namespace kalvento::domain::printing
