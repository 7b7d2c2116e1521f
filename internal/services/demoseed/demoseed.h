#pragma once

// Seeds the demonstration pharmacy once with sample records: consumables,
// released product types (the paperwork of batch production), batch runs and
// weighing protocols. It writes nothing itself: every record goes through the
// service that owns its kind, so the samples pass the same checks, numbering
// and quotas as real ones, and every seeded text marks itself as a
// demonstration ("(Vorführung)", "[TEST]").
//
// A kind is seeded only while the tenant holds none of it, read fresh on
// every run; a second run after a complete one creates nothing. Apply keeps
// no state and takes no lock: the checks and the writes are not one
// transaction, so the caller runs it once at start-up and once after a
// demonstration set-up, never twice at the same time.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/domain/batchproduction/batch.h"
#include "internal/domain/batchproduction/stores.h"
#include "internal/domain/batchproduction/values.h"
#include "internal/domain/consumables/consumable.h"
#include "internal/domain/production/day.h"
#include "internal/domain/products/key.h"
#include "internal/domain/products/product_type.h"
#include "internal/domain/products/release.h"
#include "internal/domain/weighing/record.h"
#include "internal/kernel/tenant/tenant.h"
#include "internal/platform/clock/clock.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/logx/logger.h"

namespace date {
class time_zone;
}

namespace kalvento::demoseed {

// The refusal of an installation that is not a demonstration; one shared
// value, recognisable through any wrapping.
inline const errs::Error kErrNotDemonstration =
    errs::New("demoseed: this installation is not a demonstration");

// The consumables service.
class Consumables {
 public:
  virtual ~Consumables() = default;
  virtual errs::Result<std::vector<domain::consumables::Consumable>> All(
      const ctx::Context& c, const tenant::ID& tenant) = 0;
  virtual errs::Result<domain::consumables::Consumable> Create(
      const ctx::Context& c, const tenant::ID& tenant, const domain::consumables::Input& input) = 0;
};

// The product-type service.
class ProductTypes {
 public:
  virtual ~ProductTypes() = default;
  virtual errs::Result<domain::products::ProductType> Create(
      const ctx::Context& c, const tenant::ID& tenant, const domain::products::CreateInput& input,
      clock::Instant at) = 0;
  virtual errs::Result<std::vector<domain::products::ProductType>> List(
      const ctx::Context& c, const tenant::ID& tenant) = 0;
  virtual errs::Result<domain::products::ProductType> Release(
      const ctx::Context& c, const tenant::ID& tenant, const domain::products::Key& key,
      const domain::products::ReleaseRequest& request, clock::Instant at) = 0;
};

// The batch-run repository.
class Batches {
 public:
  virtual ~Batches() = default;
  // The quota check is given the packages already stored for the day; its
  // refusal is returned unchanged.
  virtual errs::Result<void> Create(const ctx::Context& c, const tenant::ID& tenant,
                                    const domain::batchproduction::Batch& batch,
                                    const domain::production::Day& day,
                                    const domain::batchproduction::CeilingFunc& quota) = 0;
  virtual errs::Result<std::vector<domain::batchproduction::Batch>> List(
      const ctx::Context& c, const tenant::ID& tenant) = 0;
  virtual errs::Result<std::int64_t> NextBatchSequence(
      const ctx::Context& c, const tenant::ID& tenant,
      const domain::batchproduction::Charge& charge) = 0;
  virtual errs::Result<std::int64_t> PackagesOnDay(const ctx::Context& c, const tenant::ID& tenant,
                                                   const domain::production::Day& day) = 0;
};

// The weighing-protocol journal.
class Protocols {
 public:
  virtual ~Protocols() = default;
  virtual errs::Result<domain::weighing::Record> Append(const ctx::Context& c,
                                                        const tenant::ID& tenant,
                                                        const domain::weighing::Record& record,
                                                        bool re_record) = 0;
  // The newest records first, at most limit.
  virtual errs::Result<std::vector<domain::weighing::Record>> List(const ctx::Context& c,
                                                                   const tenant::ID& tenant,
                                                                   int limit) = 0;
};

// What the product-type gate answers for a product.
struct Citation {
  // The released product type the run can cite; none when there is none.
  std::optional<domain::batchproduction::ProductTypeRef> ref{};
  // Whether batch runs must cite a released product type.
  bool required = false;
};

// The product-type gate of batch production.
class Gate {
 public:
  virtual ~Gate() = default;
  virtual errs::Result<Citation> ProductType(const ctx::Context& c, const tenant::ID& tenant,
                                             std::string_view product_key,
                                             std::string_view product_name) = 0;
};

struct SeedOptions {
  // The caller has established that the installation is a demonstration.
  bool demonstration = false;
  tenant::ID tenant{};
  // Read once per run.
  clock::NowFunc now{};
  // The zone in which production days are counted; required.
  const date::time_zone* zone = nullptr;
  // The seeding ports, required; not owned: the caller keeps them for the
  // run, which uses them only on its thread and drops them when it ends.
  demoseed::Consumables* consumables = nullptr;
  demoseed::ProductTypes* product_types = nullptr;
  demoseed::Batches* batches = nullptr;
  demoseed::Protocols* protocols = nullptr;
  demoseed::Gate* gate = nullptr;
  // The process's default logger when absent.
  std::optional<logx::Logger> outcome_log{};
};

// The counts of records created in one run, and the kinds left alone.
struct Result {
  int consumables = 0;
  // Counted when created, before their release.
  int product_types = 0;
  int batches = 0;
  int protocols = 0;
  // In the order met.
  std::vector<std::string> skipped{};
  friend bool operator==(const Result&, const Result&) = default;
};

// What a run reached, and the failure that stopped it (none when it ran
// through). Records written before a failure stay.
struct [[nodiscard]] Outcome {
  demoseed::Result result{};
  errs::Error err{};
};

// Seeds consumables, product types, batch runs and protocols in this order
// on the caller's thread, stopping at the first failure. Every domain fault
// stays recoverable through the wrapping.
Outcome Apply(const ctx::Context& c, const SeedOptions& options);

}  // namespace kalvento::demoseed
