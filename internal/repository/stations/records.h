#pragma once

// Helpers shared by the repository's source files: the collection, the
// paged read of every document, and the station list over it.

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "internal/domain/stations/station.h"
#include "internal/kernel/tenant/tenant.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"
#include "internal/store/collections.h"
#include "internal/store/records.h"
#include "internal/store/store.h"

namespace kalvento::repository::stations::detail {

const store::Collection& Collection();

// Every document of the collection in the store's order, read in pages of
// 200; "stations: list records: %w" on a failure.
errs::Result<std::vector<store::Record>> AllRecords(const ctx::Context& ctx, store::Documents& docs,
                                                    const tenant::ID& tenant);

// The stations among the records, by position then identifier.
errs::Result<std::vector<domain::stations::Station>> StationsOf(
    std::span<const store::Record> records);

// The version of the record with the id among those read, for a write that
// replaces exactly it; kCreateOnly when none was read.
std::int64_t VersionOf(std::span<const store::Record> records, std::string_view id);

// The station records among the documents, by position then identifier.
errs::Result<std::vector<domain::stations::Station>> ListStations(const ctx::Context& ctx,
                                                                  store::Documents& docs,
                                                                  const tenant::ID& tenant);

}  // namespace kalvento::repository::stations::detail
