#include "internal/repository/stations/records.h"

#include <algorithm>
#include <utility>

#include "internal/repository/stations/codec.h"

namespace kalvento::repository::stations::detail {

const store::Collection& Collection() {
  static const store::Collection collection = store::ParseCollection("stations").value();
  return collection;
}

errs::Result<std::vector<store::Record>> AllRecords(const ctx::Context& ctx, store::Documents& docs,
                                                    const tenant::ID& tenant) {
  constexpr int kPageSize = 200;
  std::vector<store::Record> out;
  store::ListQuery query{.limit = kPageSize};
  while (true) {
    auto page = docs.List(ctx, tenant, Collection(), query);
    if (!page) return errs::Fail(errs::Errorf("stations: list records: %w", page.error()));
    for (store::Record& r : page->records) out.push_back(std::move(r));
    if (page->records.empty() || page->next_cursor.empty()) return out;
    query.after = std::move(page->next_cursor);
  }
}

errs::Result<std::vector<domain::stations::Station>> ListStations(const ctx::Context& ctx,
                                                                  store::Documents& docs,
                                                                  const tenant::ID& tenant) {
  KV_ASSIGN_OR_RETURN(const std::vector<store::Record> records, AllRecords(ctx, docs, tenant));
  return StationsOf(records);
}

std::int64_t VersionOf(std::span<const store::Record> records, std::string_view id) {
  for (const store::Record& r : records) {
    if (r.id == id) return r.version;
  }
  return store::kCreateOnly;
}

errs::Result<std::vector<domain::stations::Station>> StationsOf(
    std::span<const store::Record> records) {
  std::vector<DecodedStation> decoded;
  for (const store::Record& r : records) {
    if (!r.id.starts_with(kStationPrefix)) continue;
    KV_ASSIGN_OR_RETURN(DecodedStation s, DecodeStation(r.id, r.payload));
    decoded.push_back(std::move(s));
  }
  std::sort(decoded.begin(), decoded.end(), [](const DecodedStation& a, const DecodedStation& b) {
    if (a.position != b.position) return a.position < b.position;
    return a.station.id.String() < b.station.id.String();
  });
  std::vector<domain::stations::Station> out;
  out.reserve(decoded.size());
  for (DecodedStation& d : decoded) out.push_back(std::move(d.station));
  return out;
}

}  // namespace kalvento::repository::stations::detail
