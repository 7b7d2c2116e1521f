/*
 * Reads and writes a tenant's one settings document, and adapts both to the store interface the
 * settings service expects. A lookup first tries what was kept in the read cache, then the store,
 * and keeps either the checked document or the fact that there is none. A write carries the
 * version its document was read at, so the store refuses it once another write has landed. Store
 * faults become application codes on the way out: a missing record and a lost race get codes of
 * their own, other faults end as internal.error.
 */
#include "internal/repository/settings/repository.h"

#include <map>

#include "internal/kernel/apperr/apperr.h"
#include "internal/platform/jsonx/mapping.h"
#include "internal/repository/readcache/cache.h"
#include "internal/repository/settings/internal.h"
#include "internal/store/errors.h"
#include "internal/store/tenant_check.h"

namespace kalvento::repository::settings {
namespace {

// The name the checked document is kept under beside the cache's copies,
// and the name that keeps that there is none.
constexpr std::string_view kDocumentMade = "document";
constexpr std::string_view kNoDocumentMade = "no-document";

}  // namespace

// Parsed once, on the first call, and shared after that; C++ makes the initialisation of a
// function-local static thread-safe.
const store::Collection& SettingsCollection() {
  static const store::Collection collection = store::ParseCollection("settings").value();
  return collection;
}

Repository::Repository(store::Store& store, readcache::Cache* copies)
    : store_(store), memo_(copies) {}

// Answers in three ways: the record, nullopt when the store has none, or internal.error. The
// tenant is checked before the store is touched, so a missing scope is a fault and not an absent
// document.
errs::Result<std::optional<Repository::Stored>> Repository::Read(const ctx::Context& ctx,
                                                                 const tenant::ID& tenant) {
  if (auto scoped = store::RequireTenant(tenant); !scoped) {
    return errs::Fail(apperr::Internal(scoped.error()));
  }
  auto record = store_.Documents().Get(ctx, tenant, SettingsCollection(), kSettingsID);
  if (!record) {
    if (errs::Is(record.error(), store::kErrNotFound)) return std::optional<Stored>();
    return errs::Fail(apperr::Internal(record.error()));
  }
  return std::optional<Stored>(Stored{std::move(record->payload), record->version});
}

// Takes the payload straight from Read, so the bytes are neither checked here nor looked up among
// the kept documents.
errs::Result<std::optional<std::string>> Repository::Body(const ctx::Context& ctx,
                                                          const tenant::ID& tenant) {
  KV_ASSIGN_OR_RETURN(std::optional<Stored> stored, Read(ctx, tenant));
  if (!stored) return std::optional<std::string>();
  return std::optional<std::string>(std::move(stored->payload));
}

errs::Result<Document> Repository::Load(const ctx::Context& ctx, const tenant::ID& tenant) {
  KV_ASSIGN_OR_RETURN(std::optional<Document> found, Find(ctx, tenant));
  if (!found) return errs::Fail(apperr::New("resource.not_found"));
  return *std::move(found);
}

errs::Result<std::optional<Document>> Repository::Find(const ctx::Context& ctx,
                                                       const tenant::ID& tenant) {
  // Checking that the stored bytes are one object parses all of them: the
  // checked document is kept with the cache's copy of the record.
  readcache::Cache::Ticket ticket;
  // Without a tenant scope, or with an ended context, the kept answers are skipped and the call
  // goes on to Read, so that a kept document does not hide the fault.
  if (memo_ != nullptr && store::RequireTenant(tenant) && !ctx.Err()) {
    if (auto kept = memo_->FindMade<Document>(tenant, SettingsCollection().String(), kDocumentMade,
                                              ticket)) {
      return std::optional<Document>(*kept);
    }
    // A pharmacy that never saved its settings reads their defaults on
    // every screen: that there is no document is kept as well, so such a
    // read neither asks the store's copies nor makes their not-found error.
    if (memo_->FindMade<bool>(tenant, SettingsCollection().String(), kNoDocumentMade, ticket)) {
      return std::optional<Document>();
    }
  }
  KV_ASSIGN_OR_RETURN(std::optional<Stored> stored, Read(ctx, tenant));
  if (!stored) {
    if (memo_ != nullptr) {
      memo_->KeepMade(tenant, SettingsCollection().String(), kNoDocumentMade,
                      std::make_shared<const bool>(true), ticket);
    }
    return std::optional<Document>();
  }
  // The version read goes into the document; a later Save of it is checked against this number.
  auto document = NewDocumentAt(stored->payload, stored->version);
  if (!document) return errs::Fail(apperr::Internal(document.error()));
  if (memo_ != nullptr) {
    memo_->KeepMade(tenant, SettingsCollection().String(), kDocumentMade,
                    std::make_shared<const Document>(*document), ticket);
  }
  return std::optional<Document>(*std::move(document));
}

bool Repository::DocumentHeld(const tenant::ID& tenant) const {
  return memo_ != nullptr && memo_->HoldsMade(tenant, SettingsCollection().String(), kDocumentMade);
}

errs::Result<Document> Repository::Save(const ctx::Context& ctx, const tenant::ID& tenant,
                                        const Document& document) {
  if (auto scoped = store::RequireTenant(tenant); !scoped) {
    return errs::Fail(apperr::Internal(scoped.error()));
  }
  // A Document is checked when it is made.
  auto put = store_.Documents().Put(ctx, tenant, SettingsCollection(),
                                    store::PutRequest{.id = std::string(kSettingsID),
                                                      .payload = *document.Bytes(),
                                                      .indexes = {},
                                                      .expected_version = document.Version()});
  // Already exists answers a create (version 0) that came second, a version conflict an update
  // whose record has moved on, such as a save at version 1 over a record at 2. To the caller both
  // are the same lost race.
  if (!put) {
    const errs::Error& err = put.error();
    if (errs::Is(err, store::kErrAlreadyExists) || errs::Is(err, store::kErrVersionConflict)) {
      return errs::Fail(apperr::New("resource.conflict").Wrap(err));
    }
    if (errs::Is(err, store::kErrNotFound)) {
      return errs::Fail(apperr::New("resource.not_found").Wrap(err));
    }
    return errs::Fail(apperr::Internal(err));
  }
  // The result carries the version just written, so a caller can edit and save it again without
  // loading.
  return document.At(put->version);
}

errs::Result<void> Repository::SetAnalyticsAdminHash(const ctx::Context& ctx,
                                                     const tenant::ID& tenant,
                                                     std::string_view hash) {
  auto loaded = Load(ctx, tenant);
  // A tenant without a document starts from an empty object at version 0, which makes the Save
  // below a create. Other load faults still end the call.
  if (!loaded && apperr::HasCode(loaded.error(), "resource.not_found")) loaded = NewDocument("{}");
  if (!loaded) return errs::Fail(loaded.error());
  // The members stay raw JSON text, so values this code knows nothing about are carried over
  // without being interpreted.
  std::map<std::string, jsonx::Raw> members;
  if (auto decoded = jsonx::Decode(loaded->JSON(), members); !decoded) {
    return errs::Fail(apperr::Internal(decoded.error()));
  }
  // The hash must be a JSON string, quotes and escapes included, before it is placed as raw text.
  auto encoded_hash = jsonx::Encode(std::string(hash));
  if (!encoded_hash) return errs::Fail(apperr::Internal(encoded_hash.error()));
  members["auswertungAdminHash"].text = *encoded_hash;
  auto encoded = jsonx::Encode(members);
  if (!encoded) return errs::Fail(apperr::Internal(encoded.error()));
  // With checks the new text and keeps the loaded version, so a write that landed since the load
  // turns this Save into a conflict instead of being overwritten.
  KV_ASSIGN_OR_RETURN(Document next, loaded->With(*encoded));
  KV_TRY(Save(ctx, tenant, next));
  return {};
}

errs::Result<domain::settings::StoredDocument> ServiceStore::Load(const ctx::Context& ctx,
                                                                  const tenant::ID& tenant) {
  KV_ASSIGN_OR_RETURN(std::optional<Document> found, repository_->Find(ctx, tenant));
  // A null raw sets "no document" apart from a stored empty object.
  if (!found) return domain::settings::StoredDocument{};
  return domain::settings::StoredDocument{found->Bytes(), found->Version()};
}

// The text is checked before the store is asked, so a malformed one writes nothing. The new
// version is not handed back; a further save needs a fresh load to learn it.
errs::Result<void> ServiceStore::Save(const ctx::Context& ctx, const tenant::ID& tenant,
                                      std::string_view raw, std::int64_t version) {
  KV_ASSIGN_OR_RETURN(Document document, NewDocumentAt(raw, version));
  KV_TRY(repository_->Save(ctx, tenant, document));
  return {};
}

}  // namespace kalvento::repository::settings
