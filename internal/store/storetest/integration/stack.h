#pragma once

// Checks of the store layers against a real database share these pieces:
// the application's layering of the store (the PostgreSQL store, the change
// feed's observer around it, the write latch outermost) and a snapshot of
// everything a set of scopes holds, read through the store's own API.

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/kernel/tenant/tenant.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"
#include "internal/store/blob/latch.h"
#include "internal/store/cipher.h"
#include "internal/store/postgres/store.h"
#include "internal/store/records.h"
#include "internal/store/store.h"

namespace kalvento::store::storetest::integration {

struct Stack {
  std::shared_ptr<postgres::Store> backend;
  // The guarded store over the observed store over backend.
  std::shared_ptr<store::Store> app;
  // The guard's latch and its housekeeping view, named as the application
  // names them; they live as long as app.
  std::shared_ptr<blob::Latch> latch;
  store::Documents* housekeeping = nullptr;
};

// Opens the PostgreSQL store on url, brings its schema up to date and layers
// it as the application does, with a fresh latch. The runtime-owner lock is
// not taken, so several stacks may share one schema.
errs::Result<Stack> OpenStack(const ctx::Context& ctx, std::string_view url,
                              std::shared_ptr<const Cipher> cipher,
                              const std::vector<postgres::Option>& options = {});

// Everything the scopes hold as the store hands it out: every document of
// every document collection (keyed by scope and collection, in listing
// order) and every journal entry with the chain's verification.
struct Snapshot {
  std::map<std::pair<std::string, std::string>, std::vector<Record>> documents;
  std::map<std::string, std::vector<JournalEntry>> journal;
  std::map<std::string, VerifyResult> verified;

  friend bool operator==(const Snapshot&, const Snapshot&) = default;
};

errs::Result<Snapshot> TakeSnapshot(const ctx::Context& ctx, store::Store& store,
                                    const std::vector<tenant::ID>& scopes);

}  // namespace kalvento::store::storetest::integration
