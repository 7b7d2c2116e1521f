#pragma once

// A small installation written through the store API: documents in sealed
// and plain collections, some replaced, one deleted, with lookup entries, and
// journal entries, in the platform scope and two pharmacies, part of it
// inside transactions. A fourth scope is named but left empty.

#include <cstddef>
#include <string>
#include <vector>

#include "internal/kernel/tenant/tenant.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"
#include "internal/store/collections.h"
#include "internal/store/store.h"

namespace kalvento::store::storetest::integration {

// The seeded scopes in export order: "__platform__", "nord", "sued" and the
// empty "leer".
std::vector<tenant::ID> SeedScopes();

// A lookup the seed's documents answer in every scope that holds rows, and
// how many documents it finds there.
struct Lookup {
  Collection collection;
  std::string field;
  std::string value;
  std::size_t matches = 0;
};
std::vector<Lookup> SeedLookups();

// The journal references the seed used.
std::vector<std::string> SeedRefs();

// Writes the installation into store, which must hold none of it yet.
errs::Result<void> Seed(const ctx::Context& ctx, Store& store);

}  // namespace kalvento::store::storetest::integration
