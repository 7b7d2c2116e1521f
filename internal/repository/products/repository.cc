#include "internal/repository/products/repository.h"

#include <algorithm>
#include <functional>
#include <limits>
#include <string>
#include <utility>

#include "internal/domain/products/error.h"
#include "internal/repository/products/codec.h"
#include "internal/store/errors.h"

namespace kalvento::repository::products {
namespace {

namespace pd = domain::products;

const store::Collection& Collection() {
  static const store::Collection collection = store::ParseCollection("product-types").value();
  return collection;
}

errs::Error Internal(std::string key, errs::Error cause) {
  return pd::NewError(pd::Fault{
      .code = std::string(pd::kCodeInternal), .key = std::move(key), .cause = std::move(cause)});
}

// A product-type fault passes unchanged; anything else is internal.error.
errs::Error Mapped(const errs::Error& err, const pd::Key& key) {
  if (pd::AsError(err)) return err;
  return Internal(key.String(), err);
}

// What every allocation of a tenant's document sequences queues under,
// whatever its key. Allocations of distinct keys touch distinct records,
// but their serializable transactions read and insert in the same index
// pages of the collection, and the database refuses one of two such
// transactions that overlap although nothing it read has changed; queued
// one after another, none overlaps another.
constexpr std::string_view kAllocations = "sequences";

errs::Result<void> TenantValid(const tenant::ID& tenant) {
  if (auto valid = tenant.Validate(); !valid) {
    return errs::Fail(pd::NewError(
        pd::Fault{.code = std::string(pd::kCodeTenantUnknown), .cause = valid.error()}));
  }
  return {};
}

errs::Result<void> KeyGiven(const pd::Key& key) {
  if (key.IsZero()) {
    return errs::Fail(pd::NewError(pd::Fault{.code = std::string(pd::kCodeKeyInvalid)}));
  }
  return {};
}

// Every record of the collection, oldest first, 200 a page. A store that
// hands back the cursor it was asked with would make the listing loop, so it
// ends the listing with a failure.
errs::Result<void> EachRecord(
    const ctx::Context& c, store::Documents& docs, const tenant::ID& tenant,
    const std::function<errs::Result<void>(const store::Record&)>& visit) {
  store::ListQuery query{.limit = 200, .after = {}, .descending = false};
  while (true) {
    KV_ASSIGN_OR_RETURN(const store::Page page, docs.List(c, tenant, Collection(), query));
    for (const store::Record& record : page.records) KV_TRY(visit(record));
    if (page.next_cursor.empty()) return {};
    if (page.next_cursor == query.after) {
      return errs::Fail(errs::Errorf("%s listing repeated its cursor", Collection().String()));
    }
    query.after = page.next_cursor;
  }
}

// A record that cannot be decoded names its id.
errs::Result<pd::ProductType> DecodeRecord(const store::Record& record) {
  auto pt = DecodeProductType(record.payload);
  if (!pt) return errs::Fail(Internal(record.id, pt.error()));
  return std::move(*pt);
}

// The stored record of the key and its version; nothing when there is none.
struct Stored {
  pd::ProductType pt;
  std::int64_t version = 0;
};
errs::Result<std::optional<Stored>> ReadCurrent(const ctx::Context& c, store::Documents& docs,
                                                const tenant::ID& tenant, const pd::Key& key) {
  auto record = docs.Get(c, tenant, Collection(), TypeID(key));
  if (!record) {
    if (errs::Is(record.error(), store::kErrNotFound)) return std::nullopt;
    return errs::Fail(record.error());
  }
  KV_ASSIGN_OR_RETURN(pd::ProductType pt, DecodeProductType(record->payload));
  return Stored{std::move(pt), record->version};
}

// The expected version of a save: 0 to create; the stored version to replace
// an open product type, or a released one that was archived, of no higher
// sequence; a refusal otherwise.
errs::Result<std::int64_t> RefuseOverwritingWhatIsThere(const ctx::Context& c,
                                                        store::Documents& docs,
                                                        const tenant::ID& tenant,
                                                        const pd::ProductType& pt) {
  KV_ASSIGN_OR_RETURN(const std::optional<Stored> stored, ReadCurrent(c, docs, tenant, pt.key));
  if (!stored) return store::kCreateOnly;
  const pd::ProductType& there = stored->pt;
  if (there.Released()) {
    auto archived = docs.Get(c, tenant, Collection(), SupersededID(there.sequence, there.key));
    if (!archived) {
      if (!errs::Is(archived.error(), store::kErrNotFound)) return errs::Fail(archived.error());
      return errs::Fail(pd::NewError(pd::Fault{.code = std::string(pd::kCodeReleasedSinceRead),
                                               .key = pt.key.String(),
                                               .existing_doc_nr = there.doc_nr_manufacture}));
    }
  }
  if (there.sequence > pt.sequence) {
    return errs::Fail(pd::NewError(
        pd::Fault{.code = std::string(pd::kCodeChangedSinceRead), .key = pt.key.String()}));
  }
  return stored->version;
}

// The key's sequence counter as stored (0 with a create-only version when
// there is none).
struct Counter {
  std::int64_t last = 0;
  std::int64_t version = store::kCreateOnly;
};
errs::Result<Counter> ReadCounter(const ctx::Context& c, store::Documents& docs,
                                  const tenant::ID& tenant, const pd::Key& key) {
  auto stored = docs.Get(c, tenant, Collection(), SequenceID(key));
  if (!stored) {
    if (errs::Is(stored.error(), store::kErrNotFound)) return Counter{};
    return errs::Fail(stored.error());
  }
  KV_ASSIGN_OR_RETURN(const std::int64_t last, DecodeSequence(stored->payload));
  if (last <= 0) {
    return errs::Fail(pd::NewError(pd::Fault{
        .code = std::string(pd::kCodeSequenceInvalid), .key = key.String(), .field = "sequence"}));
  }
  return Counter{last, stored->version};
}

// Above the counter and the current product type's own sequence.
errs::Result<std::int64_t> NextAfter(const Counter& counter, const std::optional<Stored>& current,
                                     const pd::Key& key) {
  const std::int64_t printed = current ? current->pt.sequence : 0;
  const std::int64_t highest = std::max(counter.last, printed);
  if (highest == std::numeric_limits<std::int64_t>::max()) {
    return errs::Fail(errs::Errorf("the document sequences of %q are exhausted", key.String()));
  }
  return highest + 1;
}

errs::Result<void> WriteCounter(const ctx::Context& c, store::Documents& docs,
                                const tenant::ID& tenant, const pd::Key& key,
                                const Counter& counter, std::int64_t next) {
  KV_ASSIGN_OR_RETURN(std::string body, EncodeSequence(key, next));
  KV_TRY(docs.Put(
      c, tenant, Collection(),
      store::PutRequest{
          .id = SequenceID(key), .payload = std::move(body), .expected_version = counter.version}));
  return {};
}

errs::Result<void> PutArchived(const ctx::Context& c, store::Documents& docs,
                               const tenant::ID& tenant, const pd::ProductType& pt) {
  auto body = EncodeProductType(pt);
  if (!body) return errs::Fail(Mapped(body.error(), pt.key));
  auto put = docs.Put(c, tenant, Collection(),
                      store::PutRequest{.id = SupersededID(pt.sequence, pt.key),
                                        .payload = std::move(*body),
                                        .expected_version = store::kAnyVersion});
  if (!put) return errs::Fail(Mapped(put.error(), pt.key));
  return {};
}

// Writes the product type as the key's current one, refusing what may not
// be overwritten; inside the caller's transaction.
errs::Result<void> PutCurrent(const ctx::Context& c, store::Documents& docs,
                              const tenant::ID& tenant, const pd::ProductType& pt) {
  auto body = EncodeProductType(pt);
  if (!body) return errs::Fail(Mapped(body.error(), pt.key));
  auto expected = RefuseOverwritingWhatIsThere(c, docs, tenant, pt);
  if (!expected) return errs::Fail(Mapped(expected.error(), pt.key));
  auto put = docs.Put(
      c, tenant, Collection(),
      store::PutRequest{
          .id = TypeID(pt.key), .payload = std::move(*body), .expected_version = *expected});
  if (!put) return errs::Fail(Mapped(put.error(), pt.key));
  return {};
}

}  // namespace

ProductTypeRepository::ProductTypeRepository(store::Store& st) : st_(st) {}

std::unique_ptr<ProductTypeRepository> NewProductTypeRepository(store::Store& st) {
  return std::make_unique<ProductTypeRepository>(st);
}

errs::Result<void> ProductTypeRepository::Archive(const ctx::Context& c, const tenant::ID& tenant,
                                                  const pd::ProductType& pt) {
  KV_TRY(TenantValid(tenant));
  KV_TRY(KeyGiven(pt.key));
  return PutArchived(c, st_.Documents(), tenant, pt);
}

errs::Result<pd::ProductType> ProductTypeRepository::Create(const ctx::Context& c,
                                                            const tenant::ID& tenant,
                                                            const pd::Key& key,
                                                            const pd::CreationFunc& make) {
  KV_TRY(TenantValid(tenant));
  KV_TRY(KeyGiven(key));
  pd::ProductType created;
  // Queued behind the tenant's other allocations of a sequence: creations
  // of one key queue instead of each taking a number and then losing its
  // save to a later one, and creations of distinct keys do not conflict in
  // the database. The counter moves only with the product type that
  // carries its number, so a refused creation leaves no gap.
  auto done = store::InSerialTx(
      c, st_, tenant, Collection(), kAllocations, [&](store::Store& tx) -> errs::Result<void> {
        store::Documents& docs = tx.Documents();
        KV_ASSIGN_OR_RETURN(const Counter counter, ReadCounter(c, docs, tenant, key));
        KV_ASSIGN_OR_RETURN(const std::optional<Stored> current, ReadCurrent(c, docs, tenant, key));
        KV_ASSIGN_OR_RETURN(const std::int64_t next, NextAfter(counter, current, key));
        KV_ASSIGN_OR_RETURN(
            pd::Creation creation,
            make(current ? std::optional<pd::ProductType>(current->pt) : std::nullopt, next));
        if (creation.created.key != key || creation.created.sequence != next) {
          return errs::Fail(
              Internal(key.String(), errs::New("a creation must carry its key and sequence")));
        }
        if (creation.archive_current && current) KV_TRY(PutArchived(c, docs, tenant, current->pt));
        KV_TRY(PutCurrent(c, docs, tenant, creation.created));
        KV_TRY(WriteCounter(c, docs, tenant, key, counter, next));
        created = std::move(creation.created);
        return {};
      });
  if (!done) return errs::Fail(Mapped(done.error(), key));
  return created;
}

errs::Result<void> ProductTypeRepository::Delete(
    const ctx::Context& c, const tenant::ID& tenant, const pd::Key& key,
    const std::function<errs::Result<void>(const pd::ProductType&)>& removable) {
  KV_TRY(TenantValid(tenant));
  KV_TRY(KeyGiven(key));
  // Read and deleted in one serializable transaction, so a release stored
  // after the read refuses the delete instead of being deleted with it.
  return st_.InTx(c, [&](store::Store& tx) -> errs::Result<void> {
    store::Documents& docs = tx.Documents();
    auto stored = ReadCurrent(c, docs, tenant, key);
    if (!stored) return errs::Fail(Mapped(stored.error(), key));
    if (!*stored) {
      return errs::Fail(
          pd::NewError(pd::Fault{.code = std::string(pd::kCodeNotFound), .key = key.String()}));
    }
    if (removable) KV_TRY(removable((*stored)->pt));
    auto deleted = docs.Delete(c, tenant, Collection(), TypeID(key));
    if (!deleted) return errs::Fail(Mapped(deleted.error(), key));
    return {};
  });
}

errs::Result<std::optional<pd::ProductType>> ProductTypeRepository::Get(const ctx::Context& c,
                                                                        const tenant::ID& tenant,
                                                                        const pd::Key& key) {
  KV_TRY(TenantValid(tenant));
  KV_TRY(KeyGiven(key));
  auto stored = ReadCurrent(c, st_.Documents(), tenant, key);
  if (!stored) return errs::Fail(Mapped(stored.error(), key));
  if (!*stored) return std::nullopt;
  return std::move((*stored)->pt);
}

errs::Result<std::vector<pd::ProductType>> ProductTypeRepository::List(const ctx::Context& c,
                                                                       const tenant::ID& tenant) {
  KV_TRY(TenantValid(tenant));
  std::vector<pd::ProductType> out;
  auto listed = EachRecord(
      c, st_.Documents(), tenant, [&](const store::Record& record) -> errs::Result<void> {
        const std::string_view id = record.id;
        if (id.starts_with(kTypePrefix)) {
          KV_ASSIGN_OR_RETURN(pd::ProductType pt, DecodeRecord(record));
          out.push_back(std::move(pt));
          return {};
        }
        if (id.starts_with(kSupersededPrefix) || id.starts_with(kSequencePrefix)) {
          return {};
        }
        return errs::Fail(errs::Errorf("record of an unknown kind in %s", Collection().String()));
      });
  if (!listed) return errs::Fail(Mapped(listed.error(), pd::Key()));
  return out;
}

errs::Result<std::int64_t> ProductTypeRepository::NextDocumentSequence(const ctx::Context& c,
                                                                       const tenant::ID& tenant,
                                                                       const pd::Key& key) {
  KV_TRY(TenantValid(tenant));
  KV_TRY(KeyGiven(key));
  std::int64_t next = 0;
  // Allocations run one after another, so that parallel callers queue
  // here instead of conflicting on the counter or in the database.
  auto done = store::InSerialTx(
      c, st_, tenant, Collection(), kAllocations, [&](store::Store& tx) -> errs::Result<void> {
        store::Documents& docs = tx.Documents();
        KV_ASSIGN_OR_RETURN(const Counter counter, ReadCounter(c, docs, tenant, key));
        KV_ASSIGN_OR_RETURN(const std::optional<Stored> current, ReadCurrent(c, docs, tenant, key));
        KV_ASSIGN_OR_RETURN(next, NextAfter(counter, current, key));
        return WriteCounter(c, docs, tenant, key, counter, next);
      });
  if (!done) return errs::Fail(Mapped(done.error(), key));
  return next;
}

errs::Result<void> ProductTypeRepository::Save(const ctx::Context& c, const tenant::ID& tenant,
                                               const pd::ProductType& pt) {
  KV_TRY(TenantValid(tenant));
  KV_TRY(KeyGiven(pt.key));
  // The transaction's own failure is returned as the store reports it;
  // failures inside it are product-type faults already.
  return st_.InTx(c, [&](store::Store& tx) -> errs::Result<void> {
    return PutCurrent(c, tx.Documents(), tenant, pt);
  });
}

errs::Result<std::vector<pd::ProductType>> ProductTypeRepository::Superseded(
    const ctx::Context& c, const tenant::ID& tenant, const pd::Key& key) {
  KV_TRY(TenantValid(tenant));
  KV_TRY(KeyGiven(key));
  std::vector<pd::ProductType> out;
  auto listed = EachRecord(c, st_.Documents(), tenant,
                           [&](const store::Record& record) -> errs::Result<void> {
                             if (!std::string_view(record.id).starts_with(kSupersededPrefix)) {
                               return {};
                             }
                             KV_ASSIGN_OR_RETURN(pd::ProductType pt, DecodeRecord(record));
                             if (pt.key == key) out.push_back(std::move(pt));
                             return {};
                           });
  if (!listed) return errs::Fail(Mapped(listed.error(), key));
  std::stable_sort(out.begin(), out.end(), [](const pd::ProductType& a, const pd::ProductType& b) {
    return a.sequence > b.sequence;
  });
  return out;
}

}  // namespace kalvento::repository::products
