/*
 * Keeps labels, recovery records and the operator list as JSON documents per tenant, in three
 * separate collections. Calls check the tenant, and the order where there is one, before touching
 * the store; payloads go through the codec, and store failures are wrapped as domain errors with
 * their cause. Labels and Recovery share the Put, Remove and ListLabels helpers and differ in
 * collection, receipt flag and expected version. Recovery.Claim and OperatorLogStore.Save rely on
 * the store's version check to settle races between writers.
 */
#include "internal/repository/shipping/stores.h"

#include <functional>
#include <string>
#include <utility>

#include "internal/domain/shipping/error.h"
#include "internal/repository/shipping/codec.h"
#include "internal/store/collections.h"
#include "internal/store/errors.h"
#include "internal/store/records.h"

namespace kalvento::repository::shipping {
namespace {

using domain::shipping::FoundLabel;
using domain::shipping::Label;
using domain::shipping::OperatorList;
using domain::shipping::OperatorRow;
using domain::shipping::Raise;

constexpr int kPageSize = 200;
// One fixed id means one operator document per tenant, so each Save replaces the whole list.
constexpr std::string_view kOperatorsID = "operators";

const store::Collection& LabelsCollection() {
  // Parsed once, on first use; value() requires the name to be a valid collection name.
  static const store::Collection c = store::ParseCollection("shipping-labels").value();
  return c;
}
const store::Collection& RecoveryCollection() {
  static const store::Collection c = store::ParseCollection("shipping-label-recovery").value();
  return c;
}
const store::Collection& OperatorsCollection() {
  static const store::Collection c = store::ParseCollection("shipping-operator-log").value();
  return c;
}

errs::Result<void> CheckTenant(const tenant::ID& tenant) {
  if (auto valid = tenant.Validate(); !valid) {
    return errs::Fail(Raise("internal.error", {}, valid.error()));
  }
  return {};
}

// The tenant check, then the refusal of an empty order.
errs::Result<void> CheckOrder(const tenant::ID& tenant, std::string_view order) {
  KV_TRY(CheckTenant(tenant));
  if (order.empty()) return errs::Fail(Raise("validation.malformed"));
  return {};
}

// The cause must stay reachable through the raised error, since Recovery::Claim tests the wrapped
// result of Put for store errors. An empty order is passed where a failure belongs to no single
// order.
errs::Error Failed(std::string_view order, const errs::Error& cause) {
  return Raise("internal.error", std::string(order), cause);
}

// Does no checking itself: callers run CheckOrder first, because label.order becomes the document
// id. expected_version decides between overwriting (kAnyVersion) and writing only when no document
// exists (kCreateOnly).
errs::Result<void> Put(const ctx::Context& ctx, store::Documents& docs, const tenant::ID& tenant,
                       const store::Collection& collection, const Label& label,
                       std::int64_t expected_version) {
  auto written = docs.Put(ctx, tenant, collection,
                          store::PutRequest{.id = label.order,
                                            .payload = EncodeLabel(label),
                                            .indexes = {},
                                            .expected_version = expected_version});
  if (!written) return errs::Fail(Failed(label.order, written.error()));
  return {};
}

errs::Result<void> Remove(const ctx::Context& ctx, store::Documents& docs, const tenant::ID& tenant,
                          const store::Collection& collection, std::string_view order) {
  KV_TRY(CheckOrder(tenant, order));
  auto deleted = docs.Delete(ctx, tenant, collection, order);
  // A document that is already gone counts as deleted, so the call can be repeated without an
  // error.
  if (!deleted && !errs::Is(deleted.error(), store::kErrNotFound)) {
    return errs::Fail(Failed(order, deleted.error()));
  }
  return {};
}

// Every label of the collection in the store's order, read in pages.
errs::Result<std::vector<Label>> ListLabels(const ctx::Context& ctx, store::Documents& docs,
                                            const tenant::ID& tenant,
                                            const store::Collection& collection) {
  KV_TRY(CheckTenant(tenant));
  std::vector<Label> labels;
  store::ListQuery query{.limit = kPageSize};
  while (true) {
    auto page = docs.List(ctx, tenant, collection, query);
    if (!page) return errs::Fail(Failed({}, page.error()));
    for (const store::Record& record : page->records) {
      auto label = DecodeLabel(record.id, record.payload);
      // One unreadable record fails the whole listing, with its id in the error, rather than
      // silently dropping a label.
      if (!label) return errs::Fail(Failed(record.id, label.error()));
      labels.push_back(std::move(*label));
    }
    // An empty page ends the loop even if it carries a cursor, so the loop cannot spin on pages
    // without records. With 450 labels in full pages the reads bring 200, 200 and 50.
    if (page->records.empty() || page->next_cursor.empty()) return labels;
    query.after = page->next_cursor;
  }
}

}  // namespace

// Keeps only a pointer, so docs must outlive the handle and whatever is built on it.
DocumentsHandle::DocumentsHandle(store::Documents& docs) : docs_(&docs) {}

errs::Result<void> Labels::Delete(const ctx::Context& ctx, const tenant::ID& tenant,
                                  std::string_view order) {
  return Remove(ctx, docs_.docs(), tenant, LabelsCollection(), order);
}

errs::Result<FoundLabel> Labels::Label(const ctx::Context& ctx, const tenant::ID& tenant,
                                       std::string_view order) {
  KV_TRY(CheckOrder(tenant, order));
  auto record = docs_.docs().Get(ctx, tenant, LabelsCollection(), order);
  if (!record) {
    // A missing label is a normal answer, told apart by found; an error means the read or the
    // decoding failed.
    if (errs::Is(record.error(), store::kErrNotFound)) return FoundLabel{};
    return errs::Fail(Failed(order, record.error()));
  }
  auto label = DecodeLabel(order, record->payload);
  if (!label) return errs::Fail(Failed(order, label.error()));
  return FoundLabel{.label = std::move(*label), .found = true};
}

errs::Result<std::vector<Label>> Labels::List(const ctx::Context& ctx, const tenant::ID& tenant) {
  return ListLabels(ctx, docs_.docs(), tenant, LabelsCollection());
}

errs::Result<void> Labels::Store(const ctx::Context& ctx, const tenant::ID& tenant,
                                 const domain::shipping::Label& label) {
  KV_TRY(CheckOrder(tenant, label.order));
  // The type is spelled out in full because inside this class the plain name Label means the
  // method. The copy leaves the caller's label untouched.
  domain::shipping::Label stored = label;
  // Records in this collection are not receipts, so a label taken from Recovery::Pending loses the
  // mark when it is stored here.
  stored.receipt = false;
  return Put(ctx, docs_.docs(), tenant, LabelsCollection(), stored, store::kAnyVersion);
}

// Create-only writing makes this an atomic test and set for one order. If two callers claim "A-1",
// the first write succeeds and returns true, and the second finds the document and returns false.
// A receipt kept by Retain blocks a claim in the same way, until Release removes it.
errs::Result<bool> Recovery::Claim(const ctx::Context& ctx, const tenant::ID& tenant,
                                   std::string_view order, clock::Instant at) {
  KV_TRY(CheckOrder(tenant, order));
  // Only the order and the time are set; the empty remainder is what makes it a bare claim.
  const Label claim{.order = std::string(order), .created_at = at};
  auto written = Put(ctx, docs_.docs(), tenant, RecoveryCollection(), claim, store::kCreateOnly);
  if (written) return true;
  // Either error means that a record is already held under this order, which is an answer and not
  // a failure.
  if (errs::Is(written.error(), store::kErrAlreadyExists) ||
      errs::Is(written.error(), store::kErrVersionConflict)) {
    return false;
  }
  // Put has already wrapped this error, so it is passed on as it is.
  return errs::Fail(written.error());
}

// Returns bare claims and receipts together; the receipt flag tells them apart.
errs::Result<std::vector<Label>> Recovery::Pending(const ctx::Context& ctx,
                                                   const tenant::ID& tenant) {
  return ListLabels(ctx, docs_.docs(), tenant, RecoveryCollection());
}

// Removes whatever is held for the order, claim or receipt alike, after which Claim can succeed
// again.
errs::Result<void> Recovery::Release(const ctx::Context& ctx, const tenant::ID& tenant,
                                     std::string_view order) {
  return Remove(ctx, docs_.docs(), tenant, RecoveryCollection(), order);
}

errs::Result<void> Recovery::Retain(const ctx::Context& ctx, const tenant::ID& tenant,
                                    const Label& label) {
  KV_TRY(CheckOrder(tenant, label.order));
  Label receipt = label;
  receipt.receipt = true;
  // Any version is accepted, so the receipt replaces the order's claim in place and the order
  // stays blocked for Claim throughout.
  return Put(ctx, docs_.docs(), tenant, RecoveryCollection(), receipt, store::kAnyVersion);
}

OperatorLogStore::OperatorLogStore(store::Store& st) : st_(st) {}

errs::Result<OperatorList> OperatorLogStore::Operators(const ctx::Context& ctx,
                                                       const tenant::ID& tenant) {
  KV_TRY(CheckTenant(tenant));
  auto record = st_.Documents().Get(ctx, tenant, OperatorsCollection(), kOperatorsID);
  if (!record) {
    // Before the first Save there is no document, which reads as an empty list with the default
    // version.
    if (errs::Is(record.error(), store::kErrNotFound)) return OperatorList{};
    return errs::Fail(Failed({}, record.error()));
  }
  auto rows = DecodeOperators(record->payload);
  if (!rows) return errs::Fail(Failed({}, rows.error()));
  // The version belongs with the rows: handing it back to Save lets the store detect a write made
  // in between.
  return OperatorList{.rows = std::move(*rows), .version = record->version};
}

errs::Result<void> OperatorLogStore::Save(const ctx::Context& ctx, const tenant::ID& tenant,
                                          const std::vector<OperatorRow>& rows,
                                          std::int64_t expected_version) {
  KV_TRY(CheckTenant(tenant));
  auto written = st_.Documents().Put(ctx, tenant, OperatorsCollection(),
                                     store::PutRequest{.id = std::string(kOperatorsID),
                                                       .payload = EncodeOperators(rows),
                                                       .indexes = {},
                                                       .expected_version = expected_version});
  if (written) return {};
  const errs::Error& err = written.error();
  // These errors mean the list is no longer as the caller read it. Say it was read at version 4
  // and another writer saved since: the store reports a conflict. If the document was deleted
  // instead, it reports not found, which counts as a change only for a positive expected version,
  // as only then was a document known to exist.
  if (errs::Is(err, store::kErrVersionConflict) || errs::Is(err, store::kErrAlreadyExists) ||
      (expected_version > 0 && errs::Is(err, store::kErrNotFound))) {
    return errs::Fail(
        Failed({}, errs::Errorf("%w: %w", domain::shipping::kErrOperatorsChanged, err)));
  }
  return errs::Fail(Failed({}, err));
}

// The result points into the store's documents without owning them, so st must outlive it.
std::shared_ptr<Labels> NewLabels(store::Store& st) {
  return std::make_shared<Labels>(DocumentsHandle(st.Documents()));
}
std::shared_ptr<Recovery> NewRecovery(store::Store& st) {
  return std::make_shared<Recovery>(DocumentsHandle(st.Documents()));
}
std::unique_ptr<OperatorLogStore> NewOperators(store::Store& st) {
  return std::make_unique<OperatorLogStore>(st);
}
// Works on the given documents directly, without a Store; docs must outlive the result.
std::unique_ptr<Labels> NewLabelsOver(store::Documents& docs) {
  return std::make_unique<Labels>(DocumentsHandle(docs));
}
std::unique_ptr<Recovery> NewRecoveryOver(store::Documents& docs) {
  return std::make_unique<Recovery>(DocumentsHandle(docs));
}

}  // namespace kalvento::repository::shipping
