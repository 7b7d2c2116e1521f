// The prescription and catalogue caches of a dashboard session and the
// adapter's list, refresh and invalidate operations over them.

#include <date/tz.h>

#include <algorithm>
#include <chrono>
#include <unordered_set>

#include "internal/integrations/telemedicine/errors.h"
#include "internal/integrations/telemedicine/session.h"
#include "internal/kernel/apperr/apperr.h"

namespace kalvento::integrations::telemedicine {
namespace {

constexpr std::string_view kCatalogueView = "/api/v1/views/wawi/products/";
constexpr int kCatalogueCrawlBound = 40;
// The statuses a refresh with a history window crawls, in this order; the
// first crawl that returns a prescription keeps it.
constexpr std::array<std::string_view, 4> kHistoryStatuses{"new", "confirmed", "canceled",
                                                           "complete"};

errs::Error Cold() { return apperr::New("data.snapshot_cold"); }

// The list held, else the stored one (then held), else data.snapshot_cold.
// The caller holds the session's state lock.
template <class Row, class Load>
errs::Result<StoredList<Row>> ReadHeld(std::vector<Row>& held, clock::Instant& held_at,
                                       bool has_store, const Load& load) {
  if (held_at != clock::Instant{}) return StoredList<Row>{.rows = held, .fetched_at = held_at};
  if (!has_store) return errs::Fail(Cold());
  auto stored = load();
  if (!stored) return errs::Fail(SnapshotFailure(stored.error()));
  if (!*stored || (*stored)->fetched_at == clock::Instant{}) return errs::Fail(Cold());
  held = (*stored)->rows;
  held_at = (*stored)->fetched_at;
  return std::move(**stored);
}

// The final step of a refresh: stamped now, stored first, then held. The
// caller holds the session's state lock.
template <class Row, class Replace>
errs::Result<void> KeepHeld(const ctx::Context& c, const VododediOptions& opts,
                            std::vector<Row> rows, std::vector<Row>& held, clock::Instant& held_at,
                            const Replace& replace) {
  if (errs::Error err = c.Err()) return errs::Fail(err);
  const clock::Instant fetched_at = opts.now();
  if (opts.snapshots) {
    auto saved = replace(std::span<const Row>(rows), fetched_at);
    if (!saved) return errs::Fail(SnapshotFailure(saved.error()));
  }
  held = std::move(rows);
  held_at = fetched_at;
  return {};
}

// The stored list deleted, then the held one. The caller holds the
// session's state lock.
template <class Row, class Delete>
errs::Result<void> DropHeld(bool has_store, std::vector<Row>& held, clock::Instant& held_at,
                            const Delete& remove) {
  if (has_store) {
    auto dropped = remove();
    if (!dropped) return errs::Fail(SnapshotFailure(dropped.error()));
  }
  held.clear();
  held_at = {};
  return {};
}

FilterItem Equals(std::string field, std::int64_t value) {
  return FilterItem{.field = std::move(field), .op = "=", .value = jsonx::Value::Int(value)};
}

}  // namespace

bool PrescriptionInsideWindow(std::string_view created_at, clock::Instant now, int days) {
  if (days <= 0) return true;
  auto created = clock::ParseRFC3339(created_at);
  if (!created) return false;
  const auto local = date::make_zoned(PharmacyZone(), now).get_local_time();
  const auto today = std::chrono::floor<std::chrono::days>(local).time_since_epoch();
  const clock::Instant cut_off{std::chrono::sys_days(today - std::chrono::days(days))};
  return *created >= cut_off;
}

std::vector<std::vector<FilterItem>> CatalogueCrawlFilters() {
  return {
      {Equals("is_flower", 1), Equals("just_visible", 1)},
      {Equals("is_flower", 0), Equals("is_extract", 1), Equals("just_visible", 1)},
  };
}

std::string CatalogueCategory(const std::vector<FilterItem>& filters) {
  const bool extract = std::any_of(filters.begin(), filters.end(), [](const FilterItem& f) {
    return f.field == "is_extract" && f.value == jsonx::Value::Int(1);
  });
  return extract ? "extract" : "flower";
}

void Session::ClearCaches() {
  cached_rows.clear();
  cached_rows_at = {};
  cached_catalogue.clear();
  cached_cat_at = {};
}

std::optional<clock::Instant> Session::PrescriptionsFetchedAt() {
  sync::MutexLock lock(state);
  if (cached_rows_at == clock::Instant{}) return std::nullopt;
  return cached_rows_at;
}

std::optional<clock::Instant> Session::CatalogueFetchedAt() {
  sync::MutexLock lock(state);
  if (cached_cat_at == clock::Instant{}) return std::nullopt;
  return cached_cat_at;
}

bool ColdList(const errs::Error& err) { return apperr::HasCode(err, "data.snapshot_cold"); }

errs::Result<StoredPrescriptions> Session::HeldPrescriptions(const ctx::Context& c) {
  const sourceid::Digest source = SnapshotSource(opts.scope, creds);
  return ReadHeld(cached_rows, cached_rows_at, opts.snapshots != nullptr,
                  [&] { return opts.snapshots->LoadPrescriptions(c, tenant, source); });
}

errs::Result<void> Session::SavePrescriptionStatusRows(const ctx::Context& c,
                                                       const std::vector<rx::Prescription>& rows) {
  if (opts.snapshots) {
    auto saved = opts.snapshots->ReplacePrescriptions(c, tenant, SnapshotSource(opts.scope, creds),
                                                      rows, cached_rows_at);
    if (!saved) return errs::Fail(SnapshotFailure(saved.error()));
  }
  cached_rows = rows;
  return {};
}

errs::Result<std::vector<rx::Prescription>> Session::Prescriptions(const ctx::Context& c) {
  sync::MutexLock lock(state);
  KV_ASSIGN_OR_RETURN(StoredPrescriptions held, HeldPrescriptions(c));
  return std::move(held.rows);
}

errs::Result<StoredCatalogue> Session::CatalogueSnapshot(const ctx::Context& c) {
  sync::MutexLock lock(state);
  const sourceid::Digest source = SnapshotSource(opts.scope, creds);
  return ReadHeld(cached_catalogue, cached_cat_at, opts.snapshots != nullptr,
                  [&] { return opts.snapshots->LoadCatalogue(c, tenant, source); });
}

errs::Result<void> Session::RefreshPrescriptions(const ctx::Context& c) {
  return BackgroundGated(c, [this](const ctx::Context& hc) -> errs::Result<void> {
    KV_TRY(Login(hc));
    int days = 0;
    std::vector<std::string_view> statuses{"new"};
    const bool history = static_cast<bool>(opts.prescription_history);
    if (history) {
      KV_ASSIGN_OR_RETURN(days, opts.prescription_history(hc, tenant));
      statuses.assign(kHistoryStatuses.begin(), kHistoryStatuses.end());
    }
    const clock::Instant now = opts.now();
    std::vector<rx::Prescription> rows;
    std::unordered_set<std::string> taken;
    for (std::string_view status : statuses) {
      const PrescriptionCrawl crawl = PrescriptionCrawlOf(status, "");
      KV_ASSIGN_OR_RETURN(std::vector<rx::Prescription> crawled,
                          (CrawlView<RawPrescription, rx::Prescription>(
                              hc, *this, crawl.prefix, crawl.bound, crawl.filters,
                              [status](const std::vector<RawPrescription>& page) {
                                return FilterHonoured(page, status);
                              },
                              [](const RawPrescription& raw) { return MapPrescription(raw); })));
      for (rx::Prescription& p : crawled) {
        if (history && !taken.insert(p.id).second) continue;
        if (!PrescriptionInsideWindow(p.created_at, now, days)) continue;
        rows.push_back(std::move(p));
      }
    }
    std::stable_sort(rows.begin(), rows.end(),
                     [](const rx::Prescription& a, const rx::Prescription& b) {
                       return a.created_at > b.created_at;
                     });
    KV_ASSIGN_OR_RETURN(rows, RecoverPendingPrescriptionStatuses(hc, std::move(rows)));

    sync::MutexLock lock(state);
    // Taken here, under the lock that guards the credentials: the store call
    // below runs inside a function the lock analysis cannot follow.
    const sourceid::Digest source = SnapshotSource(opts.scope, creds);
    return KeepHeld(hc, opts, std::move(rows), cached_rows, cached_rows_at,
                    [&](std::span<const rx::Prescription> kept, clock::Instant at) {
                      return opts.snapshots->ReplacePrescriptions(hc, tenant, source, kept, at);
                    });
  });
}

errs::Result<void> Session::RefreshCatalogue(const ctx::Context& c) {
  return BackgroundGated(c, [this](const ctx::Context& hc) -> errs::Result<void> {
    KV_TRY(Login(hc));
    std::vector<rx::CatalogProduct> rows;
    for (const std::vector<FilterItem>& filters : CatalogueCrawlFilters()) {
      const std::string category = CatalogueCategory(filters);
      KV_ASSIGN_OR_RETURN(
          std::vector<rx::CatalogProduct> crawled,
          (CrawlView<RawCatalogProduct, rx::CatalogProduct>(
              hc, *this, kCatalogueView, kCatalogueCrawlBound, filters, {},
              [](const RawCatalogProduct& raw) { return MapCatalogProduct(raw); })));
      for (rx::CatalogProduct& p : crawled) {
        p.category = category;
        rows.push_back(std::move(p));
      }
    }

    sync::MutexLock lock(state);
    // Taken here, under the lock that guards the credentials: the store call
    // below runs inside a function the lock analysis cannot follow.
    const sourceid::Digest source = SnapshotSource(opts.scope, creds);
    return KeepHeld(hc, opts, std::move(rows), cached_catalogue, cached_cat_at,
                    [&](std::span<const rx::CatalogProduct> kept, clock::Instant at) {
                      return opts.snapshots->ReplaceCatalogue(hc, tenant, source, kept, at);
                    });
  });
}

errs::Result<void> Session::DropPrescriptions(const ctx::Context& c) {
  sync::MutexLock lock(state);
  const sourceid::Digest source = SnapshotSource(opts.scope, creds);
  return DropHeld(opts.snapshots != nullptr, cached_rows, cached_rows_at,
                  [&] { return opts.snapshots->DeletePrescriptions(c, tenant, source); });
}

errs::Result<void> Session::DropCatalogue(const ctx::Context& c) {
  sync::MutexLock lock(state);
  const sourceid::Digest source = SnapshotSource(opts.scope, creds);
  return DropHeld(opts.snapshots != nullptr, cached_catalogue, cached_cat_at,
                  [&] { return opts.snapshots->DeleteCatalogue(c, tenant, source); });
}

Session* Vododedi::Existing(const tenant::ID& pharmacy) {
  sync::MutexLock lock(mu_);
  auto it = sessions_.find(pharmacy.String());
  return it == sessions_.end() ? nullptr : it->second.get();
}

errs::Result<rx::PrescriptionPage> Vododedi::PrescriptionPageOf(const ctx::Context& c,
                                                                const tenant::ID& pharmacy,
                                                                const rx::PageRequest& page,
                                                                bool new_only) {
  auto s = SessionOf(c, pharmacy);
  if (!s) return errs::Fail(UpstreamFault(s.error()));
  (*s)->warm->NoteRead(std::string(kWarmPrescriptions));
  auto rows = (*s)->Prescriptions(c);
  if (!rows) return errs::Fail(UpstreamFault(rows.error()));
  if (new_only) {
    std::erase_if(*rows, [](const rx::Prescription& p) { return p.status != rx::Status("new"); });
  }
  const PageWindow window = WindowOf(rows->size(), page);
  return rx::PrescriptionPage{.rows = PageRows(*rows, window), .page_count = window.page_count};
}

errs::Result<rx::PrescriptionPage> Vododedi::ListPrescriptions(const ctx::Context& c,
                                                               const tenant::ID& pharmacy,
                                                               const rx::PageRequest& page) {
  return PrescriptionPageOf(c, pharmacy, page, static_cast<bool>(opts_.prescription_history));
}

errs::Result<rx::PrescriptionPage> Vododedi::ListPrescriptionInbox(const ctx::Context& c,
                                                                   const tenant::ID& pharmacy,
                                                                   const rx::PageRequest& page) {
  return PrescriptionPageOf(c, pharmacy, page, false);
}

errs::Result<rx::CatalogPage> Vododedi::ListInventoryProducts(const ctx::Context& c,
                                                              const tenant::ID& pharmacy,
                                                              const rx::PageRequest& page) {
  auto s = SessionOf(c, pharmacy);
  if (!s) return errs::Fail(UpstreamFault(s.error()));
  auto snapshot = (*s)->CatalogueSnapshot(c);
  if (!snapshot) return errs::Fail(UpstreamFault(snapshot.error()));
  const PageWindow window = WindowOf(snapshot->rows.size(), page);
  return rx::CatalogPage{.fetched_at = snapshot->fetched_at,
                         .rows = PageRows(snapshot->rows, window),
                         .page_count = window.page_count};
}

errs::Result<void> Vododedi::RefreshPrescriptions(const ctx::Context& c,
                                                  const tenant::ID& pharmacy) {
  auto s = SessionOf(c, pharmacy);
  if (!s) return errs::Fail(UpstreamFault(s.error()));
  auto done = (*s)->RefreshPrescriptions(c);
  if (!done) return errs::Fail(UpstreamFault(done.error()));
  return {};
}

errs::Result<void> Vododedi::RefreshCatalogue(const ctx::Context& c, const tenant::ID& pharmacy) {
  KV_ASSIGN_OR_RETURN(Session * s, SessionOf(c, pharmacy));
  return s->RefreshCatalogue(c);
}

errs::Result<void> Vododedi::InvalidateOrders(const ctx::Context& c, const tenant::ID& pharmacy) {
  KV_ASSIGN_OR_RETURN(Session * s, SessionOf(c, pharmacy));
  return s->DropPrescriptions(c);
}

errs::Result<void> Vododedi::InvalidateCatalogue(const ctx::Context& c,
                                                 const tenant::ID& pharmacy) {
  KV_ASSIGN_OR_RETURN(Session * s, SessionOf(c, pharmacy));
  return s->DropCatalogue(c);
}

errs::Result<std::vector<clock::Instant>> Vododedi::FetchTimes(const ctx::Context& c,
                                                               const tenant::ID& pharmacy,
                                                               bool catalogue) {
  if (!pharmacy.Validate()) return errs::Fail(kErrPharmacyRequired);
  if (errs::Error err = c.Err()) return errs::Fail(err);
  if (!opts_.snapshots) {
    Session* s = Existing(pharmacy);
    std::optional<clock::Instant> at;
    if (s != nullptr) at = catalogue ? s->CatalogueFetchedAt() : s->PrescriptionsFetchedAt();
    if (!at) return std::vector<clock::Instant>{};
    return std::vector<clock::Instant>{*at};
  }
  KV_ASSIGN_OR_RETURN(Credentials creds, CredentialsOf(c, pharmacy));
  const sourceid::Digest source = SnapshotSource(opts_.scope, creds);
  std::optional<clock::Instant> at;
  if (catalogue) {
    auto stored = opts_.snapshots->LoadCatalogue(c, pharmacy, source);
    if (!stored) return errs::Fail(SnapshotFailure(stored.error()));
    if (*stored) at = (*stored)->fetched_at;
  } else {
    auto stored = opts_.snapshots->LoadPrescriptions(c, pharmacy, source);
    if (!stored) return errs::Fail(SnapshotFailure(stored.error()));
    if (*stored) at = (*stored)->fetched_at;
  }
  if (!at || *at == clock::Instant{}) return std::vector<clock::Instant>{};
  return std::vector<clock::Instant>{*at};
}

errs::Result<std::vector<clock::Instant>> Vododedi::PrescriptionFetchTimes(
    const ctx::Context& c, const tenant::ID& pharmacy) {
  return FetchTimes(c, pharmacy, false);
}

errs::Result<std::vector<clock::Instant>> Vododedi::CatalogueFetchTimes(
    const ctx::Context& c, const tenant::ID& pharmacy) {
  return FetchTimes(c, pharmacy, true);
}

errs::Result<void> Session::BackgroundGated(
    const ctx::Context& c, const std::function<errs::Result<void>(const ctx::Context&)>& fn) {
  KV_ASSIGN_OR_RETURN(ConnGate::Held held, conn.Background(c));
  struct Release {
    std::function<void()> give_back;
    ~Release() {
      if (give_back) give_back();
    }
  } release{std::move(held.release)};
  return fn(held.context);
}

}  // namespace kalvento::integrations::telemedicine
