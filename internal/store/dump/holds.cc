/*
 * Finds out whether given scopes hold rows by exporting them one after another into a sink that
 * refuses the first row with a marker error, which is then read as yes.
 */
#include "internal/store/dump/holds.h"

#include "internal/store/dump/dump.h"

namespace kalvento::store::dump {
namespace {

// Ends the export at the first row.
class FirstRow final : public RawSink {
 public:
  inline static const errs::Error kFound = errs::New("dump: the scope holds rows");
  errs::Result<void> Document(const RawDocument&) override { return errs::Fail(kFound); }
  errs::Result<void> Index(const RawIndexEntry&) override { return errs::Fail(kFound); }
  errs::Result<void> JournalRow(const RawJournalRow&) override { return errs::Fail(kFound); }
};

}  // namespace

errs::Result<bool> HoldsRows(const ctx::Context& ctx, Store& store,
                             const std::vector<tenant::ID>& scopes) {
  RawRows* rows = store.RawRowsLayer();
  if (rows == nullptr) return errs::Fail(errs::New("dump: the store cannot hand out its rows"));
  for (const tenant::ID& scope : scopes) {
    FirstRow sink;
    errs::Result<void> exported = rows->ExportRaw(ctx, scope, &sink);
    // The marker has to be recognised before KV_TRY, which hands other export errors to the caller
    // as failures.
    if (!exported && errs::Is(exported.error(), FirstRow::kFound)) return true;
    KV_TRY(exported);
  }
  return false;
}

}  // namespace kalvento::store::dump
