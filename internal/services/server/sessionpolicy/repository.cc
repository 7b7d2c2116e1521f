/*
 * Keeps the idle timeout as one JSON document in the platform scope. Load and Save both go through
 * Read, which answers the default with version 0 when no document exists and refuses one that does
 * not decode or validate. Save calls it inside its transaction, so that the version found there
 * becomes the condition of the write.
 */
#include "internal/services/server/sessionpolicy/repository.h"

#include <string>

#include "internal/kernel/apperr/apperr.h"
#include "internal/kernel/tenant/tenant.h"
#include "internal/platform/jsonx/mapping.h"
#include "internal/services/server/sessionpolicy/sessionpolicy.h"
#include "internal/store/errors.h"

namespace kalvento::sessionpolicy {

namespace {

// Both members start at 0, which neither the version check nor Validate accepts: {"version":1}
// alone leaves 0 seconds and is refused instead of read as the default.
struct Record {
  std::int64_t version = 0;
  std::int64_t idle_timeout_seconds = 0;

  static const jsonx::Fields<Record>& JsonFields() {
    static const jsonx::Fields<Record> fields{
        jsonx::Field<&Record::version>("version"),
        jsonx::Field<&Record::idle_timeout_seconds>("idleTimeoutSeconds"),
    };
    return fields;
  }
};

struct Stored {
  std::int64_t seconds = kDefaultIdleTimeoutSeconds;
  // 0 when no record exists.
  std::int64_t version = 0;
};

errs::Error Unavailable() { return apperr::New("internal.unavailable"); }

errs::Result<store::Collection> Settings() {
  auto collection = store::ParseCollection(kSettingsCollection);
  if (!collection) return errs::Fail(apperr::Internal(collection.error()));
  return *collection;
}

errs::Result<Stored> Read(const ctx::Context& c, store::Store& st) {
  KV_ASSIGN_OR_RETURN(const store::Collection settings, Settings());
  auto got = st.Documents().Get(c, tenant::Platform(), settings, kRecordID);
  if (!got) {
    // Only a missing record means the default. Answering 900 for other failures too would replace
    // a configured timeout during an outage.
    if (errs::Is(got.error(), store::kErrNotFound)) return Stored{};
    return errs::Fail(apperr::Internal(got.error()));
  }
  // Members this record does not name are ignored.
  jsonx::DecodeOptions options;
  options.match = jsonx::MemberMatch::kExact;
  Record record;
  // Validate's own fault is dropped, since the stored value is at fault here and not a caller's
  // input.
  if (!jsonx::Decode(got->payload, record, options) || record.version != kRecordVersion ||
      !Validate(record.idle_timeout_seconds)) {
    return errs::Fail(Unavailable());
  }
  // The store's version of the document, not record.version: the former moves with each save, the
  // latter stays at kRecordVersion.
  return Stored{.seconds = record.idle_timeout_seconds, .version = got->version};
}

}  // namespace

errs::Result<std::int64_t> Repository::Load(const ctx::Context& c) {
  if (st_ == nullptr) return errs::Fail(Unavailable());
  KV_ASSIGN_OR_RETURN(const Stored stored, Read(c, *st_));
  return stored.seconds;
}

errs::Result<void> Repository::Save(const ctx::Context& c, std::int64_t seconds) {
  KV_TRY(Validate(seconds));
  if (st_ == nullptr) return errs::Fail(Unavailable());
  return st_->InTx(c, [&](store::Store& tx) -> errs::Result<void> {
    // A damaged record ends the save here, so it is never overwritten.
    KV_ASSIGN_OR_RETURN(const Stored stored, Read(c, tx));
    auto payload =
        jsonx::Encode(Record{.version = kRecordVersion, .idle_timeout_seconds = seconds});
    if (!payload) return errs::Fail(apperr::Internal(payload.error()));
    KV_ASSIGN_OR_RETURN(const store::Collection settings, Settings());
    // For a first save the expected version is 0, taken from the default Stored.
    auto put = tx.Documents().Put(c, tenant::Platform(), settings,
                                  store::PutRequest{.id = std::string(kRecordID),
                                                    .payload = std::move(*payload),
                                                    .expected_version = stored.version});
    if (!put) return errs::Fail(apperr::Internal(put.error()));
    return {};
  });
}

}  // namespace kalvento::sessionpolicy
