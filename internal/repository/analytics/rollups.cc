/*
 * Keeps a pharmacy's closed days as JSON documents and hands them back as rollups. Saving flattens
 * a rollup into a DayRollupRecord and puts its text in the store. Reading fetches the document
 * first, then takes the rollup from a kept decoding with the same bytes or from a fresh one. The
 * kept decodings and their byte count are shared between callers and guarded by mu_, which is not
 * held during store calls or decoding. Pruning picks its documents by id alone and leaves the kept
 * decodings as they are.
 */
#include "internal/repository/analytics/rollups.h"

#include <vector>

#include "internal/domain/analytics/error.h"
#include "internal/platform/jsonx/mapping.h"
#include "internal/store/errors.h"

// The stored form of a product line, found by jsonx beside the type.
namespace kalvento::domain::analytics {
const jsonx::FieldTable& JsonFields(const ProductLine*);
const jsonx::FieldTable& JsonFields(const ProductLine*) {
  // Members marked kOmitEmpty vanish when empty, while numbers are written even at zero: a line
  // with just a name is stored with "grams":0, "revenue":0 and so on, but without "slug". Renaming
  // a member changes the stored form, so it needs a new kRollupRecordVersion; otherwise records
  // already stored would no longer yield that value.
  static const jsonx::Fields<ProductLine> fields{
      jsonx::Field<&ProductLine::name>("name"),
      jsonx::Field<&ProductLine::slug>("slug", jsonx::kOmitEmpty),
      jsonx::Field<&ProductLine::thc>("thc", jsonx::kOmitEmpty),
      jsonx::Field<&ProductLine::cbd>("cbd", jsonx::kOmitEmpty),
      jsonx::Field<&ProductLine::grams>("grams"),
      jsonx::Field<&ProductLine::revenue>("revenue"),
      jsonx::Field<&ProductLine::items>("items"),
      jsonx::Field<&ProductLine::items_without_figures>("itemsWithoutFigures"),
      jsonx::Field<&ProductLine::orders>("orders"),
      jsonx::Field<&ProductLine::avg_order_value>("avgOrderValue"),
      jsonx::Field<&ProductLine::avg_order_grams>("avgOrderGrams"),
  };
  return fields;
}
}  // namespace kalvento::domain::analytics

namespace kalvento::repository::analytics {

namespace an = ::kalvento::domain::analytics;

namespace {

constexpr int kPruneKeepDays = 400;
constexpr int kPrunePageSize = 200;

const store::Collection& RollupCollection() {
  static const store::Collection c = store::ParseCollection("day-rollups").value();
  return c;
}

// One flat object per day. A member absent from the stored text keeps the default given here, so
// {"version":3,"day":"2024-01-06","orders":4} reads as four orders and zeros elsewhere, not as a
// fault.
struct DayRollupRecord {
  int version = 0;
  std::string day;
  std::int64_t orders = 0;
  double grams = 0;
  double revenue = 0;
  std::int64_t fulfilled_orders = 0;
  std::int64_t fulfilled_shipping_orders = 0;
  std::int64_t fulfilled_pickup_orders = 0;
  std::int64_t shipping_orders = 0;
  double shipping_revenue = 0;
  double shipping_grams = 0;
  double avg_price_per_gram = 0;
  std::int64_t items = 0;
  std::int64_t items_without_figures = 0;
  double avg_order_value = 0;
  std::vector<an::ProductLine> products;

  static const jsonx::Fields<DayRollupRecord>& JsonFields() {
    using R = DayRollupRecord;
    static const jsonx::Fields<R> fields{
        jsonx::Field<&R::version>("version"),
        jsonx::Field<&R::day>("day"),
        jsonx::Field<&R::orders>("orders"),
        jsonx::Field<&R::grams>("grams"),
        jsonx::Field<&R::revenue>("revenue"),
        jsonx::Field<&R::fulfilled_orders>("fulfilledOrders"),
        jsonx::Field<&R::fulfilled_shipping_orders>("fulfilledShippingOrders"),
        jsonx::Field<&R::fulfilled_pickup_orders>("fulfilledPickupOrders"),
        jsonx::Field<&R::shipping_orders>("shippingOrders"),
        jsonx::Field<&R::shipping_revenue>("shippingRevenue"),
        jsonx::Field<&R::shipping_grams>("shippingGrams"),
        jsonx::Field<&R::avg_price_per_gram>("avgPricePerGram"),
        jsonx::Field<&R::items>("items"),
        jsonx::Field<&R::items_without_figures>("itemsWithoutFigures"),
        jsonx::Field<&R::avg_order_value>("avgOrderValue"),
        jsonx::Field<&R::products>("products"),
    };
    return fields;
  }
};

}  // namespace

std::string RollupID(const an::DayKey& day) { return std::string(kRollupIDPrefix) + day.String(); }

std::optional<an::DayKey> DayOfRollupID(std::string_view id) {
  // The prefix check has to come first: substr throws when its start lies past the end of a
  // shorter id.
  if (!id.starts_with(kRollupIDPrefix)) return std::nullopt;
  auto day = an::ParseDayKey(id.substr(kRollupIDPrefix.size()));
  if (!day) return std::nullopt;
  return *day;
}

errs::Result<std::string> EncodeDayRollup(const an::DayRollup& rollup) {
  const an::Totals& t = rollup.totals;
  // Designated initializers must follow the declaration order of DayRollupRecord, so a new field
  // takes the same position in both.
  DayRollupRecord r{.version = kRollupRecordVersion,
                    .day = rollup.day.String(),
                    .orders = t.orders,
                    .grams = t.grams,
                    .revenue = t.revenue,
                    .fulfilled_orders = t.fulfilled_orders,
                    .fulfilled_shipping_orders = t.fulfilled_shipping_orders,
                    .fulfilled_pickup_orders = t.fulfilled_pickup_orders,
                    .shipping_orders = t.shipping_orders,
                    .shipping_revenue = t.shipping_revenue,
                    .shipping_grams = t.shipping_grams,
                    .avg_price_per_gram = t.avg_price_per_gram,
                    .items = t.items,
                    .items_without_figures = t.items_without_figures,
                    .avg_order_value = t.avg_order_value,
                    .products = t.products};
  return jsonx::Encode(r);
}

errs::Result<std::pair<int, an::DayRollup>> DecodeDayRollup(std::string_view payload) {
  DayRollupRecord r;
  // The records are this program's own: members are matched exactly.
  jsonx::DecodeOptions options;
  options.match = jsonx::MemberMatch::kExact;
  if (auto ok = jsonx::Decode(payload, r, options); !ok) {
    return errs::Fail(errs::Errorf("analytics: decode day rollup: %w", ok.error()));
  }
  // The day is parsed before the version is looked at, so a record of another form with an
  // unusable day is a fault, not a missing day.
  auto day = an::ParseDayKey(r.day);
  if (!day) {
    return errs::Fail(errs::Errorf("analytics: stored day rollup has an unusable day %q", r.day));
  }
  an::DayRollup out{.day = *day,
                    .totals = {.orders = r.orders,
                               .grams = r.grams,
                               .revenue = r.revenue,
                               .fulfilled_orders = r.fulfilled_orders,
                               .fulfilled_shipping_orders = r.fulfilled_shipping_orders,
                               .fulfilled_pickup_orders = r.fulfilled_pickup_orders,
                               .shipping_orders = r.shipping_orders,
                               .shipping_revenue = r.shipping_revenue,
                               .shipping_grams = r.shipping_grams,
                               .products = std::move(r.products),
                               .avg_price_per_gram = r.avg_price_per_gram,
                               .avg_order_value = r.avg_order_value,
                               .items = r.items,
                               .items_without_figures = r.items_without_figures}};
  // The version is handed on unjudged; DayRollupOf decides what another form means.
  return std::pair{r.version, std::move(out)};
}

// Keeps a reference, so the store must outlive this object.
Rollups::Rollups(store::Store& st) : st_(st) {}

errs::Result<std::pair<bool, an::DayRollup>> Rollups::DayRollupOf(const ctx::Context& ctx,
                                                                  const tenant::ID& tenant,
                                                                  const an::DayKey& day) {
  KV_TRY(an::CheckTenant(tenant));
  if (day.IsZero()) return errs::Fail(an::MalformedDay(""));
  const std::string id = RollupID(day);
  // The store is asked before the kept decodings, so a deleted day is reported missing even while
  // its decoding is still held.
  auto record = st_.Documents().Get(ctx, tenant, RollupCollection(), id);
  if (!record) {
    if (errs::Is(record.error(), store::kErrNotFound)) return std::pair{false, an::DayRollup{}};
    return errs::Fail(errs::Errorf("analytics: read %s: %w", id, record.error()));
  }
  // Pharmacies use the same record ids, so the tenant has to be part of the key:
  // "nord/analytics-day:2024-03-05" and "sued/analytics-day:2024-03-05" are separate entries.
  std::string key = tenant.String();
  key += '/';
  key += id;
  // A day's answer from its decoding; copied out under the lock when kept,
  // as comparing a day's few kilobytes costs less than sharing the decoding.
  const auto answer = [&](const Decoded& d) -> errs::Result<std::pair<bool, an::DayRollup>> {
    // The id and the day inside the record must agree. This comes before the version check, so a
    // mismatch is a fault in a record of any version.
    if (d.rollup.day != day) {
      return errs::Fail(
          errs::Errorf("analytics: record %s holds day %s", id, d.rollup.day.String()));
    }
    if (d.version != kRollupRecordVersion) return std::pair{false, an::DayRollup{}};
    return std::pair{true, d.rollup};
  };
  {
    // The lock covers both the comparison and the copy, since another thread may replace or clear
    // the entry once it is released.
    sync::MutexLock lock(mu_);
    if (auto it = decoded_.find(key);
        it != decoded_.end() && it->second.payload == record->payload) {
      return answer(it->second);
    }
  }
  // Two threads may decode the same record at once; the later one then replaces the entry. A
  // record that fails to decode returns here and is not kept.
  KV_ASSIGN_OR_RETURN(auto read, DecodeDayRollup(record->payload));
  Decoded made{.payload = std::move(record->payload),
               .version = read.first,
               .rollup = std::move(read.second)};
  // The answer is copied before made is moved into the map, so clearing the map below cannot touch
  // it. A record with a wrong day or another version is kept too, and judged again on each read.
  auto out = answer(made);
  sync::MutexLock lock(mu_);
  auto [kept, fresh] = decoded_.try_emplace(std::move(key));
  // A replaced entry gives back its old size before the new one is added: going from 300 to 320
  // payload bytes raises the total by 20.
  if (!fresh) decoded_bytes_ -= kept->second.payload.size();
  decoded_bytes_ += made.payload.size();
  kept->second = std::move(made);
  // Both limits are inclusive: 1024 entries stay, and the 1025th empties the map, itself included.
  // The count must return to zero with it, or later sums would be too high.
  if (decoded_.size() > kMaxDecodedDays || decoded_bytes_ > kMaxDecodedBytes) {
    decoded_.clear();
    decoded_bytes_ = 0;
  }
  return out;
}

errs::Result<void> Rollups::SaveDayRollup(const ctx::Context& ctx, const tenant::ID& tenant,
                                          const an::DayRollup& rollup) {
  KV_TRY(an::CheckTenant(tenant));
  if (rollup.day.IsZero()) return errs::Fail(an::MalformedDay(""));
  auto payload = EncodeDayRollup(rollup);
  if (!payload) {
    return errs::Fail(
        errs::Errorf("analytics: encode day rollup %s: %w", rollup.day.String(), payload.error()));
  }
  // The kept decodings need no update here: once the stored bytes differ, the next read finds no
  // match and decodes them.
  const std::string id = RollupID(rollup.day);
  // A fill replaces the day whole, whatever was stored before.
  auto put = st_.Documents().Put(
      ctx, tenant, RollupCollection(),
      store::PutRequest{.id = id, .payload = *payload, .expected_version = store::kAnyVersion});
  if (!put) return errs::Fail(errs::Errorf("analytics: write %s: %w", id, put.error()));
  return {};
}

errs::Result<std::int64_t> Rollups::Prune(const ctx::Context& ctx, const tenant::ID& tenant,
                                          const an::DayKey& today) {
  KV_TRY(an::CheckTenant(tenant));
  if (today.IsZero()) return errs::Fail(an::MalformedDay(""));
  // The cutoff is the oldest day that stays, as today counts as one of the 400. For today
  // 2025-02-04, going back 399 days gives 2024-01-02, and 2024-01-01 is the newest day to go.
  const an::DayKey cutoff = today.AddDays(-(kPruneKeepDays - 1));
  // Ids are gathered over all pages before the first delete, so the listing does not run over a
  // collection this call is shrinking.
  std::vector<std::string> expired;
  store::ListQuery query{.limit = kPrunePageSize};
  while (true) {
    auto page = st_.Documents().List(ctx, tenant, RollupCollection(), query);
    if (!page) return errs::Fail(errs::Errorf("analytics: list day rollups: %w", page.error()));
    for (const store::Record& r : page->records) {
      const auto day = DayOfRollupID(r.id);
      if (day && day->Before(cutoff)) expired.push_back(r.id);
    }
    if (page->records.empty() || page->next_cursor.empty()) break;
    query.after = page->next_cursor;
  }
  std::int64_t deleted = 0;
  for (const std::string& id : expired) {
    auto gone = st_.Documents().Delete(ctx, tenant, RollupCollection(), id);
    if (!gone) {
      // A record already gone is skipped and not counted. Any other failure ends the call; earlier
      // deletions stand, and a later call lists afresh and takes up the rest.
      if (errs::Is(gone.error(), store::kErrNotFound)) continue;
      return errs::Fail(errs::Errorf("analytics: delete %s: %w", id, gone.error()));
    }
    ++deleted;
  }
  return deleted;
}

}  // namespace kalvento::repository::analytics
