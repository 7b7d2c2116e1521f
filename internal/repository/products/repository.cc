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
        pd::Fault{.code = std::string(pd::kCodeReleasedSinceRead), .key = pt.key.String()}));
  }
  return stored->version;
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
  auto body = EncodeProductType(pt);
  if (!body) return errs::Fail(Mapped(body.error(), pt.key));
  auto put = st_.Documents().Put(c, tenant, Collection(),
                                 store::PutRequest{.id = SupersededID(pt.sequence, pt.key),
                                                   .payload = std::move(*body),
                                                   .expected_version = store::kAnyVersion});
  if (!put) return errs::Fail(Mapped(put.error(), pt.key));
  return {};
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
  // Allocations of one key run one after another, so that parallel
  // creates queue here instead of conflicting on the counter.
  auto done = store::InSerialTx(
      c, st_, tenant, Collection(), SequenceID(key), [&](store::Store& tx) -> errs::Result<void> {
        store::Documents& docs = tx.Documents();
        std::int64_t counter = 0;
        std::int64_t version = store::kCreateOnly;
        auto stored = docs.Get(c, tenant, Collection(), SequenceID(key));
        if (stored) {
          KV_ASSIGN_OR_RETURN(counter, DecodeSequence(stored->payload));
          if (counter <= 0) {
            return errs::Fail(pd::NewError(pd::Fault{.code = std::string(pd::kCodeSequenceInvalid),
                                                     .key = key.String(),
                                                     .field = "sequence"}));
          }
          version = stored->version;
        } else if (!errs::Is(stored.error(), store::kErrNotFound)) {
          return errs::Fail(stored.error());
        }
        KV_ASSIGN_OR_RETURN(const std::optional<Stored> current, ReadCurrent(c, docs, tenant, key));
        const std::int64_t printed = current ? current->pt.sequence : 0;
        const std::int64_t highest = std::max(counter, printed);
        if (highest == std::numeric_limits<std::int64_t>::max()) {
          return errs::Fail(
              errs::Errorf("the document sequences of %q are exhausted", key.String()));
        }
        KV_ASSIGN_OR_RETURN(std::string body, EncodeSequence(key, highest + 1));
        KV_TRY(docs.Put(
            c, tenant, Collection(),
            store::PutRequest{
                .id = SequenceID(key), .payload = std::move(body), .expected_version = version}));
        next = highest + 1;
        return {};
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
    store::Documents& docs = tx.Documents();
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
