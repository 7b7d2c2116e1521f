// The prescription and catalogue caches of a dashboard session and the
// adapter's list, refresh and invalidate operations over them.

#include "internal/integrations/telemedicine/caches.h"

#include <date/tz.h>

#include <algorithm>
#include <chrono>
#include <unordered_set>

#include "internal/integrations/telemedicine/errors.h"
#include "internal/integrations/telemedicine/pharmacy_session.h"
#include "internal/kernel/apperr/apperr.h"

namespace kalvento::integrations::telemedicine {

namespace rx = domain::prescriptions;

namespace {

constexpr std::string_view kCatalogueView = "/api/v1/views/wawi/products/";
constexpr int kCatalogueCrawlBound = 40;
// The statuses a refresh with a history window crawls, in this order; the
// first crawl that returns a prescription keeps it.
constexpr std::array<std::string_view, 4> kHistoryStatuses{"new", "confirmed", "canceled",
                                                           "complete"};

// ColdList looks for this same code, so the two must change together.
errs::Error Cold() { return apperr::New("data.snapshot_cold"); }

// The list held, else the stored one (then held), else data.snapshot_cold.
// The caller holds the session's state lock.
template <class Row, class Load>
errs::Result<StoredList<Row>> ReadHeld(std::vector<Row>& held, clock::Instant& held_at,
                                       bool has_store, const Load& load) {
  // The time, not the row count, tells whether a list is held. A fetched list with no rows
  // therefore counts as held and is served as empty, while a zero time means nothing was fetched
  // yet.
  if (held_at != clock::Instant{}) return StoredList<Row>{.rows = held, .fetched_at = held_at};
  if (!has_store) return errs::Fail(Cold());
  auto stored = load();
  // A store that fails is reported as such and not as cold, because PatchAssignedPrescription
  // treats a cold list as success.
  if (!stored) return errs::Fail(SnapshotFailure(stored.error()));
  if (!*stored || (*stored)->fetched_at == clock::Instant{}) return errs::Fail(Cold());
  // The rows are copied into the held list before the stored value is moved out to the caller.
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
  // A context that ended during the crawl stops here, before either copy is replaced.
  if (errs::Error err = c.Err()) return errs::Fail(err);
  const clock::Instant fetched_at = opts.now();
  // If the store refuses the rows, the held list and its time stay as they were, so memory does
  // not run ahead of the store. The rows are moved only afterwards, since the span passed to the
  // store points into them.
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
  // The store goes first: if only the held list were cleared, the next ReadHeld would load the
  // stored one straight back. A failed delete leaves both in place.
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

// Tells whether a prescription is recent enough to keep. The cut-off is the pharmacy's local date
// less the given days, taken as midnight UTC. With 7 days on the local 20th it is the 13th at
// 00:00 UTC; a prescription created at that instant is inside, one created a second earlier is
// not.
bool PrescriptionInsideWindow(std::string_view created_at, clock::Instant now, int days) {
  // No window at all: everything is kept, even a creation time that cannot be parsed. A refresh
  // without history relies on this, as its days stay 0.
  if (days <= 0) return true;
  auto created = clock::ParseRFC3339(created_at);
  // With a window set, a creation time that cannot be read counts as outside.
  if (!created) return false;
  const auto local = date::make_zoned(PharmacyZone(), now).get_local_time();
  const auto today = std::chrono::floor<std::chrono::days>(local).time_since_epoch();
  const clock::Instant cut_off{std::chrono::sys_days(today - std::chrono::days(days))};
  return *created >= cut_off;
}

// One filter list per catalogue crawl: visible flowers, then visible extracts. They differ in
// is_flower, so no product matches both, and RefreshCatalogue joins the results without looking
// for duplicates.
std::vector<std::vector<FilterItem>> CatalogueCrawlFilters() {
  return {
      {Equals("is_flower", 1), Equals("just_visible", 1)},
      {Equals("is_flower", 0), Equals("is_extract", 1), Equals("just_visible", 1)},
  };
}

// Derives the category from the filters sent, not from the products returned. A list with
// is_extract equal to 1 gives "extract"; a list without that condition gives "flower".
std::string CatalogueCategory(const std::vector<FilterItem>& filters) {
  const bool extract = std::any_of(filters.begin(), filters.end(), [](const FilterItem& f) {
    return f.field == "is_extract" && f.value == jsonx::Value::Int(1);
  });
  return extract ? "extract" : "flower";
}

// Forgets both lists in memory and leaves the store alone, so a later read may load a stored list
// again. It takes no lock itself.
void Session::ClearCaches() {
  cached_rows.clear();
  cached_rows_at = {};
  cached_catalogue.clear();
  cached_cat_at = {};
}

// Reports on memory only: a list that is stored but not yet loaded gives no time here.
std::optional<clock::Instant> Caches::PrescriptionsFetchedAt() {
  sync::MutexLock lock(s_.state);
  if (s_.cached_rows_at == clock::Instant{}) return std::nullopt;
  return s_.cached_rows_at;
}

std::optional<clock::Instant> Caches::CatalogueFetchedAt() {
  sync::MutexLock lock(s_.state);
  if (s_.cached_cat_at == clock::Instant{}) return std::nullopt;
  return s_.cached_cat_at;
}

bool ColdList(const errs::Error& err) { return apperr::HasCode(err, "data.snapshot_cold"); }

// The store is asked by tenant and by a digest made from the scope and the credentials. As the
// credentials are read here, the caller must hold the state lock.
errs::Result<StoredPrescriptions> Session::HeldPrescriptions(const ctx::Context& c) {
  const sourceid::Digest source = SnapshotSource(opts.scope, creds);
  return ReadHeld(cached_rows, cached_rows_at, opts.snapshots != nullptr,
                  [&] { return opts.snapshots->LoadPrescriptions(c, tenant, source); });
}

// Saves changed rows under the time of the last fetch, since a local change makes the list no
// fresher. The caller holds the state lock and has read the held list before; otherwise
// cached_rows_at could still be zero, and a list stored with a zero time reads back as cold.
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

// Hands out rows of the caller's own, so they can be filtered and cut into pages after the lock is
// released.
errs::Result<std::vector<rx::Prescription>> Session::Prescriptions(const ctx::Context& c) {
  sync::MutexLock lock(state);
  KV_ASSIGN_OR_RETURN(StoredPrescriptions held, HeldPrescriptions(c));
  return std::move(held.rows);
}

errs::Result<StoredCatalogue> Caches::CatalogueSnapshot(const ctx::Context& c) {
  sync::MutexLock lock(s_.state);
  const sourceid::Digest source = SnapshotSource(s_.opts.scope, s_.creds);
  return ReadHeld(s_.cached_catalogue, s_.cached_cat_at, s_.opts.snapshots != nullptr,
                  [&] { return s_.opts.snapshots->LoadCatalogue(c, s_.tenant, source); });
}

// Rebuilds the list from the dashboard: crawl by status, drop duplicates and old rows, sort,
// recover pending statuses, then store and hold. The state lock is taken only for the last step,
// so the old list can be read during the crawl, and a failure before that leaves it in place.
errs::Result<void> Caches::RefreshPrescriptions(const ctx::Context& c) {
  return sign_in_.BackgroundGated(c, [this](const ctx::Context& hc) -> errs::Result<void> {
    KV_TRY(sign_in_.Login(hc));
    const VododediOptions& opts = s_.opts;
    // Stays 0 without a history setting, which turns the window check below off.
    int days = 0;
    std::vector<std::string_view> statuses{"new"};
    const bool history = static_cast<bool>(opts.prescription_history);
    if (history) {
      KV_ASSIGN_OR_RETURN(days, opts.prescription_history(hc, s_.tenant));
      statuses.assign(kHistoryStatuses.begin(), kHistoryStatuses.end());
    }
    // Read once for all crawls, so the cut-off does not move if midnight passes while pages are
    // being fetched.
    const clock::Instant now = opts.now();
    std::vector<rx::Prescription> rows;
    std::unordered_set<std::string> taken;
    for (std::string_view status : statuses) {
      const PrescriptionCrawl crawl = PrescriptionCrawlOf(status, "");
      KV_ASSIGN_OR_RETURN(std::vector<rx::Prescription> crawled,
                          (CrawlView<RawPrescription, rx::Prescription>(
                              hc, x_, crawl.prefix, crawl.bound, crawl.filters,
                              [status](const std::vector<RawPrescription>& page) {
                                return FilterHonoured(page, status);
                              },
                              [](const RawPrescription& raw) { return MapPrescription(raw); })));
      for (rx::Prescription& p : crawled) {
        // A status can change between two crawls. If 4711 is returned as new and then again as
        // confirmed, the second copy is dropped and the row stays as new until the next refresh.
        // Without history there is one crawl and no such check.
        if (history && !taken.insert(p.id).second) continue;
        if (!PrescriptionInsideWindow(p.created_at, now, days)) continue;
        rows.push_back(std::move(p));
      }
    }
    // Newest first, comparing the creation times as text. The sort is stable, so rows with equal
    // times keep the order of the crawls, new ahead of confirmed.
    std::stable_sort(rows.begin(), rows.end(),
                     [](const rx::Prescription& a, const rx::Prescription& b) {
                       return a.created_at > b.created_at;
                     });
    // Done before the state lock is taken below, so the rows it returns are the ones that get
    // stored and held.
    KV_ASSIGN_OR_RETURN(rows, status_.RecoverPendingPrescriptionStatuses(hc, std::move(rows)));

    sync::MutexLock lock(s_.state);
    // Taken here, under the lock that guards the credentials: the store call
    // below runs inside a function the lock analysis cannot follow.
    const sourceid::Digest source = SnapshotSource(opts.scope, s_.creds);
    return KeepHeld(hc, opts, std::move(rows), s_.cached_rows, s_.cached_rows_at,
                    [&](std::span<const rx::Prescription> kept, clock::Instant at) {
                      return opts.snapshots->ReplacePrescriptions(hc, s_.tenant, source, kept, at);
                    });
  });
}

// Both crawls have to succeed before anything is replaced. If the extracts fail, the flowers
// already fetched are discarded and the previous catalogue stays.
errs::Result<void> Caches::RefreshCatalogue(const ctx::Context& c) {
  return sign_in_.BackgroundGated(c, [this](const ctx::Context& hc) -> errs::Result<void> {
    KV_TRY(sign_in_.Login(hc));
    const VododediOptions& opts = s_.opts;
    std::vector<rx::CatalogProduct> rows;
    for (const std::vector<FilterItem>& filters : CatalogueCrawlFilters()) {
      const std::string category = CatalogueCategory(filters);
      KV_ASSIGN_OR_RETURN(
          std::vector<rx::CatalogProduct> crawled,
          (CrawlView<RawCatalogProduct, rx::CatalogProduct>(
              hc, x_, kCatalogueView, kCatalogueCrawlBound, filters, {},
              [](const RawCatalogProduct& raw) { return MapCatalogProduct(raw); })));
      for (rx::CatalogProduct& p : crawled) {
        // Set here because only this loop knows which filter list a product came from.
        p.category = category;
        rows.push_back(std::move(p));
      }
    }

    sync::MutexLock lock(s_.state);
    // Taken here, under the lock that guards the credentials: the store call
    // below runs inside a function the lock analysis cannot follow.
    const sourceid::Digest source = SnapshotSource(opts.scope, s_.creds);
    return KeepHeld(hc, opts, std::move(rows), s_.cached_catalogue, s_.cached_cat_at,
                    [&](std::span<const rx::CatalogProduct> kept, clock::Instant at) {
                      return opts.snapshots->ReplaceCatalogue(hc, s_.tenant, source, kept, at);
                    });
  });
}

// Afterwards a read finds the list cold until a refresh fills it again.
errs::Result<void> Caches::DropPrescriptions(const ctx::Context& c) {
  sync::MutexLock lock(s_.state);
  const sourceid::Digest source = SnapshotSource(s_.opts.scope, s_.creds);
  return DropHeld(s_.opts.snapshots != nullptr, s_.cached_rows, s_.cached_rows_at,
                  [&] { return s_.opts.snapshots->DeletePrescriptions(c, s_.tenant, source); });
}

errs::Result<void> Caches::DropCatalogue(const ctx::Context& c) {
  sync::MutexLock lock(s_.state);
  const sourceid::Digest source = SnapshotSource(s_.opts.scope, s_.creds);
  return DropHeld(s_.opts.snapshots != nullptr, s_.cached_catalogue, s_.cached_cat_at,
                  [&] { return s_.opts.snapshots->DeleteCatalogue(c, s_.tenant, source); });
}

// Looks up a session without creating one. The map keeps ownership; the caller borrows the
// pointer, and null means there is no session for this pharmacy.
PharmacySession* Vododedi::Existing(const tenant::ID& pharmacy) {
  sync::MutexLock lock(mu_);
  auto it = sessions_.find(pharmacy.String());
  return it == sessions_.end() ? nullptr : it->second.get();
}

// The shared path of both prescription lists. The read is noted before the rows are fetched, so a
// request that meets a cold list is noted as well.
errs::Result<rx::PrescriptionPage> Vododedi::PrescriptionPageOf(const ctx::Context& c,
                                                                const tenant::ID& pharmacy,
                                                                const rx::PageRequest& page,
                                                                bool new_only) {
  auto s = SessionOf(c, pharmacy);
  if (!s) return errs::Fail(UpstreamFault(s.error()));
  (*s)->state.warm->NoteRead(std::string(kWarmPrescriptions));
  auto rows = (*s)->state.Prescriptions(c);
  if (!rows) return errs::Fail(UpstreamFault(rows.error()));
  // Filtering comes before the window is worked out, so the page count covers just the rows that
  // can be shown: of 30 held rows with 5 new ones, it pages 5.
  if (new_only) {
    std::erase_if(*rows, [](const rx::Prescription& p) { return p.status != rx::Status("new"); });
  }
  const PageWindow window = WindowOf(rows->size(), page);
  return rx::PrescriptionPage{.rows = PageRows(*rows, window), .page_count = window.page_count};
}

// With history the held list also has confirmed, canceled and complete prescriptions, so it is
// narrowed to the new ones. Without history the refresh asks for new ones alone and nothing is
// filtered here.
errs::Result<rx::PrescriptionPage> Vododedi::ListPrescriptions(const ctx::Context& c,
                                                               const tenant::ID& pharmacy,
                                                               const rx::PageRequest& page) {
  return PrescriptionPageOf(c, pharmacy, page, static_cast<bool>(opts_.prescription_history));
}

// Shows the held list in every status it has.
errs::Result<rx::PrescriptionPage> Vododedi::ListPrescriptionInbox(const ctx::Context& c,
                                                                   const tenant::ID& pharmacy,
                                                                   const rx::PageRequest& page) {
  return PrescriptionPageOf(c, pharmacy, page, false);
}

// The page and its fetch time come from one snapshot, so they belong together even if a refresh
// finishes meanwhile.
errs::Result<rx::CatalogPage> Vododedi::ListInventoryProducts(const ctx::Context& c,
                                                              const tenant::ID& pharmacy,
                                                              const rx::PageRequest& page) {
  auto s = SessionOf(c, pharmacy);
  if (!s) return errs::Fail(UpstreamFault(s.error()));
  auto snapshot = (*s)->caches.CatalogueSnapshot(c);
  if (!snapshot) return errs::Fail(UpstreamFault(snapshot.error()));
  const PageWindow window = WindowOf(snapshot->rows.size(), page);
  return rx::CatalogPage{.fetched_at = snapshot->fetched_at,
                         .rows = PageRows(snapshot->rows, window),
                         .page_count = window.page_count};
}

// Failures pass through UpstreamFault here, whereas RefreshCatalogue returns them unchanged.
errs::Result<void> Vododedi::RefreshPrescriptions(const ctx::Context& c,
                                                  const tenant::ID& pharmacy) {
  auto s = SessionOf(c, pharmacy);
  if (!s) return errs::Fail(UpstreamFault(s.error()));
  auto done = (*s)->caches.RefreshPrescriptions(c);
  if (!done) return errs::Fail(UpstreamFault(done.error()));
  return {};
}

errs::Result<void> Vododedi::RefreshCatalogue(const ctx::Context& c, const tenant::ID& pharmacy) {
  KV_ASSIGN_OR_RETURN(PharmacySession * s, SessionOf(c, pharmacy));
  return s->caches.RefreshCatalogue(c);
}

// What is dropped is the prescription list, held and stored; no order data is touched.
errs::Result<void> Vododedi::InvalidateOrders(const ctx::Context& c, const tenant::ID& pharmacy) {
  KV_ASSIGN_OR_RETURN(PharmacySession * s, SessionOf(c, pharmacy));
  return s->caches.DropPrescriptions(c);
}

errs::Result<void> Vododedi::InvalidateCatalogue(const ctx::Context& c,
                                                 const tenant::ID& pharmacy) {
  KV_ASSIGN_OR_RETURN(PharmacySession * s, SessionOf(c, pharmacy));
  return s->caches.DropCatalogue(c);
}

// Returns the time of the last fetch as a list of one, or an empty list when nothing was fetched.
// With a store the answer comes from there, not from the session's memory; without one, memory is
// all there is.
errs::Result<std::vector<clock::Instant>> Vododedi::FetchTimes(const ctx::Context& c,
                                                               const tenant::ID& pharmacy,
                                                               bool catalogue) {
  if (!pharmacy.Validate()) return errs::Fail(kErrPharmacyRequired);
  if (errs::Error err = c.Err()) return errs::Fail(err);
  // Uses Existing instead of SessionOf, so asking for a time does not open a session. No session
  // simply means no time.
  if (!opts_.snapshots) {
    PharmacySession* s = Existing(pharmacy);
    std::optional<clock::Instant> at;
    if (s != nullptr) {
      at = catalogue ? s->caches.CatalogueFetchedAt() : s->caches.PrescriptionsFetchedAt();
    }
    if (!at) return std::vector<clock::Instant>{};
    return std::vector<clock::Instant>{*at};
  }
  // The credentials are needed for the digest under which the list is stored.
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
  // A stored list with a zero time counts as not fetched, the same rule ReadHeld applies.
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

}  // namespace kalvento::integrations::telemedicine
