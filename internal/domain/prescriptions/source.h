#pragma once

// What the component requires of a prescription source (the partner
// dashboard, its simulator or the demonstration data, supplied by the
// composition root) and of the exclusive lease that serialises a pharmacy's
// prescription writes across every process sharing the store.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/domain/prescriptions/model.h"
#include "internal/kernel/tenant/tenant.h"
#include "internal/platform/clock/clock.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"

namespace kalvento::domain::prescriptions {

// Options of a cycle, a service or a request that cannot run as given.
inline const errs::Error kErrCycleMisconfigured =
    errs::New("prescriptions: cycle is misconfigured");

// The one lease that the automatic acceptance, manual status changes and
// assignments of a pharmacy share, so that only one of them writes at a time.
inline constexpr std::string_view kLeaseName = "auto-prescription-acceptance";

// The live dashboard transport.
inline constexpr std::string_view kModeInterim = "interim";
// Demonstration data.
inline constexpr std::string_view kModeDemo = "demo";

// What a source allows. A mode other than interim or demo allows no writes.
struct Capabilities {
  std::string mode{};
  bool test_mode = false;

  // Interim and not in test mode.
  bool AllowsUnattendedWrites() const { return mode == kModeInterim && !test_mode; }
  // Interim or demo, whatever the test mode.
  bool AllowsManualWrites() const { return mode == kModeInterim || mode == kModeDemo; }
};

struct PageRequest {
  // Counted from 1.
  int page = 1;
  int page_size = 0;
};

struct PrescriptionPage {
  std::vector<Prescription> rows{};
  // Pages of this size in the whole list.
  int page_count = 0;
};

struct CatalogPage {
  // When the source last read the catalogue; not used here.
  clock::Instant fetched_at{};
  std::vector<CatalogProduct> rows{};
  int page_count = 0;
};

// Whom a status write mails.
struct MailPolicy {
  bool to_customer = false;
  bool bcc_pharmacy = false;

  friend bool operator==(const MailPolicy&, const MailPolicy&) = default;
};

// One status write.
struct StatusUpdate {
  std::string prescription_id{};
  prescriptions::Status status{};
  // Absent: no mail.
  std::optional<MailPolicy> mail{};
  std::string mail_template_id{};
  // Absent: the template's subject and body.
  std::optional<std::string> mail_subject{};
  std::optional<std::string> mail_text{};
  std::vector<OrderProduct> order_products{};

  friend bool operator==(const StatusUpdate&, const StatusUpdate&) = default;
};

struct StatusUpdateResult {
  // The source's cached view does not show the write yet.
  bool cache_pending = false;
  // The source applied the write.
  bool updated = false;
  // The status the source reports after the write.
  prescriptions::Status status{};
};

class Source {
 public:
  virtual ~Source() = default;

  // Asked before every acceptance cycle and every manual write.
  virtual prescriptions::Capabilities Capabilities() = 0;
  // Drops the source's cache of the pharmacy's prescriptions.
  virtual errs::Result<void> InvalidateOrders(const ctx::Context& c, const tenant::ID& tenant) = 0;
  // One page and the page count (at least 1); a cold cache fails with the
  // fault data.snapshot_cold.
  virtual errs::Result<CatalogPage> ListInventoryProducts(const ctx::Context& c,
                                                          const tenant::ID& tenant,
                                                          const PageRequest& page) = 0;
  // Rows of any status; the loaders filter.
  virtual errs::Result<PrescriptionPage> ListPrescriptions(const ctx::Context& c,
                                                           const tenant::ID& tenant,
                                                           const PageRequest& page) = 0;
  // Writes the status (and sends the mail, when given) at the platform.
  virtual errs::Result<StatusUpdateResult> UpdatePrescriptionStatus(const ctx::Context& c,
                                                                    const tenant::ID& tenant,
                                                                    const StatusUpdate& update) = 0;
};

// Optional capability: the prescriptions of the inbox in every status,
// named beside its source by whoever builds the source's users (usually the
// source's own object); a source that offers it unnamed is not asked.
class InboxSource {
 public:
  virtual ~InboxSource() = default;
  virtual errs::Result<PrescriptionPage> ListPrescriptionInbox(const ctx::Context& c,
                                                               const tenant::ID& tenant,
                                                               const PageRequest& page) = 0;
};

// Optional capability: re-read from the platform now, replacing the cache;
// named beside its source like InboxSource.
class AuthoritativeAcceptanceRefresher {
 public:
  virtual ~AuthoritativeAcceptanceRefresher() = default;
  virtual errs::Result<void> RefreshCatalogue(const ctx::Context& c, const tenant::ID& tenant) = 0;
  virtual errs::Result<void> RefreshPrescriptions(const ctx::Context& c,
                                                  const tenant::ID& tenant) = 0;
};

// Whether the lease's operation ran, and the fault: the operation's when it
// ran, the lease's own otherwise (absent when another holder has it).
struct LeaseRun {
  bool ran = false;
  errs::Error err{};
};

using LeaseOperation = std::function<errs::Result<void>(const ctx::Context&)>;

// A pharmacy's exclusive leases by name among all processes sharing the
// store. Never waits for a held lease.
class Lease {
 public:
  virtual ~Lease() = default;
  virtual LeaseRun RunExclusive(const ctx::Context& c, const tenant::ID& tenant,
                                std::string_view name, const LeaseOperation& op) = 0;
};

}  // namespace kalvento::domain::prescriptions
