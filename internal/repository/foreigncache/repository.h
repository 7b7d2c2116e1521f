#pragma once

// Snapshots of outside data (partner orders and catalogues, prescriptions,
// filling lots, mail templates, the analytics history), kept per pharmacy in
// the "order-cache" collection, one document per kind, either unscoped or
// under the digest of the outside account the data came from.
//
// Every operation first checks the tenant (store::RequireTenant, its fault
// returned unchanged), the key (kErrInvalidKey) and, for the source forms,
// the digest (the all-zero digest gives kErrInvalidSource); those faults and
// encoding faults leave the store untouched. Store faults are wrapped with
// the key's name, so the store's fault values stay testable.
//
// The repository holds nothing but its store and may be used from any
// number of threads. Replaces are unconditional: the last writer wins.

#include <memory>
#include <span>

#include "internal/kernel/tenant/tenant.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/sourceid/sourceid.h"
#include "internal/repository/foreigncache/errors.h"
#include "internal/repository/foreigncache/key.h"
#include "internal/repository/foreigncache/snapshot.h"
#include "internal/store/store.h"

namespace kalvento::repository::foreigncache {

class Repository {
 public:
  explicit Repository(store::Store& st);

  // The stored snapshot. Nothing stored gives kErrCold naming the kind; a
  // stored envelope that is damaged or belongs to another kind or source
  // gives internal.error and is left as it is.
  errs::Result<Snapshot> Load(const ctx::Context& ctx, const tenant::ID& tenant, Key key) const;
  errs::Result<Snapshot> LoadSource(const ctx::Context& ctx, const tenant::ID& tenant, Key key,
                                    const sourceid::Digest& source) const;

  // Writes the snapshot over whatever is stored.
  errs::Result<void> Replace(const ctx::Context& ctx, const tenant::ID& tenant, Key key,
                             const Snapshot& snapshot) const;
  errs::Result<void> ReplaceSource(const ctx::Context& ctx, const tenant::ID& tenant, Key key,
                                   const sourceid::Digest& source, const Snapshot& snapshot) const;
  // Writes several kinds of one source in one store transaction: all or
  // none. Every member is checked and encoded before anything is written; an
  // empty batch or a key named twice gives kErrInvalidSnapshot.
  errs::Result<void> ReplaceSourceBatch(const ctx::Context& ctx, const tenant::ID& tenant,
                                        const sourceid::Digest& source,
                                        std::span<const SourceSnapshot> batch) const;

  // Removes the snapshot; one that is not stored counts as removed.
  errs::Result<void> Delete(const ctx::Context& ctx, const tenant::ID& tenant, Key key) const;
  errs::Result<void> DeleteSource(const ctx::Context& ctx, const tenant::ID& tenant, Key key,
                                  const sourceid::Digest& source) const;
  // Removes several kinds of one source in one store transaction. An empty
  // list succeeds without touching the store; a key named twice gives
  // kErrInvalidKey.
  errs::Result<void> DeleteSourceBatch(const ctx::Context& ctx, const tenant::ID& tenant,
                                       const sourceid::Digest& source,
                                       std::span<const Key> keys) const;

 private:
  errs::Result<Snapshot> LoadDocument(const ctx::Context& ctx, const tenant::ID& tenant, Key key,
                                      std::string_view id, std::string_view digest_text) const;
  errs::Result<void> ReplaceDocument(const ctx::Context& ctx, const tenant::ID& tenant, Key key,
                                     std::string_view id, std::string_view digest_text,
                                     const Snapshot& snapshot) const;
  errs::Result<void> DeleteDocument(const ctx::Context& ctx, const tenant::ID& tenant, Key key,
                                    std::string_view id) const;

  store::Store& st_;
};

Repository New(store::Store& st);

}  // namespace kalvento::repository::foreigncache
