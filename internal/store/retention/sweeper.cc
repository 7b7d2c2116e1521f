/*
 * Deletes what a tenant's retention bounds no longer allow. A sweep walks the registered
 * collections in order, picks the bound for each, reads the full listing into memory, lets the
 * bound choose the ids and deletes them through the store interface. Faults gather in a list
 * beside the counters and are joined at the end, while an invalid tenant is refused before any
 * listing.
 */
#include "internal/store/retention/sweeper.h"

#include <utility>

namespace kalvento::store::retention {

namespace {

class DocumentsSweepStore final : public SweepStore {
 public:
  explicit DocumentsSweepStore(store::Documents& docs) : docs_(docs) {}

  errs::Result<void> Delete(const ctx::Context& ctx, const tenant::ID& tenant,
                            const Collection& collection, std::string_view id) override {
    return docs_.Delete(ctx, tenant, collection, id);
  }
  errs::Result<Page> List(const ctx::Context& ctx, const tenant::ID& tenant,
                          const Collection& collection, const ListQuery& query) override {
    return docs_.List(ctx, tenant, collection, query);
  }

 private:
  store::Documents& docs_;
};

bool FollowsLabelPolicy(const Collection& collection) {
  return collection.String() == "shipping-labels" ||
         collection.String() == "shipping-label-recovery";
}

}  // namespace

std::unique_ptr<SweepStore> SweepStoreOf(store::Documents& docs) {
  return std::make_unique<DocumentsSweepStore>(docs);
}

Sweeper::Sweeper(std::unique_ptr<SweepStore> store) : store_(std::move(store)) {
  // Tests the member, because the parameter is already null after the move.
  if (store_ == nullptr) throw errs::Panic("retention.NewSweeper: no store");
}

Sweeper NewSweeper(std::unique_ptr<SweepStore> store) { return Sweeper(std::move(store)); }

SweepOutcome Sweeper::Sweep(const ctx::Context& ctx, const tenant::ID& tenant, clock::Instant now,
                            const LabelPolicy& policy) const {
  if (auto valid = tenant.Validate(); !valid) {
    return {.err = errs::Errorf("retention: sweep: %w", valid.error())};
  }
  const LabelPolicy labels = policy.Normalised();
  Report report;
  std::vector<errs::Error> faults;
  for (const Collection& collection : Collections()) {
    std::optional<Bound> bound = For(collection);
    // Collections skipped here are not listed, so they add nothing to scanned.
    if (!bound || bound->Unbounded()) continue;
    // Replaces the whole bound, so the table's own limits for these collections no longer matter.
    // A policy of 30 days payload and 10 days marker gives a max_age of 30 days here.
    if (FollowsLabelPolicy(collection)) bound = Bound{.max_age = labels.marker};

    // The listing is complete before the first deletion: a count limit needs all records to find
    // the newest, and deleting cannot shift pages still to be read.
    auto records = Records(ctx, tenant, collection);
    if (!records) {
      faults.push_back(records.error());
      continue;
    }
    for (const std::string& id : bound->Prune(*records, now)) {
      if (auto deleted = store_->Delete(ctx, tenant, collection, id); !deleted) {
        faults.push_back(
            errs::Errorf("retention: delete %s/%s: %w", collection.String(), id, deleted.error()));
      } else {
        ++report.deleted;
      }
    }
    report.scanned += static_cast<std::int64_t>(records->size());
  }
  return {.report = report, .err = errs::Join(std::move(faults))};
}

// Starts with an empty cursor and stops at a page that returns none. A failing page discards those
// already read, so Prune never works on a partial listing.
errs::Result<std::vector<Record>> Sweeper::Records(const ctx::Context& ctx,
                                                   const tenant::ID& tenant,
                                                   const Collection& collection) const {
  std::vector<Record> out;
  ListQuery query{.limit = kListPageSize};
  do {
    auto page = store_->List(ctx, tenant, collection, query);
    if (!page) {
      return errs::Fail(errs::Errorf("retention: list %s: %w", collection.String(), page.error()));
    }
    for (const store::Record& r : page->records) {
      // Copies into this namespace's small Record; the rest of the stored record is dropped with
      // its page.
      out.push_back({.id = r.id, .created_at = r.created_at, .updated_at = r.updated_at});
    }
    query.after = page->next_cursor;
  } while (!query.after.empty());
  return out;
}

}  // namespace kalvento::store::retention
