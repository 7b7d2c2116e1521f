#include <utility>

#include "internal/store/postgres/journal.h"
#include "internal/store/postgres/store_internal.h"

namespace kalvento::store::postgres::internal {

Database::Database(std::shared_ptr<pg::Pool> pool, std::shared_ptr<const store::Cipher> cipher,
                   Config config)
    : pool_(std::move(pool)),
      cipher_(std::move(cipher)),
      config_(std::move(config)),
      ownership_(config_.ownership),
      // Threads start with the first verification. A piece or a read the
      // queue does not take is done by the verifying caller itself.
      chain_checks_(workers::PoolOptions{
          .name = "journal checks", .workers = kVerifyLanes, .queue_limit = 4 * kVerifyLanes}),
      chain_reads_(workers::PoolOptions{.name = "journal reads",
                                        .workers = kVerifyReadAhead,
                                        .queue_limit = 4 * kVerifyReadAhead}) {
  if (!config_.random) config_.random = SystemRandom();
}

clock::Instant Database::Now() const {
  return StoredTime(config_.clock ? config_.clock() : clock::Now());
}

errs::Result<std::string> Database::Seal(const tenant::ID& tenant, const Collection& collection,
                                         std::string_view payload) const {
  if (collection.DataClass() != DataClass::kEncrypted) return std::string(payload);
  KV_ASSIGN_OR_RETURN(SealPurpose purpose, SealPurpose::Document(collection));
  auto sealed = cipher_->Seal(tenant, purpose, payload);
  if (!sealed) {
    return errs::Fail(errs::Errorf("postgres: seal %s: %w", collection.String(), sealed.error()));
  }
  return std::move(*sealed);
}

errs::Result<std::string> Database::Unseal(const tenant::ID& tenant, const Collection& collection,
                                           std::string_view stored) const {
  if (collection.DataClass() != DataClass::kEncrypted) return std::string(stored);
  KV_ASSIGN_OR_RETURN(SealPurpose purpose, SealPurpose::Document(collection));
  auto opened = cipher_->Open(tenant, purpose, stored);
  if (!opened) {
    return errs::Fail(errs::Errorf("postgres: open %s: %w", collection.String(), opened.error()));
  }
  return std::move(*opened);
}

errs::Result<store::Record> Database::RecordOf(const tenant::ID& tenant,
                                               const Collection& collection,
                                               const DocumentRow& row) const {
  KV_ASSIGN_OR_RETURN(std::string payload, Unseal(tenant, collection, row.payload));
  return store::Record{
      .collection = collection,
      .id = row.id,
      .payload = std::move(payload),
      .version = row.version,
      .created_at = StoredTime(row.created),
      .updated_at = StoredTime(row.updated),
  };
}

// Instants are UTC time points without a monotonic part already; only the
// resolution has to match the database's.
clock::Instant StoredTime(clock::Instant t) { return clock::TruncateMicros(t); }

}  // namespace kalvento::store::postgres::internal
