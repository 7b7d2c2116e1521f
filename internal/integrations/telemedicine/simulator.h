#pragma once

// A prescription source held in memory: the demonstration's telemedicine
// prescriptions and catalogue (seeded per pharmacy on first use unless
// tables are given), status writes applied to those rows and recorded, and
// built-in customer mail templates. Serves demonstrations, the provider
// "off" and tests; it never reaches any platform.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "internal/domain/prescriptions/source.h"
#include "internal/integrations/telemedicine/contract.h"
#include "internal/integrations/telemedicine/ports.h"
#include "internal/platform/clock/clock.h"
#include "internal/platform/sync/sync.h"

namespace kalvento::integrations::telemedicine {

struct SimulatorOptions {
  // Read once at construction for the seeds' anchor; absent: the
  // demonstration's reference time.
  clock::NowFunc now{};
  // What the simulator reports; an empty mode is "interim".
  domain::prescriptions::Capabilities capabilities{};
  // When present, the only rows (a pharmacy missing here has none).
  std::optional<std::map<tenant::ID, std::vector<domain::prescriptions::Prescription>>>
      prescriptions{};
  std::optional<std::map<tenant::ID, std::vector<domain::prescriptions::CatalogProduct>>>
      catalogue{};
  // Writes are recorded but change nothing.
  bool refuse_writes = false;
  // When not empty, every checked call fails with kErrUpstreamUnavailable.
  std::string fault_text{};
};

// One status write as the simulator received it.
struct SimulatedWrite {
  tenant::ID tenant{};
  // Normalised.
  std::string prescription_id{};
  domain::prescriptions::Status status{};
  bool mail_to_customer = false;
  bool bcc_pharmacy = false;
  std::vector<std::string> order_products{};

  friend bool operator==(const SimulatedWrite&, const SimulatedWrite&) = default;
};

class Simulator final : public PrescriptionPorts {
 public:
  explicit Simulator(SimulatorOptions options);

  domain::prescriptions::Capabilities Capabilities() override { return options_.capabilities; }
  errs::Result<void> InvalidateOrders(const ctx::Context& c, const tenant::ID& tenant) override;
  errs::Result<domain::prescriptions::CatalogPage> ListInventoryProducts(
      const ctx::Context& c, const tenant::ID& tenant,
      const domain::prescriptions::PageRequest& page) override;
  errs::Result<domain::prescriptions::PrescriptionPage> ListPrescriptions(
      const ctx::Context& c, const tenant::ID& tenant,
      const domain::prescriptions::PageRequest& page) override;
  errs::Result<domain::prescriptions::StatusUpdateResult> UpdatePrescriptionStatus(
      const ctx::Context& c, const tenant::ID& tenant,
      const domain::prescriptions::StatusUpdate& update) override;

  // The same rows as ListPrescriptions, and counted the same.
  errs::Result<domain::prescriptions::PrescriptionPage> ListPrescriptionInbox(
      const ctx::Context& c, const tenant::ID& tenant,
      const domain::prescriptions::PageRequest& page) override;
  errs::Result<void> RefreshCatalogue(const ctx::Context& c, const tenant::ID& tenant) override;
  errs::Result<void> RefreshPrescriptions(const ctx::Context& c, const tenant::ID& tenant) override;

  // The built-in templates of the kind; the fault text does not apply.
  errs::Result<std::vector<domain::customermail::Template>> MailTemplates(
      const ctx::Context& c, const tenant::ID& tenant, std::string_view kind) override;

  // Every write so far, oldest first.
  std::vector<SimulatedWrite> Writes() const;
  // How many prescription lists were served.
  std::int64_t PrescriptionReads() const;

 private:
  struct Pharmacy {
    std::vector<domain::prescriptions::Prescription> rows;
    std::vector<domain::prescriptions::CatalogProduct> catalogue;
  };

  errs::Result<void> Check(const ctx::Context& c, const tenant::ID& tenant) const;
  Pharmacy& PharmacyOf(const tenant::ID& tenant) KV_REQUIRES(mu_);

  const SimulatorOptions options_;
  const clock::Instant anchor_;
  mutable sync::Mutex mu_;
  std::map<tenant::ID, Pharmacy> pharmacies_ KV_GUARDED_BY(mu_);
  std::vector<SimulatedWrite> writes_ KV_GUARDED_BY(mu_);
  std::int64_t prescription_reads_ KV_GUARDED_BY(mu_) = 0;
};

// Never fails; the result is shared by every task.
errs::Result<std::unique_ptr<Simulator>> NewSimulator(SimulatorOptions options);

// The forty demonstration prescriptions laid out from anchor.
std::vector<domain::prescriptions::Prescription> SeedPrescriptions(clock::Instant anchor);
// The demonstration catalogue as a dashboard catalogue.
std::vector<domain::prescriptions::CatalogProduct> SeedCatalogue();

}  // namespace kalvento::integrations::telemedicine
