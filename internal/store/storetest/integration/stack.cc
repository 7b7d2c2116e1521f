#include "internal/store/storetest/integration/stack.h"

#include "internal/store/blob/guarded.h"
#include "internal/store/blob/latch.h"
#include "internal/store/changefeed/observed.h"
#include "internal/store/collections.h"

namespace kalvento::store::storetest::integration {

errs::Result<Stack> OpenStack(const ctx::Context& ctx, std::string_view url,
                              std::shared_ptr<const Cipher> cipher,
                              const std::vector<postgres::Option>& options) {
  KV_ASSIGN_OR_RETURN(std::shared_ptr<postgres::Store> backend,
                      postgres::Open(ctx, url, std::move(cipher), options));
  if (auto migrated = backend->Migrate(ctx); !migrated) {
    errs::Discard(backend->Close());
    return errs::Fail(migrated.error());
  }
  std::shared_ptr<blob::Guarded> guarded =
      blob::Guard(store::changefeed::Observe(backend), blob::NewLatch());
  return Stack{.backend = backend,
               .app = guarded,
               .latch = guarded->latch(),
               .housekeeping = &guarded->Housekeeping()};
}

errs::Result<Snapshot> TakeSnapshot(const ctx::Context& ctx, store::Store& store,
                                    const std::vector<tenant::ID>& scopes) {
  Snapshot out;
  for (const tenant::ID& scope : scopes) {
    for (const Collection& collection : Collections()) {
      if (collection.DataClass() == DataClass::kJournal) continue;
      std::vector<Record> records;
      ListQuery query{.limit = 50};
      while (true) {
        KV_ASSIGN_OR_RETURN(Page page, store.Documents().List(ctx, scope, collection, query));
        for (Record& r : page.records) records.push_back(std::move(r));
        if (page.next_cursor.empty()) break;
        query.after = page.next_cursor;
      }
      if (!records.empty()) out.documents[{scope.String(), collection.String()}] = records;
    }
    std::vector<JournalEntry> entries;
    while (true) {
      const std::int64_t next = entries.empty() ? 1 : entries.back().seq + 1;
      KV_ASSIGN_OR_RETURN(std::vector<JournalEntry> batch,
                          store.Journal().Read(ctx, scope, next, 50));
      if (batch.empty()) break;
      for (JournalEntry& e : batch) entries.push_back(std::move(e));
    }
    if (!entries.empty()) out.journal[scope.String()] = std::move(entries);
    KV_ASSIGN_OR_RETURN(out.verified[scope.String()], store.Journal().Verify(ctx, scope));
  }
  return out;
}

}  // namespace kalvento::store::storetest::integration
