/*
 * Fills a store with the history of a pharmacy so that benchmarks run against a full one. Seed
 * builds a Seeder, whose Run takes the steps one after another through Timed; a step with many
 * independent rows spreads them over threads with Parallel. No step hands its orders to the next:
 * Order(i) works an order out again from the seed and its index, so the office rows, protocols,
 * print log and shipping labels agree on it. Protocols, PrintLog and Labels also pick their
 * indexes by the same formula. The shared state is the tallies in seeded_ and count_, with mu_
 * held by the parallel writers.
 */
#include "bench/largepharmacy/seed.h"

#include <date/tz.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <random>
#include <thread>
#include <utility>
#include <vector>

#include "internal/domain/analytics/rollup.h"
#include "internal/domain/batchproduction/batch.h"
#include "internal/domain/batchproduction/numbers.h"
#include "internal/domain/batchproduction/release.h"
#include "internal/domain/inventory/expiry.h"
#include "internal/domain/inventory/product.h"
#include "internal/domain/orders/office.h"
#include "internal/domain/orders/office_rows.h"
#include "internal/domain/shipping/model.h"
#include "internal/domain/staff/staff.h"
#include "internal/domain/stations/station.h"
#include "internal/domain/weighing/record.h"
#include "internal/integrations/filling/lots_cache.h"
#include "internal/integrations/foreignsnapshots/stores.h"
#include "internal/integrations/office/cache.h"
#include "internal/integrations/release/signer.h"
#include "internal/kernel/auth/pin.h"
#include "internal/platform/format/format.h"
#include "internal/platform/sourceid/sourceid.h"
#include "internal/platform/sync/annotations.h"
#include "internal/platform/sync/sync.h"
#include "internal/repository/analytics/rollups.h"
#include "internal/repository/batches/repository.h"
#include "internal/repository/foreigncache/repository.h"
#include "internal/repository/inventory/products.h"
#include "internal/repository/printing/repository.h"
#include "internal/repository/settings/repository.h"
#include "internal/repository/shipping/stores.h"
#include "internal/repository/stations/repository.h"
#include "internal/repository/weighing/repository.h"

namespace kalvento::bench::largepharmacy {
namespace {

namespace ord = domain::orders;
namespace wg = domain::weighing;
namespace bp = domain::batchproduction;
using Clock = std::chrono::steady_clock;

// Order picks an entry by a random number modulo the array's length. Adding, removing or moving a
// name therefore changes which people a given seed produces.
constexpr std::string_view kFirstNames[] = {"Anna", "Jonas", "Lea",   "Felix", "Marie",
                                            "Paul", "Emma",  "Lukas", "Sofia", "Elias",
                                            "Mia",  "Ben",   "Lina",  "Noah",  "Clara"};
constexpr std::string_view kLastNames[] = {
    "Müller", "Schmidt",  "Schneider", "Fischer", "Weber",  "Meyer",   "Wagner",  "Becker",
    "Schulz", "Hoffmann", "Koch",      "Richter", "Klein",  "Wolf",    "Neumann", "Schwarz",
    "Krüger", "Hartmann", "Lange",     "Werner",  "Krause", "Lehmann", "Köhler",  "Maier"};
constexpr std::string_view kCities[] = {"Berlin",  "Hamburg", "München", "Köln",
                                        "Leipzig", "Dresden", "Potsdam", "Bremen"};
// The position matters: Products and Lots name product i after entry i % 8, so product 9 is
// "Amnesia Haze 10" with key prod-00010. Rollups pairs entry k with the slug of product k, which
// holds only while all of them count through this array the same way.
constexpr std::string_view kStrains[] = {"Pink Kush", "Amnesia Haze", "Gelato",     "Wedding Cake",
                                         "Bedrocan",  "Ghost Train",  "Jack Herer", "Gorilla Glue"};

// The order number shows its day: old numbers are low.
std::int64_t Serial(std::int64_t i) { return 100000 + i; }

// Runs work(i) for i in [0, n) on `writers` threads; the first failure
// stops the rest and is returned.
errs::Result<void> Parallel(int writers, std::int64_t n,
                            const std::function<errs::Result<void>(std::int64_t)>& work) {
  // Shared by all threads; each next++ claims one index, so no index is worked twice. Threads run
  // past n when the work is used up, which ends their loops. With one writer the indexes come
  // strictly in the order 0, 1, 2 and so on, which Batches counts on.
  std::atomic<std::int64_t> next{0};
  std::mutex mu;
  errs::Error first;
  std::atomic<bool> failed{false};
  {
    // work runs on several threads at once, so whatever it shares must be locked or atomic. The
    // inner block is there for its closing brace: the jthreads join as the vector is destroyed,
    // and until then they use the locals above by reference.
    std::vector<std::jthread> threads;
    // A writer count of zero or less still gets one thread, so the work is done rather than
    // silently skipped.
    for (int t = 0; t < std::max(1, writers); ++t) {
      threads.emplace_back([&] {
        // failed is looked at before each item, not during one: when one thread fails, the others
        // finish the item they hold and then stop. Items already written stay written.
        for (std::int64_t i = next++; i < n && !failed; i = next++) {
          auto done = work(i);
          if (!done) {
            std::lock_guard lock(mu);
            // Keeps the failure that took the lock first, which need not be the one with the
            // lowest index. Later failures of threads still at work are dropped.
            if (!first) first = done.error();
            failed = true;
          }
        }
      });
    }
  }
  // Read without the lock because every thread has been joined by now. With n at zero no work ran,
  // first is still empty and the result is a success.
  if (first) return errs::Fail(first);
  return {};
}

// The rows the office reload reads from the shop.
class SeededShop final : public ord::OfficeReader {
 public:
  explicit SeededShop(std::vector<ord::OfficeRow> rows) : rows_(std::move(rows)) {}
  // Answers with every row it was given, whatever the tenant, the instant or the filter. The
  // caller has to hand over just the rows of the window, as Orders does. The rows are copied out,
  // so a second read gets the same answer.
  errs::Result<std::vector<ord::OfficeRow>> OfficeOrders(const ctx::Context&, const tenant::ID&,
                                                         clock::Instant,
                                                         const ord::OfficeFilter&) override {
    return rows_;
  }

 private:
  std::vector<ord::OfficeRow> rows_;
};

// The shop keeps nothing of its own to forget before a reload.
class NothingToForget final : public ord::OfficeRefresher {
 public:
  errs::Result<void> InvalidateOffice(const ctx::Context&, const tenant::ID&) override {
    return {};
  }
};

class Seeder {
 public:
  // Keeps the context and the options by reference: both must outlive the Seeder. Seed meets this
  // by running a temporary Seeder within one call. locate_zone throws if the time zone database
  // lacks the zone, before anything is written.
  Seeder(const ctx::Context& c, std::shared_ptr<store::Store> st, const SeedOptions& o)
      : c_(c),
        st_(std::move(st)),
        o_(o),
        zone_(date::locate_zone("Europe/Berlin")),
        random_(o.seed) {}

  errs::Result<Seeded> Run() {
    // The weighing chain can be seeded alone because Protocols needs nothing the other steps
    // write: it gets its orders from Order. In the returned Seeded, only the protocol count is
    // then filled in.
    if (o_.chain_only) {
      KV_TRY(Timed("protocols", [&] { return Protocols(); }));
      return seeded_;
    }
    KV_TRY(Timed("staff", [&] { return Staff(); }));
    KV_TRY(Timed("stations", [&] { return Stations(); }));
    KV_TRY(Timed("products", [&] { return Products(); }));
    KV_TRY(Timed("lots", [&] { return Lots(); }));
    KV_TRY(Timed("orders of the office window", [&] { return Orders(); }));
    KV_TRY(Timed("rollups", [&] { return Rollups(); }));
    // The print log's label dates go into the journal before the weighing
    // protocols, so that the journal's last entry is a protocol: the
    // benchmarks append its bytes as the bare floor of a weighing.
    KV_TRY(Timed("print log", [&] { return PrintLog(); }));
    KV_TRY(Timed("protocols", [&] { return Protocols(); }));
    KV_TRY(Timed("batches", [&] { return Batches(); }));
    KV_TRY(Timed("shipping labels", [&] { return Labels(); }));
    return seeded_;
  }

 private:
  // One order of the two years, made from its index alone.
  struct OrderFacts {
    std::int64_t index = 0;
    clock::Instant created{};
    ord::Status status{};
    bool shipping = false;
    std::string first_name, last_name, city;
    double value = 0;
  };

  // Each index gets its own generator, so the result depends neither on the thread nor on which
  // orders were made before. The factor keeps neighbouring seeds apart: seed 1 starts its
  // generators at 1000003 and seed 2 at 2000006, so they share none within the first million
  // orders. The draws below are taken in a fixed order; a new draw in the middle changes every
  // field after it. orders_per_day must not be zero, as the index is divided by it.
  OrderFacts Order(std::int64_t i) const {
    std::mt19937_64 r(o_.seed * 1000003 + static_cast<std::uint64_t>(i));
    const Sizes& s = o_.sizes;
    const std::int64_t total = static_cast<std::int64_t>(s.days) * s.orders_per_day;
    const std::int64_t day = i / s.orders_per_day;  // 0 the oldest day
    // Days are counted back from now, not from midnight. The newest day is days - 1, so it starts
    // at now - 24h + 7h, 17 hours ago, and its last order comes a little over 5 hours ago. The
    // other steps add at most 4 hours to this time for weighing, printing and labels, so those
    // stay in the past too; a longer delay there has to respect this margin.
    const clock::Instant day_start =
        o_.now - std::chrono::hours(24) * (s.days - day) + std::chrono::hours(7);
    OrderFacts f;
    f.index = i;
    f.created = day_start + std::chrono::seconds(r() % (12 * 3600));
    // Old orders are done: complete, delivered (shipped, not yet closed) or
    // cancelled, and a few stay on hold for good; the last weeks' are
    // spread over every state.
    const std::int64_t age_days = (total - i) / s.orders_per_day;
    const std::uint64_t roll = r() % 100;
    std::uint8_t status = 0;
    // With 100 orders a day and 73000 in total, index 71500 has age 1500 / 100 = 15 and counts as
    // old, while 71501 has age 14 and counts as recent.
    if (age_days > 14) {
      // Rolls 0 to 79 give 7, 80 to 90 give 6, 91 to 98 give 8 and 99 gives 12: shares of 80, 11,
      // 8 and 1 percent.
      status = roll < 80 ? 7 : (roll < 91 ? 6 : (roll < 99 ? 8 : 12));
    } else {
      // Covers 1 to 12 almost evenly; a roll of 37 gives 1 + 1 = 2. The 1 + keeps 0 out, which is
      // never used as a status here.
      status = static_cast<std::uint8_t>(1 + roll % 12);
    }
    f.status = ord::Status(status);
    // The 65 percent is repeated in Rollups as the share of shipping orders; change both together.
    f.shipping = r() % 100 < 65;
    f.first_name = std::string(kFirstNames[r() % std::size(kFirstNames)]);
    f.last_name = std::string(kLastNames[r() % std::size(kLastNames)]);
    f.city = std::string(kCities[r() % std::size(kCities)]);
    // Whole cents from 25.00 to 324.99.
    f.value = 25.0 + static_cast<double>(r() % 30000) / 100.0;
    return f;
  }

  // Runs one step and reports its rows and seconds to the optional progress callback. count_ is
  // set to zero first so that the step can simply count up, or assign its number as Orders does. A
  // failed step is wrapped with its name and reports no progress.
  errs::Result<void> Timed(std::string_view kind, const std::function<errs::Result<void>()>& fn) {
    const auto t0 = Clock::now();
    const std::int64_t before = count_;
    count_ = 0;
    auto done = fn();
    if (!done) return errs::Fail(errs::Errorf("seeding %s: %w", kind, done.error()));
    if (o_.progress) {
      o_.progress(kind, count_, std::chrono::duration<double>(Clock::now() - t0).count());
    }
    // Adds the earlier steps' rows back, so between steps count_ holds the total so far.
    count_ += before;
    return {};
  }

  errs::Result<void> Staff() {
    auto repo = std::make_shared<repository::settings::Repository>(*st_);
    // One hash for every PIN: argon2id is the slow part, not the writes.
    KV_ASSIGN_OR_RETURN(std::string hash, auth::HashPIN("4711"));
    using domain::staff::Position;
    const Position positions[] = {Position::kFilling, Position::kShipping, Position::kPharmacist};
    for (int i = 0; i < o_.sizes.staff; ++i) {
      domain::staff::Entry e{.account_id = format::Sprintf("staff-%02d", i + 1),
                             .pin_hash = hash,
                             .positions = {positions[i % 3]},
                             .version = 0};
      // Every fifth employee gets a second position, the next one in the cycle and so never the
      // one already held. Employee 0 has filling and shipping, employee 5 has pharmacist and
      // filling.
      if (i % 5 == 0) e.positions.push_back(positions[(i + 1) % 3]);
      KV_TRY(repo->SaveEmployee(c_, o_.tenant, e));
      ++seeded_.staff;
      ++count_;
    }
    return {};
  }

  errs::Result<void> Stations() {
    repository::stations::Repository repo(*st_);
    using domain::stations::Room;
    // The rooms repeat in this order, so station-01 is in the office, station-02 in filling and
    // station-03 in shipping. PrintLog names station-01 and station-03 as the places it prints
    // from, which ties it to this order and to there being three stations.
    const Room rooms[] = {Room::kOffice, Room::kFilling, Room::kShipping};
    for (int i = 0; i < o_.sizes.stations; ++i) {
      KV_TRY(repo.Register(c_, o_.tenant,
                           {.id = format::Sprintf("station-%02d", i + 1),
                            .label = format::Sprintf("Arbeitsplatz %d", i + 1),
                            .room = rooms[i % 3]}));
      ++seeded_.stations;
      ++count_;
    }
    return {};
  }

  errs::Result<void> Products() {
    repository::inventory::Products repo(*st_);
    return Parallel(o_.writers, o_.sizes.products, [&](std::int64_t i) -> errs::Result<void> {
      // A generator per product, as in Order: the writers take products in any order, and one
      // shared generator would make the data depend on their timing and need a lock.
      std::mt19937_64 r(o_.seed * 7919 + static_cast<std::uint64_t>(i));
      domain::inventory::Product p;
      p.key = ProductKey(i);
      p.name = format::Sprintf("%s %d", kStrains[i % std::size(kStrains)], i + 1);
      p.slug = p.key;
      p.kind = domain::inventory::Kind::kFlower;
      p.thc = std::to_string(15 + r() % 15);
      p.cbd = std::to_string(r() % 2);
      p.producer = "Hersteller " + std::to_string(1 + r() % 40);
      p.strain = std::string(kStrains[i % std::size(kStrains)]);
      p.pzn = format::Sprintf("%08d", 10000000 + i);
      // Products 0, 10, 20 and so on are inactive, one in ten.
      p.active = i % 10 != 0;
      p.source = domain::inventory::Source::kManual;
      // Some whole number of days back, from 0 to days - 1. The modulo needs days to be at least
      // 1, which Scaled keeps to.
      p.first_seen_at = o_.now - std::chrono::hours(24 * (r() % o_.sizes.days));
      p.updated_at = p.first_seen_at;
      KV_TRY(repo.Create(c_, o_.tenant, p));
      ++count_;
      // count_ is atomic, but seeded_ is plain data, so its counter needs the lock. It is taken
      // after the write, so the writers do not wait for each other's store calls.
      sync::MutexLock lock(mu_);
      ++seeded_.products;
      return {};
    });
  }

  // The lots of every product as the filling bench's lot cache stores
  // them (one snapshot per product of the dashboard account), one to three
  // per product: the oldest partly sold, a few expired or expiring soon, as
  // on the shelves of a pharmacy that has sold for two years.
  errs::Result<void> Lots() {
    const integrations::foreignsnapshots::ForeignSnapshotStore snapshots(
        std::make_shared<repository::foreigncache::Repository>(*st_));
    return Parallel(o_.writers, o_.sizes.products, [&](std::int64_t i) -> errs::Result<void> {
      std::mt19937_64 r(o_.seed * 104729 + static_cast<std::uint64_t>(i));
      const std::string key = ProductKey(i);
      // Key and name are built just as in Products; if one changes alone, the lots no longer carry
      // their product's name.
      const std::string name = format::Sprintf("%s %d", kStrains[i % std::size(kStrains)], i + 1);
      // rows starts as an empty list instead of being left unset, because the loop below appends
      // through it. The fetch time lies within the last hour and is passed to Replace again beside
      // the payload.
      integrations::foreignsnapshots::FillingProductSnapshot payload{
          .rows = std::vector<integrations::foreignsnapshots::Wire<domain::inventory::Batch>>{},
          .fetched_at = o_.now - std::chrono::minutes(r() % 60)};
      const int lots = 1 + static_cast<int>(r() % 3);
      // The first lot expires between 60 days ago and 299 days ahead, the second 120 to 479 days
      // ahead and the third 300 to 659.
      for (int l = 0; l < lots; ++l) {
        // Expiry from 60 days past (a lot not yet cleared out) to almost
        // two years ahead; the later lots expire later.
        const auto expiry = std::chrono::floor<std::chrono::days>(o_.now) +
                            std::chrono::days(-60 + l * 180 + static_cast<int>(r() % 360));
        const std::int64_t initial = 1000 * (250 + static_cast<std::int64_t>(r() % 750));
        // Only the first lot has sales, from 0 to 89 percent, so it never sells out. An initial
        // 400000 with a draw of 45 gives 180000; initial is a multiple of 1000, so the division
        // leaves no remainder.
        const std::int64_t sold = l == 0 ? initial * static_cast<std::int64_t>(r() % 90) / 100 : 0;
        payload.rows->push_back({domain::inventory::Batch{
            .charge = format::Sprintf("L%05d-%d", i + 1, l + 1),
            .slug = key,
            .name = name,
            .expiry = domain::inventory::DayText(expiry, zone_),
            .initial_grams = domain::inventory::Grams(initial),
            .sold_grams = domain::inventory::Grams(sold),
            .stock_known = true,
            .ek_price_per_gram =
                domain::inventory::PricePerGram(450 + static_cast<std::int64_t>(r() % 400))}});
      }
      // The snapshot is filed under this identity. Whoever wants to read it back has to compute
      // the same one, which LotsIdentity allows from the product index alone.
      KV_ASSIGN_OR_RETURN(const sourceid::Digest identity, LotsIdentity(i));
      KV_TRY(snapshots.Replace(c_, o_.tenant, integrations::foreignsnapshots::Key::kFillingLots,
                               identity, payload.fetched_at, payload));
      sync::MutexLock lock(mu_);
      seeded_.lots += lots;
      count_ += lots;
      return {};
    });
  }

  // Makes the newest orders, hands them to the office cache as if the shop had sent them, and lets
  // the cache write its own stored document. The window is capped at the seeded days, so the first
  // index cannot fall below zero: with 730 days, 60 office days and 100 orders a day it runs from
  // 67000 to 72999.
  errs::Result<void> Orders() {
    const std::int64_t total = static_cast<std::int64_t>(o_.sizes.days) * o_.sizes.orders_per_day;
    const std::int64_t window =
        static_cast<std::int64_t>(std::min(o_.sizes.office_days, o_.sizes.days)) *
        o_.sizes.orders_per_day;
    // The office reload reads the window's orders from the shop and keeps
    // the open ones: the stored document the inbox is answered from.
    std::vector<ord::OfficeRow> rows;
    for (std::int64_t i = total - window; i < total; ++i) {
      const OrderFacts f = Order(i);
      ord::OfficeRow row;
      row.number = ord::ParseOrderNumber(OrderNumber(i)).value();
      row.shop_id = format::Sprintf("shop-%d", Serial(i));
      row.status = f.status;
      // Payment, prescription and channel follow the index instead of a random draw. The 1 + keeps
      // them at 1 to 4 and 1 to 3, so zero does not occur.
      row.payment = ord::PaymentStatus(static_cast<std::uint8_t>(1 + i % 4));
      row.prescription = ord::PrescriptionStatus(static_cast<std::uint8_t>(1 + i % 3));
      row.channel = ord::Channel(static_cast<std::uint8_t>(1 + i % 3));
      row.delivery_method = f.shipping ? "DHL" : "Abholung";
      row.delivery = f.shipping ? "standard" : "pickup";
      row.created_at = f.created;
      row.first_name = f.first_name;
      row.last_name = f.last_name;
      row.city = f.city;
      row.value = f.value;
      row.value_known = true;
      // The shop stamps every order with lines with its intake document's
      // fingerprint, which the inbox looks its approval up by.
      row.intake_fingerprint = std::string(64, '0');
      // Writes the index in hexadecimal from the right end into the 64 zeros, lowest digit first,
      // so each order gets a fingerprint of its own. Index 300 is 0x12c: c goes to position 63, 2
      // to 62 and 1 to 61.
      for (std::uint64_t n = static_cast<std::uint64_t>(i), at = 64; n != 0 && at > 0; n >>= 4) {
        row.intake_fingerprint[--at] = "0123456789abcdef"[n & 15];
      }
      rows.push_back(std::move(row));
    }
    // rows is moved into the shop here and must not be used afterwards; the counts below come from
    // what the cache returns. Its clock stands still at the seed's now, so the window it works out
    // matches the dates of the orders.
    integrations::office::PersistentOfficeCache office(integrations::office::OfficeCacheOptions{
        .store = st_,
        .upstream = std::make_shared<SeededShop>(std::move(rows)),
        .invalidate = std::make_shared<NothingToForget>(),
        .now = [now = o_.now] { return now; },
        .zone = zone_,
        .refresh_rooms = {},
        .delivery_source = {},
        .before_write = {}});
    KV_TRY(office.InvalidateOffice(c_, o_.tenant));
    KV_ASSIGN_OR_RETURN(auto stored, office.OfficeSnapshotRows(c_, o_.tenant, o_.now));
    seeded_.office_rows = static_cast<std::int64_t>(stored.size());
    // Counts the orders of all days, though only the office window's are written. The figure is
    // the size of the history Order can produce, not a number of stored rows.
    seeded_.orders = total;
    // The older orders live in the shop alone: what is written here is the
    // office window's.
    count_ = seeded_.office_rows;
    // The names the benchmarks search for belong to an order the inbox
    // lists: a closed one is stored but never shown, so a search for it
    // finds nothing.
    const std::vector<ord::OfficeRow> inbox = ord::FilterOpenOffice(stored, o_.now, {});
    seeded_.inbox_rows = static_cast<std::int64_t>(inbox.size());
    // With an empty inbox some_order and some_last_name keep their initial values, so a caller has
    // to expect that no order could be named.
    if (!inbox.empty()) {
      const ord::OfficeRow& middle = inbox[inbox.size() / 2];
      seeded_.some_order = middle.number.String();
      seeded_.some_last_name = middle.last_name;
    }
    return {};
  }

  // The daily figures are drawn per day and not summed from Order, so they resemble the seeded
  // orders without adding up to them.
  errs::Result<void> Rollups() {
    repository::analytics::Rollups repo(*st_);
    const auto today = domain::analytics::DayOf(o_.now, zone_);
    return Parallel(o_.writers, o_.sizes.days, [&](std::int64_t d) -> errs::Result<void> {
      domain::analytics::DayRollup rollup;
      // d = 0 is yesterday and the last d lies days days back. Today gets no rollup.
      rollup.day = today.AddDays(-static_cast<int>(d) - 1);
      auto& t = rollup.totals;
      std::mt19937_64 r(o_.seed * 31 + static_cast<std::uint64_t>(d));
      t.orders = o_.sizes.orders_per_day - 10 + static_cast<std::int64_t>(r() % 20);
      t.shipping_orders = t.orders * 65 / 100;
      t.fulfilled_orders = t.orders * 9 / 10;
      t.fulfilled_shipping_orders = t.shipping_orders * 9 / 10;
      // Taken as the remainder, so that shipping and pickup always add up despite rounding. 100
      // orders give 65 shipped and 90 fulfilled; of the shipped 65 * 9 / 10 = 58 are fulfilled,
      // which leaves 32 pickups.
      t.fulfilled_pickup_orders = t.fulfilled_orders - t.fulfilled_shipping_orders;
      t.grams = static_cast<double>(t.orders) * 12.5;
      t.revenue = static_cast<double>(t.orders) * 140.0;
      t.shipping_grams = t.grams * 0.65;
      t.shipping_revenue = t.revenue * 0.65;
      t.items = t.orders * 2;
      t.avg_order_value = 140.0;
      // Follows from the constants above: 140.0 per order divided by 12.5 grams per order is 11.2.
      // Changing one of them calls for changing this too.
      t.avg_price_per_gram = 11.2;
      for (int p = 0; p < 12; ++p) {
        // Starts one strain further each day, so the ranking differs from day to day. The slug has
        // the form ProductKey(k) gives and so names a seeded product, provided at least eight were
        // seeded.
        const std::size_t k = (d + p) % std::size(kStrains);
        t.products.push_back({.name = std::string(kStrains[k]),
                              .slug = format::Sprintf("prod-%05d", k + 1),
                              .thc = "22",
                              .cbd = "1",
                              .grams = 100.0 - p * 5,
                              .revenue = 1000.0 - p * 50,
                              .items = 20 - p,
                              .items_without_figures = 0,
                              .orders = 15 - p});
      }
      KV_TRY(repo.SaveDayRollup(c_, o_.tenant, rollup));
      sync::MutexLock lock(mu_);
      ++seeded_.rollups;
      ++count_;
      return {};
    });
  }

  // One weighing of order i: the journal serialises the chain, so one
  // writer appends after the other.
  errs::Result<void> Protocols() {
    repository::weighing::Repository repo(*st_);
    KV_ASSIGN_OR_RETURN(const wg::Operator op, wg::ParseOperator("Apothekerin Seidel"));
    const std::int64_t total = static_cast<std::int64_t>(o_.sizes.days) * o_.sizes.orders_per_day;
    const std::int64_t n = std::min<std::int64_t>(o_.sizes.protocols, total);
    for (std::int64_t k = 0; k < n; ++k) {
      // Spread over the two years, oldest first, as the chain grew.
      const std::int64_t i = k * total / n;
      const OrderFacts f = Order(i);
      KV_ASSIGN_OR_RETURN(wg::Record record, Protocol(i, f, op));
      KV_TRY(repo.Append(c_, o_.tenant, false, record));
      ++seeded_.protocols;
      ++count_;
    }
    return {};
  }

  // Builds the record without writing it. The mass in the item, the mass in the record and the
  // comparison all come from the one measurement, so they cannot contradict each other.
  errs::Result<wg::Record> Protocol(std::int64_t i, const OrderFacts& f,
                                    const wg::Operator& op) const {
    KV_ASSIGN_OR_RETURN(wg::OrderNumber order, wg::ParseOrderNumber(OrderNumber(i)));
    // Targets of 5000, 10000, 15000 or 20000 milligrams. The measured mass lies 0 to 60 milligrams
    // above: order 20 has target 5000 and measures 5060, which at 1.2 percent is the largest
    // deviation.
    const wg::Mass target(5000 * (1 + i % 4));
    wg::RecordItem item{
        .name = std::string(kStrains[i % std::size(kStrains)]),
        .thc = "22",
        .cbd = "1",
        .target = target,
        .target_stated = true,
        .batch_number = format::Sprintf("CH-%05d", i % 5000),
    };
    const wg::Measurement measurement =
        wg::Measurement::Manual(wg::Mass(target.Milligrams() + (i % 7) * 10));
    item.measured = measurement.Mass();
    item.measured_set = true;
    KV_ASSIGN_OR_RETURN(
        wg::Comparison comparison,
        wg::Compare(wg::Target(target, true, 1), measurement, wg::DefaultPercentTolerance()));
    wg::Record record;
    record.order = order;
    record.recorded_at = f.created + std::chrono::hours(2);
    record.op = op;
    record.source = measurement.Source();
    record.customer = wg::Customer{.first_name = f.first_name, .last_name = f.last_name};
    record.kind = wg::Kind::kFlower;
    record.measured = measurement.Mass();
    record.comparison = comparison;
    record.packmittel = "Braunglas 100 ml";
    record.package_count = 1;
    record.product_name = item.name;
    record.items = {item};
    return record;
  }

  // The charge has the same form as the batch number in Protocol, so a protocol whose i % 5000 is
  // below the number of batches refers to a batch written here.
  errs::Result<void> Batches() {
    repository::batches::Repository repo(*st_);
    KV_ASSIGN_OR_RETURN(std::shared_ptr<const integrations::release::Signer> signer,
                        integrations::release::NewSigner(o_.release_key));
    const std::int64_t n = o_.sizes.batches;
    // One writer: each run's write keeps its day's total, which concurrent
    // writers of one day would keep conflicting on.
    return Parallel(1, n, [&](std::int64_t k) -> errs::Result<void> {
      // Whole days back, oldest batch first: with 730 days and 1000 batches, k = 0 lies 730 days
      // back and k = 500 lies 365.
      const clock::Instant at = o_.now - std::chrono::hours(24) * (o_.sizes.days * (n - k) /
                                                                   std::max<std::int64_t>(n, 1));
      KV_ASSIGN_OR_RETURN(bp::Charge charge,
                          bp::ParseCharge(format::Sprintf("CH-%05d", static_cast<int>(k))));
      KV_ASSIGN_OR_RETURN(
          bp::Batch batch,
          bp::NewBatch(bp::BatchInput{
              .product = bp::Product{.name = std::string(kStrains[k % std::size(kStrains)])},
              .charge = charge.String(),
              .fill_weight = 5000,
              .package_count = 20,
              .operator_name = "Apothekerin Seidel",
              .storage_location = "Defekturschrank",
              .scale = "Waage 1",
              .now = at,
              .location = zone_,
              .packages_today = 0,
              .sequence = 1,
          }));
      // Stored released in one write (the release benchmark measures the
      // runs' own path).
      batch.actual_weights = std::vector<bp::Milligrams>(20, 5000);
      const bp::Releaser releaser(
          std::make_unique<bp::FuncClock>([at] { return at + std::chrono::hours(1); }), signer,
          nullptr);
      // Release works on the batch in place, so it must come before Save; the other way round the
      // store would hold an unreleased batch.
      KV_TRY(releaser.Release(o_.tenant, &batch, bp::ReleaseRequest{.pharmacist = "Seidel"}));
      KV_TRY(repo.Save(c_, o_.tenant, batch));
      sync::MutexLock lock(mu_);
      ++seeded_.batches;
      ++count_;
      return {};
    });
  }

  // A patient label for each weighed order, whose first print the log
  // keeps as the order's label date for good. The log itself keeps only
  // its last entries (kKeptEntries) and deletes older ones as it records,
  // so the shipping labels of the shipped orders are printed for the orders
  // of those last entries only. One writer: the log numbers its entries.
  errs::Result<void> PrintLog() {
    repository::printing::Repository repo(*st_);
    const std::int64_t total = static_cast<std::int64_t>(o_.sizes.days) * o_.sizes.orders_per_day;
    const std::int64_t n = std::min<std::int64_t>(o_.sizes.protocols, total);
    // Goes negative when there are fewer weighings than kept entries, and then every shipped order
    // gets its second print. If the log kept 200, a run of 1000 would print shipping labels from k
    // = 800 on.
    const std::int64_t shipping_from =
        n - static_cast<std::int64_t>(repository::printing::kKeptEntries);
    for (std::int64_t k = 0; k < n; ++k) {
      const std::int64_t i = k * total / n;
      const OrderFacts f = Order(i);
      repository::printing::Attempt attempt{.order_number = OrderNumber(i),
                                            .doc_type = "label",
                                            .printer = "Etikettendrucker 1",
                                            .station_id = "station-01",
                                            .copies = 1,
                                            .ok = true};
      KV_TRY(repo.Record(c_, o_.tenant, attempt, f.created + std::chrono::hours(3)));
      // Counts what was recorded, not what the log still holds at the end.
      ++seeded_.print_entries;
      ++count_;
      if (k < shipping_from || !f.shipping) continue;
      attempt.doc_type = "shipping-label";
      attempt.printer = "Versanddrucker";
      attempt.station_id = "station-03";
      KV_TRY(repo.Record(c_, o_.tenant, attempt, f.created + std::chrono::hours(4)));
      ++seeded_.print_entries;
      ++count_;
    }
    return {};
  }

  errs::Result<void> Labels() {
    repository::shipping::Labels labels{repository::shipping::DocumentsHandle(st_->Documents())};
    const std::int64_t total = static_cast<std::int64_t>(o_.sizes.days) * o_.sizes.orders_per_day;
    const std::int64_t n = std::min<std::int64_t>(o_.sizes.protocols, total);
    return Parallel(o_.writers, n, [&](std::int64_t k) -> errs::Result<void> {
      const std::int64_t i = k * total / n;
      const OrderFacts f = Order(i);
      // A pickup order has no label and is not counted, so seeded_.labels ends up near 65 percent
      // of the weighings.
      if (!f.shipping) return {};
      // The creation time matches the shipping label's print time in PrintLog, 4 hours after the
      // order. The tracking number is always 20 digits: order 0 gets 00340434000000100000. The PDF
      // is 1200 bytes of filler that give the document a size and cannot be opened.
      domain::shipping::Label label{
          .order = OrderNumber(i),
          .tracking = format::Sprintf("00340434%012d", Serial(i)),
          .carrier = domain::shipping::Carrier::kDHL,
          .url = "",
          .pdf = std::string(1200, 'L'),
          .filename = "label-" + OrderNumber(i) + ".pdf",
          .content_type = "application/pdf",
          .created_at = f.created + std::chrono::hours(4),
          .simulated = true,
      };
      KV_TRY(labels.Store(c_, o_.tenant, label));
      sync::MutexLock lock(mu_);
      ++seeded_.labels;
      ++count_;
      return {};
    });
  }

  const ctx::Context& c_;
  std::shared_ptr<store::Store> st_;
  const SeedOptions& o_;
  const date::time_zone* zone_;
  std::mt19937_64 random_;
  // Held by the parallel writers while they count what they seeded.
  sync::Mutex mu_ KV_GUARDS_OPERATION("the parallel writers' tallies");
  // Steps without threads write to it without the lock, since Parallel has joined its threads
  // before the next step begins.
  Seeded seeded_{};
  std::atomic<std::int64_t> count_{0};
};

}  // namespace

// orders_per_day is left as it is, so the number of orders follows days. The other sizes are
// rounded to the nearest whole number and never drop below 1, which the divisions and modulos in
// Seeder rely on.
Sizes Sizes::Scaled(double factor) const {
  const auto scale = [factor](int n) { return std::max(1, static_cast<int>(n * factor + 0.5)); };
  Sizes s = *this;
  s.days = scale(days);
  s.products = scale(products);
  // Staff and stations shrink to 3 at the lowest, one for each position or room, and never grow.
  // Of 20 staff, a factor of 0.01 leaves 3 and a factor of 2 still 20; a starting value below 3
  // stays.
  s.staff = std::min(staff, std::max(3, scale(staff)));
  s.stations = std::min(stations, std::max(3, scale(stations)));
  s.protocols = scale(protocols);
  s.batches = scale(batches);
  // Uses the days already scaled above, so it has to come after them: 60 office days over a
  // history cut to 7 days become 7.
  s.office_days = std::min(office_days, s.days);
  return s;
}

std::string OrderNumber(std::int64_t i) { return format::Sprintf("B-%d", Serial(i)); }

// Keys count from 1 while indexes count from 0: index 0 is prod-00001.
std::string ProductKey(std::int64_t i) { return format::Sprintf("prod-%05d", i + 1); }

errs::Result<sourceid::Digest> LotsIdentity(std::int64_t i) {
  // A dashboard account of the seeded pharmacy's own, not a server's: the
  // stored lots have a real pharmacy's shape and size.
  KV_ASSIGN_OR_RETURN(const sourceid::Scope scope,
                      sourceid::Scope::FromKey("lot-scope-of-the-large-pharmacy1"));
  return integrations::filling::FillingLotIdentity(
      scope, sourceid::Sum("dashboard-account", "large-pharmacy"), domain::inventory::Kind::kFlower,
      ProductKey(i));
}

errs::Result<Seeded> Seed(const ctx::Context& c, const std::shared_ptr<store::Store>& st,
                          const SeedOptions& options) {
  return Seeder(c, st, options).Run();
}

}  // namespace kalvento::bench::largepharmacy
