/*
 * Supplies the inventory tests with fixed times, readers for error details, catalogue products and
 * an in-memory product store. MemoryProducts stands behind the LocalCatalogue of CatalogueFixture:
 * a test sets records or failures on repo, calls the catalogue, and then reads the records and
 * counters back. The store guards its data with one mutex, which its methods take themselves.
 */
#pragma once

// Shared values of the inventory tests.

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <mutex>
#include <string>

#include "internal/domain/inventory/local_catalogue.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/platform/clock/clock.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/sync/sync.h"

namespace kalvento::domain::inventory::fixtures {

// Fixed times make results repeatable. kT1 is computed from kT0 and has to stay below it, so that
// kT0 is initialised first.
inline const clock::Instant kT0 = clock::Instant(std::chrono::hours(24 * 20000));
inline const clock::Instant kT1 = kT0 + std::chrono::hours(1);

// The fault's code, or "" when err holds none.
inline std::string CodeOf(const errs::Error& err) {
  auto fault = apperr::From(err);
  return fault ? std::string(fault->code().String()) : "";
}

// The text value of a fault parameter, or "".
inline std::string ParamOf(const errs::Error& err, std::string_view name) {
  auto fault = apperr::From(err);
  if (!fault || !fault->params()) return "";
  // The pointer leads into the fault's parameters, so fault must stay in scope until the value has
  // been copied out.
  const apperr::ParamValue* v = fault->params()->Find(name);
  if (v == nullptr) return "";
  if (const auto* s = std::get_if<std::string>(v)) return *s;
  if (const auto* i = std::get_if<std::int32_t>(v)) return std::to_string(*i);
  if (const auto* l = std::get_if<std::int64_t>(v)) return std::to_string(*l);
  // Tells a parameter of some other type apart from a missing one, which gives "".
  return "?";
}

// A catalogue product with the members lookups read.
inline CatalogProduct CatalogItem(std::string id, std::string name, std::string pzn,
                                  Kind kind = Kind::kFlower) {
  CatalogProduct p;
  p.id = std::move(id);
  p.name = std::move(name);
  p.pzn = std::move(pzn);
  p.kind = kind;
  return p;
}

// Product records in memory, with the faults of the product store, a
// failure to inject and a count of saves.
class MemoryProducts : public ProductRepository {
 public:
  // Context and tenant are ignored throughout the class: there is one map, whatever tenant is
  // passed.
  errs::Result<std::vector<Product>> All(const ctx::Context&, const tenant::ID&) override {
    sync::MutexLock lock(mu);
    // Counted before the injected failure is checked, so failed loads are included.
    ++all_calls;
    if (fail_all) return errs::Fail(fail_all);
    std::vector<Product> out;
    for (const auto& [key, p] : records) out.push_back(p);
    // The map iterates by key; SortProducts puts the list into its own order.
    SortProducts(out);
    return out;
  }
  errs::Result<void> Delete(const ctx::Context&, const tenant::ID&, std::string_view key) override {
    sync::MutexLock lock(mu);
    if (records.erase(std::string(key)) == 0) return errs::Fail(apperr::New("resource.not_found"));
    return {};
  }
  errs::Result<Product> Get(const ctx::Context&, const tenant::ID&, std::string_view key) override {
    sync::MutexLock lock(mu);
    if (fail_get) return errs::Fail(fail_get);
    auto it = records.find(std::string(key));
    if (it == records.end()) return errs::Fail(apperr::New("resource.not_found"));
    return it->second;
  }
  errs::Result<void> Save(const ctx::Context&, const tenant::ID&, const Product& p) override {
    sync::MutexLock lock(mu);
    // Counts attempts, starting at 1, so the default of 0 fails none. With fail_save_at = 2 the
    // first write succeeds, the second fails without storing anything, and the third succeeds
    // again.
    if (++saves == fail_save_at) return errs::Fail(apperr::Internal(errs::New("disk full")));
    records[p.key] = p;
    saved_keys.push_back(p.key);
    return {};
  }
  errs::Result<void> Create(const ctx::Context&, const tenant::ID&, const Product& p) override {
    sync::MutexLock lock(mu);
    if (++saves == fail_save_at) return errs::Fail(apperr::Internal(errs::New("disk full")));
    // An existing record is left untouched. The refused creation has already raised saves but does
    // not enter saved_keys.
    if (!records.try_emplace(p.key, p).second) {
      return errs::Fail(
          apperr::New("resource.conflict").WithParams(apperr::MustParams({{"product", p.key}})));
    }
    saved_keys.push_back(p.key);
    return {};
  }

  errs::Result<Product> Modify(const ctx::Context& c, const tenant::ID& t, std::string_view key,
                               const Change& change) override {
    // Takes no lock here, since Get and Save each lock mu, and change runs with the mutex free.
    // When Get or change fails, nothing is written and saves does not rise.
    KV_ASSIGN_OR_RETURN(Product stored, Get(c, t, key));
    KV_ASSIGN_OR_RETURN(Product changed, change(std::move(stored)));
    KV_TRY(Save(c, t, changed));
    return changed;
  }

  // Public so that a test can hold it while it sets or reads the guarded members below.
  sync::Mutex mu;
  std::map<std::string, Product> records KV_GUARDED_BY(mu);
  std::vector<std::string> saved_keys KV_GUARDED_BY(mu);
  errs::Error fail_all KV_GUARDED_BY(mu);
  errs::Error fail_get KV_GUARDED_BY(mu);
  int saves KV_GUARDED_BY(mu) = 0;
  int fail_save_at KV_GUARDED_BY(mu) = 0;  // the n-th write (save or creation) fails; 0: none
  int all_calls KV_GUARDED_BY(mu) = 0;
};

// A local catalogue over records in memory, for one pharmacy.
struct CatalogueFixture : ::testing::Test {
  // Must be declared before catalogue, which is initialised from it. The test keeps its own
  // reference to reach the store behind the catalogue.
  std::shared_ptr<MemoryProducts> repo = std::make_shared<MemoryProducts>();
  LocalCatalogue catalogue{repo};
  ctx::Context bg;
  tenant::ID t = tenant::MustParse("apo-1");
};

}  // namespace kalvento::domain::inventory::fixtures
