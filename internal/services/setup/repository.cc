/*
 * Reads and writes the set-up record, with a memo in front of the store. Every reading method goes
 * through Read, which returns the held entry or fetches, decodes and offers one to the memo.
 * Complete creates the record together with the first settings, and SaveDevices replaces the
 * device selection inside it. Both writers make the memo forget before and after the store call.
 * Store conflicts become fault codes of their own, other store failures internal faults.
 */
#include "internal/services/setup/repository.h"

#include "internal/kernel/apperr/apperr.h"
#include "internal/platform/sync/sync.h"
#include "internal/store/errors.h"

namespace kalvento::setup {

namespace {

errs::Result<store::Collection> SettingsCollection() {
  auto collection = store::ParseCollection(kCollection);
  if (!collection) return errs::Fail(apperr::Internal(collection.error()));
  return *collection;
}

// What a read of the record found, decoded once for every request that
// finds it held.
RecordMemo::Entry Decoded(errs::Result<store::Record> got) {
  RecordMemo::Entry entry;
  // A new number for each read, so that anything derived from an earlier entry is not mistaken for
  // this one's.
  entry.serial = sync::NewSerial();
  if (!got) {
    entry.missing = got.error();
    // A missing record is an answer, not a failed read: the entry carries setup.incomplete and can
    // be held like any other.
    entry.stored = errs::Fail(apperr::New("setup.incomplete").Wrap(got.error()));
    entry.config = errs::Fail(entry.stored->error());
    return entry;
  }
  entry.record = *std::move(got);
  auto decoded = DecodeRecord(entry.record->payload);
  if (!decoded) {
    entry.stored = errs::Fail(apperr::Internal(decoded.error()));
    entry.config = errs::Fail(entry.stored->error());
    return entry;
  }
  // Must run before the decoded record is moved into entry.stored below. If the identity cannot be
  // rebuilt, only config holds the fault; stored stays usable, so the device selection can still
  // be read and saved.
  auto config = FromStored(*decoded);
  entry.config = config ? errs::Result<Config>(*std::move(config))
                        : errs::Fail(apperr::Internal(config.error()));
  entry.stored = VersionedRecord{*std::move(decoded), entry.record->version};
  return entry;
}

// Both faults mean that another write came first. The callers choose the code:
// setup.already_completed in Complete, resource.conflict in SaveDevices.
bool IsWriteConflict(const errs::Error& err) {
  return errs::Is(err, store::kErrAlreadyExists) || errs::Is(err, store::kErrVersionConflict);
}

}  // namespace

// Starts with a memo of its own, which is untrusted and therefore holds nothing until Trust(true)
// is called on it.
Repository::Repository(store::Store& store, clock::NowFunc now)
    : Repository(&store, std::move(now), std::make_shared<RecordMemo>()) {}

Repository::Repository(store::Store* store, clock::NowFunc now, std::shared_ptr<RecordMemo> memo)
    : store_(store),
      now_(now ? std::move(now) : clock::NowFunc(clock::Now)),
      memo_(std::move(memo)) {}

// The fresh memo is never the shared one: reads go to the transaction's store, and a record not
// yet committed cannot reach other requests.
Repository Repository::Over(store::Store& tx_store, clock::NowFunc now) {
  // The transaction's store lives as long as its function, which the
  // repository may not outlive.
  return Repository(&tx_store, std::move(now), std::make_shared<RecordMemo>());
}

// Shares the memo, so a write through either repository makes both forget.
Repository Repository::WithClock(clock::NowFunc now) const {
  return Repository(store_, std::move(now), memo_);
}

errs::Result<std::shared_ptr<const RecordMemo::Entry>> Repository::Read(
    const ctx::Context& c) const {
  if (std::shared_ptr<const RecordMemo::Entry> held = memo_->Find()) return held;
  // The mark must be taken before the store is asked. If a write makes the memo forget during the
  // read, the generation moves, say from 4 to 5, and Keep drops the outdated entry.
  const std::uint64_t mark = memo_->Mark();
  KV_ASSIGN_OR_RETURN(const store::Collection collection, SettingsCollection());
  auto got = store_->Documents().Get(c, tenant::Platform(), collection, kRecordID);
  // Failures other than not-found are returned without being held, so the next request asks the
  // store again.
  if (!got && !errs::Is(got.error(), store::kErrNotFound)) {
    return errs::Fail(apperr::Internal(got.error()));
  }
  auto entry = std::make_shared<const RecordMemo::Entry>(Decoded(std::move(got)));
  // Keep may refuse the entry; this caller still gets what it read.
  memo_->Keep(mark, entry);
  return entry;
}

errs::Result<bool> Repository::Required(const ctx::Context& c) const {
  KV_ASSIGN_OR_RETURN(const std::shared_ptr<const RecordMemo::Entry> held, Read(c));
  return !held->record.has_value();
}

errs::Result<VersionedRecord> Repository::Stored(const ctx::Context& c) const {
  KV_ASSIGN_OR_RETURN(const std::shared_ptr<const RecordMemo::Entry> held, Read(c));
  return *held->stored;
}

errs::Result<std::shared_ptr<const Config>> Repository::Current(const ctx::Context& c) const {
  KV_ASSIGN_OR_RETURN(const std::shared_ptr<const RecordMemo::Entry> held, Read(c));
  // A missing or unusable record is reported here, so the pointer returned below is never null.
  if (!*held->config) return errs::Fail(held->config->error());
  // Shares the entry's lifetime, so a refresh meanwhile leaves it whole.
  return std::shared_ptr<const Config>(held, &held->config->value());
}

// Returns a full copy the caller may change; Current hands out the shared one without copying.
errs::Result<Config> Repository::Load(const ctx::Context& c) const {
  KV_ASSIGN_OR_RETURN(const std::shared_ptr<const Config> config, Current(c));
  return *config;
}

errs::Result<bool> Repository::Demo(const ctx::Context& c) const {
  auto config = Current(c);
  if (!config) {
    // Before set-up is complete the answer is a plain false; other faults are passed on.
    if (apperr::HasCode(config.error(), "setup.incomplete")) return false;
    return errs::Fail(config.error());
  }
  return (*config)->demo;
}

// Turns a submitted configuration into the two stored documents. Everything that can fail without
// the store (validation, identity, both encodings) comes before the transaction.
errs::Result<void> Repository::Complete(const ctx::Context& c, Config config) const {
  KV_TRY(config.Validate());
  config.database = config.EffectiveDatabase();
  config.devices = config.devices.Normalised();
  // A demo submission keeps just its language and managed storage; the rest, identity included, is
  // replaced by the demonstration configuration.
  if (config.demo) {
    Config demo = DemoConfig();
    demo.language = config.language;
    if (const auto& managed = config.ManagedStorage()) demo = demo.WithManagedStorage(*managed);
    config = std::move(demo);
  }
  if (auto checked = CheckIdentity(config.identity); !checked) {
    return errs::Fail(apperr::New("setup.incomplete").Wrap(checked.error()));
  }
  KV_ASSIGN_OR_RETURN(const std::string settings,
                      InitialSettingsPayload(config.identity.name, config.pharmacy,
                                             config.discovered, config.partner, config.demo));
  config.completed_at = std::chrono::floor<std::chrono::seconds>(now_());
  auto record = EncodeRecord(ToStored(config));
  if (!record) return errs::Fail(apperr::Internal(record.error()));
  KV_ASSIGN_OR_RETURN(const store::Collection collection, SettingsCollection());

  // Whatever the outcome, the record may have changed.
  memo_->Forget();
  // One transaction for both documents, so neither exists without the other. The settings go under
  // the pharmacy's tenant, the record under the platform's. Both are create-only, so a second
  // completion fails and is reported as setup.already_completed.
  auto written = store_->InTx(c, [&](store::Store& tx) -> errs::Result<void> {
    KV_TRY(tx.Documents().Put(c, config.identity.tenant, collection,
                              store::PutRequest{.id = std::string(kSettingsID),
                                                .payload = settings,
                                                .expected_version = store::kCreateOnly}));
    KV_TRY(tx.Documents().Put(c, tenant::Platform(), collection,
                              store::PutRequest{.id = std::string(kRecordID),
                                                .payload = *record,
                                                .expected_version = store::kCreateOnly}));
    return {};
  });
  // Needed a second time: a read that took its mark after the first Forget may have seen the state
  // before the commit and kept it.
  memo_->Forget();
  if (!written) {
    if (IsWriteConflict(written.error())) {
      return errs::Fail(apperr::New("setup.already_completed").Wrap(written.error()));
    }
    return errs::Fail(apperr::Internal(written.error()));
  }
  return {};
}

errs::Result<Devices> Repository::Devices(const ctx::Context& c) const {
  KV_ASSIGN_OR_RETURN(const VersionedRecord record, Stored(c));
  return record.config.devices;
}

// Replaces the devices in the stored record and returns them as saved. Normalising comes first, so
// validation judges the form that is stored. Without a record the caller gets setup.incomplete.
errs::Result<Devices> Repository::SaveDevices(const ctx::Context& c,
                                              const setup::Devices& devices) const {
  const setup::Devices normalised = devices.Normalised();
  KV_TRY(normalised.Validate());
  KV_ASSIGN_OR_RETURN(VersionedRecord record, Stored(c));
  record.config.devices = normalised;
  auto payload = EncodeRecord(record.config);
  if (!payload) return errs::Fail(apperr::Internal(payload.error()));
  KV_ASSIGN_OR_RETURN(const store::Collection collection, SettingsCollection());
  memo_->Forget();
  // The write names the version that was read. If this request read version 7 and another write
  // has since replaced it, the store refuses and the caller gets resource.conflict instead of
  // overwriting that change.
  auto put = store_->Documents().Put(
      c, tenant::Platform(), collection,
      store::PutRequest{
          .id = std::string(kRecordID), .payload = *payload, .expected_version = record.version});
  memo_->Forget();
  if (!put) {
    if (IsWriteConflict(put.error())) {
      return errs::Fail(apperr::New("resource.conflict").Wrap(put.error()));
    }
    return errs::Fail(apperr::Internal(put.error()));
  }
  return normalised;
}

}  // namespace kalvento::setup
