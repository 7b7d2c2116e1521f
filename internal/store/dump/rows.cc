// The rows that "doc", "idx" and "jrn" lines carry, checked before they
// reach a store.

#include "internal/store/dump/dump.h"
#include "internal/store/dump/lines.h"

namespace kalvento::store::dump::internal {

namespace {

errs::Result<Collection> CollectionOf(const std::string& name) {
  auto collection = ParseCollection(name);
  if (!collection) return errs::Fail(errs::Errorf("%w: %w", kErrMismatch, collection.error()));
  return *collection;
}

}  // namespace

errs::Result<RawDocument> AnyLine::Document() const {
  KV_ASSIGN_OR_RETURN(Collection c, CollectionOf(collection));
  if (id.empty()) {
    return errs::Fail(
        errs::Errorf("%w: a document in %s without an identifier", kErrMismatch, collection));
  }
  if (version < 1) {
    return errs::Fail(
        errs::Errorf("%w: %s/%s carries version %d", kErrMismatch, collection, id, version));
  }
  KV_ASSIGN_OR_RETURN(const clock::Instant created, ParseTime("createdAt", created_at));
  KV_ASSIGN_OR_RETURN(const clock::Instant updated, ParseTime("updatedAt", updated_at));
  return RawDocument{
      .collection = std::move(c),
      .id = id,
      .payload = payload,
      .version = version,
      .created_at = created,
      .updated_at = updated,
  };
}

errs::Result<RawIndexEntry> AnyLine::IndexEntry() const {
  KV_ASSIGN_OR_RETURN(Collection c, CollectionOf(collection));
  if (id.empty()) {
    return errs::Fail(
        errs::Errorf("%w: an index entry in %s without a record", kErrMismatch, collection));
  }
  if (field.empty()) {
    return errs::Fail(
        errs::Errorf("%w: an index entry for %s/%s without a field", kErrMismatch, collection, id));
  }
  if (token.empty()) {
    return errs::Fail(
        errs::Errorf("%w: an index entry for %s/%s without a token", kErrMismatch, collection, id));
  }
  return RawIndexEntry{.collection = std::move(c), .id = id, .field = field, .token = token};
}

errs::Result<RawJournalRow> AnyLine::JournalRow() const {
  if (seq < 1) {
    return errs::Fail(errs::Errorf("%w: a protocol entry numbered %d", kErrMismatch, seq));
  }
  if (ref_token.empty()) {
    return errs::Fail(
        errs::Errorf("%w: protocol entry %d without a reference token", kErrMismatch, seq));
  }
  if (payload.empty()) {
    return errs::Fail(errs::Errorf("%w: protocol entry %d without a payload", kErrMismatch, seq));
  }
  KV_ASSIGN_OR_RETURN(const clock::Instant created, ParseTime("createdAt", created_at));
  return RawJournalRow{
      .seq = seq,
      .ref_token = ref_token,
      .payload = payload,
      .prev_hash = prev_hash,
      .hash = hash,
      .created_at = created,
  };
}

}  // namespace kalvento::store::dump::internal
