#include "internal/store/lease/store_records.h"

#include "internal/platform/jsonx/jsonx.h"
#include "internal/store/errors.h"

namespace kalvento::store::lease {

namespace {

// The document payload. The expiry is written in UTC with up to nine
// fraction digits; the zero instant as 0001-01-01T00:00:00Z.
struct StoredRecord {
  std::string name;
  std::string owner;
  clock::Instant expires_at{};

  static const jsonx::Fields<StoredRecord>& JsonFields() {
    static const jsonx::Fields<StoredRecord> fields{
        jsonx::Field<&StoredRecord::name>("name"),
        jsonx::Field<&StoredRecord::owner>("owner"),
        jsonx::Field<&StoredRecord::expires_at, jsonx::InstantNano>("expiresAt"),
    };
    return fields;
  }
};

const Collection& LeaseCollection() {
  static const Collection collection = [] {
    auto c = ParseCollection("feature-leases");
    if (!c) throw errs::Panic("lease: the feature-leases collection is not registered");
    return *c;
  }();
  return collection;
}

}  // namespace

std::string RecordID(std::string_view name) { return "feature-lease:" + std::string(name); }

errs::Result<VersionedRecord> StoreRecords::Get(const ctx::Context& ctx, const tenant::ID& tenant,
                                                std::string_view name) {
  auto doc = docs_.Get(ctx, tenant, LeaseCollection(), RecordID(name));
  if (!doc) {
    if (errs::Is(doc.error(), kErrNotFound)) {
      return VersionedRecord{.record = {.name = std::string(name)}};
    }
    return errs::Fail(errs::Errorf("lease: read the %q lease: %w", name, doc.error()));
  }
  StoredRecord stored;
  if (auto decoded = jsonx::Decode(doc->payload, stored); !decoded) {
    return errs::Fail(errs::Errorf("lease: read the %q lease: %w", name, decoded.error()));
  }
  return VersionedRecord{
      .record = {.name = stored.name, .owner = stored.owner, .expires_at = stored.expires_at},
      .revision = doc->version,
  };
}

errs::Result<void> StoreRecords::Put(const ctx::Context& ctx, const tenant::ID& tenant,
                                     const Record& rec, Revision expected) {
  auto payload = jsonx::Encode(
      StoredRecord{.name = rec.name, .owner = rec.owner, .expires_at = rec.expires_at});
  if (!payload) {
    return errs::Fail(errs::Errorf("lease: write the %q lease: %w", rec.name, payload.error()));
  }
  auto written = docs_.Put(ctx, tenant, LeaseCollection(),
                           PutRequest{.id = RecordID(rec.name),
                                      .payload = std::move(*payload),
                                      .indexes = {},
                                      .expected_version = expected});
  if (written) return {};
  if (errs::Is(written.error(), kErrVersionConflict) ||
      errs::Is(written.error(), kErrAlreadyExists)) {
    return errs::Fail(kErrAnotherWriter);
  }
  return errs::Fail(errs::Errorf("lease: write the %q lease: %w", rec.name, written.error()));
}

std::unique_ptr<StoreRecords> NewStoreRecords(store::Documents& docs) {
  return std::make_unique<StoreRecords>(docs);
}

}  // namespace kalvento::store::lease
