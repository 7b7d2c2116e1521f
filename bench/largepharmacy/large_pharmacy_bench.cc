// The working paths of a large pharmacy (seed.h) against their floors,
// each through the comparison frame (bench/common/compare.h):
//
//   - the office inbox (first page, as the view sorts it; each row with its
//     intake approval, read from the stored approval records as the server
//     reads them) and the inbox
//     searched by an order number and by a customer's name, p50 and p99 of
//     50 keep-alive TLS clients on the real handler chain, each timed on a
//     hit (the answer kept from the read before) and on a miss: rounds in
//     which every client asks once at the same moment, each round after an
//     order's status write through the office as the shop's write-back
//     reports it (the pending mark, then the confirmed status). The floor
//     runs on the same server, its listener, TLS and I/O threads, without
//     the API's handler chain: on a hit it sends the bytes of the route's
//     answer, kept from one answer and sent from where they are kept (no
//     copy for each client, as ours sends a kept answer); on a miss the
//     first of its requests after the write starts, as ours does, from the
//     office document the writer holds (the rows it just wrote, decoded,
//     taken from the office as ours takes them: no store round trip) while
//     the others wait for it: it keeps the open rows the route's filter
//     keeps (the search's text matched as the inbox matches it), writes
//     the answer of them, each row's text and the answer's other parts
//     taken as encoded in that state of the inbox (the status writes move
//     it between two, each answer split at its rows before the pairs run,
//     and a made answer that lists other rows fails the block), and then
//     each request sends those bytes. That is the least work that answers
//     from what a write leaves held: ours builds the answer once a write
//     (the other requests wait for that build), encoding only the rows
//     that changed;
//   - the first page as a browser fetches it, p50 and p99 of 50 clients:
//     each takes gzip and sends the If-None-Match of its own last answer,
//     in rounds of three, the first after an order's status write (each
//     client is sent the new answer's gzip form once), the other two with
//     the inbox unchanged (each client is answered 304). The floor keeps
//     the route's gzip form and tag of each of the two states the status
//     writes move the inbox between; its first request after a write reads
//     the stored office document (one round trip through the bare store),
//     and then each request is sent those bytes and tag, or 304 when it
//     names the tag;
//   - one order's details with its prescription, read from the shop's held
//     order details and completed from the catalogue (the order-details
//     view's read), p50 and p99 of 50 clients, on a hit and on a miss. A
//     hit's floor sends the answer's bytes. A miss is a round after the
//     shop's refresh holds a new detail snapshot in which that order's
//     status changed (stored through the order cache the route reads, as
//     a refresh stores it); the floor's first request after the change
//     looks the order up where the cache holds it (one visit of the held
//     order by its number) while the others wait for that look-up, and
//     then each sends the bytes: it skips the catalogue join and the
//     encoding, which ours makes once for the round;
//   - one order's status change as the shop's write-back reports it to the
//     office (the pending mark, then the confirmed status: two writes of
//     the office document, each read, patched, encoded and stored at the
//     version it read) against the bare store putting the same bytes, the
//     sealed office document, twice (onto a twin of its own, at the version
//     it wrote last): the least work that stores what a change stores;
//   - recording a weighing from the balance (the journal append with its
//     capture receipt) against the bare store appending the same two
//     entries after reading the newest of their references, as a capture
//     must;
//   - verifying the whole protocol chain, by the processor time spent per
//     verification in this process and in PostgreSQL's backends (see
//     ChainSides). Ours asks the protocol repository, whose journal reads
//     the rows in batches on connections of its own and checks them on
//     several threads. The floor reads the same columns of the same rows
//     (number, sealed frame, stored link and hash, creation time) by the
//     journal's own statement, batch by batch (so that PostgreSQL does the
//     same work for both), on one connection and on one thread opens each
//     frame with the same cipher and purpose, recomputes its chain hash
//     with one hasher, compares it with the stored hash and the link with
//     the hash before it, and counts the entries: the least work that
//     gives the same answer from the stored journal. SHA-256 over the
//     entries already decoded in memory is printed beside them;
//   - releasing a batch run (sign and store) against the bare signature
//     plus a put of the same bytes;
//   - the analytics figures of 365 days through the rollup store against
//     bare reads of the same documents.
//
//   KALVENTO_TEST_DATABASE_URL=postgres://... large_pharmacy_bench
//
// The served routes' server runs in this process, its I/O and worker
// threads on the peer's cores beside PostgreSQL: both sides have their
// clients on the client's cores and their server and its store on the
// peer's, and each side's server is idle while the other side runs.
//
// The clients get two thirds of the cores (the served routes' answers are
// megabytes, which the clients read as the server writes them), the server
// and PostgreSQL the rest; every pair says which side was the limit.
//
// KALVENTO_BENCH_PHARMACY_SCALE shrinks the pharmacy (1: the full size, a
// few minutes of seeding); KALVENTO_BENCH_ORDERS_PER_DAY sets the orders a
// day (150 by default, not scaled), which is what grows the office inbox:
// its window holds 30 days of them. The headline names how many orders the
// inbox lists and the bytes of its answer, beside the rows stored. Works in a schema of its own,
// dropped at the end; without the variable it reports that it skips and exits successfully.
// KALVENTO_BENCH_PHARMACY_CHAIN_ONLY=1 seeds only the protocol chain, for
// measuring its verification alone (with --benchmark_filter=Protocol).

#include <benchmark/benchmark.h>
#include <date/tz.h>
#include <libpq-fe.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "agentkit/httpresponse/headers.h"
#include "bench/bare_store.h"
#include "bench/common/gbench.h"
#include "bench/common/postgres_peer.h"
#include "bench/common/served_api.h"
#include "bench/largepharmacy/seed.h"
#include "bench/scratch_main.h"
#include "bench/served_store.h"
#include "internal/domain/analytics/rollup.h"
#include "internal/domain/batchproduction/numbers.h"
#include "internal/domain/batchproduction/release.h"
#include "internal/domain/batchproduction/runs.h"
#include "internal/domain/orders/intake_approvals.h"
#include "internal/domain/orders/office_rows.h"
#include "internal/domain/settings/service.h"
#include "internal/domain/stations/room_config.h"
#include "internal/domain/weighing/record.h"
#include "internal/httpapi/chain/server.h"
#include "internal/httpapi/httpapi.h"
#include "internal/httpapi/response/json.h"
#include "internal/httpapi/response/problem.h"
#include "internal/integrations/foreignsnapshots/stores.h"
#include "internal/integrations/office/cache.h"
#include "internal/integrations/orderdetails/details.h"
#include "internal/integrations/release/signer.h"
#include "internal/integrations/shop/order_cache.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/platform/format/format.h"
#include "internal/platform/httpx/client.h"
#include "internal/platform/httpx/httpxtest/clienttest.h"
#include "internal/platform/jsonx/mapping.h"
#include "internal/platform/logx/handler.h"
#include "internal/platform/pg/pg.h"
#include "internal/platform/pg/wire.h"
#include "internal/platform/sync/sync.h"
#include "internal/platform/urlx/urlx.h"
#include "internal/repository/analytics/rollups.h"
#include "internal/repository/batches/codec.h"
#include "internal/repository/batches/repository.h"
#include "internal/repository/foreigncache/repository.h"
#include "internal/repository/inventory/products.h"
#include "internal/repository/office/document.h"
#include "internal/repository/orders/intake_records.h"
#include "internal/repository/readcache/cached_store.h"
#include "internal/repository/settings/repository.h"
#include "internal/repository/stations/repository.h"
#include "internal/repository/weighing/repository.h"
#include "internal/store/chain/chain.h"
#include "internal/store/changefeed/observed.h"
#include "internal/store/cipher.h"
#include "internal/store/errors.h"
#include "internal/store/postgres/journal.h"
#include "internal/store/sealing/store_cipher.h"
#include "internal/webui/tree.h"

namespace {

using namespace kalvento;  // NOLINT: a bench file, not a library
namespace ord = domain::orders;
namespace wg = domain::weighing;
namespace bp = domain::batchproduction;
namespace an = domain::analytics;
using Clock = std::chrono::steady_clock;
namespace largepharmacy = bench::largepharmacy;

constexpr int kClients = 50;
constexpr int kRoundsPerClient = 10;
// A status write stores the office document twice (megabytes each): the
// rounds after writes are fewer, 250 requests a block.
constexpr int kRoundsAfterWrites = 5;
// A details change stores the held snapshot, which a round's 50 requests
// of one small answer take far less time than: its blocks have more
// rounds, so that their percentiles rest on 1,000 requests and a pair's
// ratio on the requests more than on the moment's noise.
constexpr int kRoundsAfterDetailChanges = 20;
// Each new run reads every stored one (the day's quota): a block prepares
// few.
constexpr int kReleasesPerBlock = 8;
constexpr std::string_view kSignerKey = "0123456789abcdef0123456789abcdef";
constexpr std::string_view kReleaseKey = "release-key-of-the-large-pharmacy-0123456789";

const tenant::ID kTenant = tenant::MustParse("grosse-apotheke");

// The first page as a browser fetches it: rounds of three, the first after
// a status write, a few writes a block.
constexpr int kBrowserRoundsPerWrite = 3;
constexpr int kBrowserWrites = 3;
const bench::KeepAliveClient::Fields kTakesGzip = {{"Accept-Encoding", "gzip"}};

// The cores the clients take: two thirds, so that a route's own clients,
// which read its answers as fast as the server writes them, leave the
// limit to the server.
int ClientShare() { return static_cast<int>(bench::AllowedCores().size() * 2 / 3); }

// The floors of the served routes, answered by the same server (its
// listener, TLS and I/O threads) without the API's handler chain: the
// least work that returns the route's answer. A hit's floor sends the
// answer's bytes, kept from one answer of the route; a miss's floor must
// first learn what changed, so the first of its requests after a change
// does the least work that answers from what the change left (an inbox's
// the held rows filtered and its answer written of their kept texts, the
// browser's a read of the stored document, the details' a look-up of the
// held order) while the others wait for it, and then each sends the
// bytes.
struct Floors {
  std::shared_ptr<store::postgres::Store> bare;
  // By route name; sent from where they are kept, as ours sends a kept
  // answer.
  std::map<std::string, std::shared_ptr<const std::string>, std::less<>> answers;
  std::atomic<std::int64_t> changes{0};
  sync::Mutex mu;
  std::int64_t read_at_change KV_GUARDED_BY(mu) = -1;
  std::atomic<std::int64_t> reads{0};
  // The held order details and the order the details route asks for; a
  // details change counts in detail_changes.
  std::shared_ptr<integrations::shop::OrderCache> held;
  std::string details_order;
  std::atomic<std::int64_t> detail_changes{0};
  std::int64_t visited_at_change KV_GUARDED_BY(mu) = -1;
  // The first page's gzip form and tag as a browser is sent them, of each
  // of the two states the status writes move the inbox between (by the
  // parity of `changes`).
  struct Gzipped {
    std::shared_ptr<const std::string> body;
    std::string etag;
  };
  std::array<Gzipped, 2> first_page;
  Gzipped& FirstPageNow() { return first_page[static_cast<std::size_t>(changes.load() % 2)]; }
  // The office the status writes go through: it holds the document it
  // wrote last, which an inbox miss's floor answers from.
  integrations::office::PersistentOfficeCache* office = nullptr;
  // An inbox route's answer in one of the two states, split at its rows:
  // the text up to the first row, each row's order number and text, in the
  // answer's order, and the text after the last row.
  struct SplitInbox {
    std::string head;
    std::vector<std::pair<std::string, std::string>> rows;
    std::string tail;
  };
  // What an inbox route's miss floor answers from: the route's filter, its
  // answer split in each of the two states (by the parity of `changes`),
  // and the answer it made after the last change.
  struct InboxFloor {
    ord::OfficeFilter filter;
    std::array<SplitInbox, 2> states;
    std::int64_t made_at_change = -1;
    std::shared_ptr<const std::string> made;
  };
  std::map<std::string, InboxFloor, std::less<>> inboxes KV_GUARDED_BY(mu);

  // The inbox answer from the held rows: those the route's filter keeps of
  // the open ones, each written as its text of the present state, in the
  // answer's order, between the state's head and tail. An error text when
  // the rows kept are not the ones the state's answer lists.
  static errs::Result<std::string> MakeInbox(const InboxFloor& inbox, const SplitInbox& state,
                                             const std::vector<ord::OfficeRow>& held) {
    const ord::OfficeMatcher match(inbox.filter);
    const clock::Instant now = clock::Now();
    std::unordered_set<std::string_view> kept;
    kept.reserve(held.size());
    for (const ord::OfficeRow& row : held) {
      if (ord::IsOpenOfficeStatus(row.status) && match.Keep(now, row)) {
        kept.insert(row.number.String());
      }
    }
    std::size_t bytes = state.head.size() + state.tail.size() + state.rows.size();
    for (const auto& row : state.rows) bytes += row.second.size();
    std::string out;
    out.reserve(bytes);
    out += state.head;
    std::size_t listed = 0;
    for (const auto& [number, text] : state.rows) {
      if (!kept.contains(number)) continue;
      if (listed++ > 0) out += ',';
      out += text;
    }
    out += state.tail;
    if (listed != state.rows.size() || kept.size() != listed) {
      return errs::Fail(
          errs::New(format::Sprintf("the filter keeps %d held rows, %d of the %d the answer lists",
                                    kept.size(), listed, state.rows.size())));
    }
    return out;
  }

  // Answers /floor/hit/NAME, /floor/miss/NAME and /floor/browser/NAME.
  void Serve(httpx::ResponseWriter& w, httpx::Request& r) {
    std::string_view path = std::string_view(r.url.path).substr(bench::kFloorPrefix.size());
    const bool browser = path.starts_with("browser/");
    const bool miss = browser || path.starts_with("miss/");
    path.remove_prefix(path.find('/') + 1);
    const auto answer = answers.find(path);
    if (answer == answers.end())
      return httpapi::response::Error(w, apperr::New("resource.not_found"));
    if (miss && path == "Order.Details") {
      sync::MutexLock lock(mu);
      const std::int64_t now = detail_changes.load();
      if (visited_at_change != now) {
        std::size_t seen = 0;
        auto visited = held->VisitLocalOrder(
            r.context, kTenant, details_order,
            [&](const integrations::shop::Order& o) { seen = o.lines.size(); });
        if (!visited) return httpapi::response::Error(w, apperr::Internal(visited.error()));
        benchmark::DoNotOptimize(seen);
        visited_at_change = now;
      }
    } else if (miss && !browser && path.starts_with("Inbox.")) {
      std::shared_ptr<const std::string> made;
      {
        sync::MutexLock lock(mu);
        auto inbox = inboxes.find(path);
        if (inbox == inboxes.end())
          return httpapi::response::Error(w, apperr::Internal(errs::New("no inbox floor")));
        const std::int64_t now = changes.load();
        if (inbox->second.made_at_change != now) {
          auto held = office->SharedOfficeOrders(r.context, kTenant);
          if (!held) return httpapi::response::Error(w, apperr::Internal(held.error()));
          auto body = MakeInbox(inbox->second,
                                inbox->second.states[static_cast<std::size_t>(now % 2)], **held);
          if (!body) return httpapi::response::Error(w, apperr::Internal(body.error()));
          inbox->second.made = std::make_shared<const std::string>(*std::move(body));
          inbox->second.made_at_change = now;
          ++reads;
        }
        made = inbox->second.made;
      }
      return httpapi::response::SharedJSON(w, 200, std::move(made));
    } else if (miss) {
      std::int64_t now = 0;
      {
        sync::MutexLock lock(mu);
        now = changes.load();
        if (read_at_change != now) {
          auto read =
              bare->Documents().Get(r.context, kTenant, repository::office::OfficeCollection(),
                                    integrations::office::kOfficeDocumentID);
          if (!read) return httpapi::response::Error(w, apperr::Internal(read.error()));
          read_at_change = now;
          ++reads;
        }
      }
      if (browser) return SendGzipped(w, r, first_page[static_cast<std::size_t>(now % 2)]);
    }
    httpapi::response::SharedJSON(w, 200, answer->second);
  }

  // The kept gzip form with its tag, or 304 when the request names the tag.
  static void SendGzipped(httpx::ResponseWriter& w, const httpx::Request& r, const Gzipped& form) {
    agentkit::httpresponse::APIHeaders(w);
    httpx::Header& h = w.header();
    h.Set("ETag", form.etag);
    h.Set("Vary", "Accept-Encoding");
    if (r.header.Get("If-None-Match") == form.etag) {
      w.WriteHeader(304);
      return;
    }
    h.Set("Content-Type", httpapi::response::kJSONContentType);
    h.Set("Content-Encoding", "gzip");
    w.WriteHeader(200);
    errs::Discard(w.WriteShared(form.body));
  }
};

struct Env {
  std::shared_ptr<store::postgres::Store> bare;
  std::shared_ptr<store::Store> store;  // the application's layers over bare
  largepharmacy::Seeded seeded;
  clock::Instant now{};
  // The office the served order routes read; declared before the API.
  std::unique_ptr<integrations::office::PersistentOfficeCache> office;
  // The intake approvals the inbox shows for each row, as the server wires
  // them: the stored records through the read cache.
  std::unique_ptr<ord::OrderIntakeApprovals> intake;
  // The shop's held order details the details route reads, the stored
  // snapshot's document id and an order with a prescription among them.
  std::shared_ptr<integrations::shop::OrderCache> held_orders;
  std::string details_id;
  std::string details_order;
  // The held snapshot's orders, which a details change holds again with the
  // details order's status changed.
  std::vector<integrations::shop::Order> details_orders;
  std::shared_ptr<Floors> floors = std::make_shared<Floors>();
  // The order whose status the misses change, as the shop reports it.
  integrations::shop::Order changed;
  std::unique_ptr<bench::ServedAPI> api;
  bench::Cores server_cores;  // where the served API's threads run
  std::shared_ptr<repository::weighing::Repository> protocols;
  std::shared_ptr<repository::batches::Repository> batches;
  std::shared_ptr<repository::analytics::Rollups> rollups;
  std::shared_ptr<const integrations::release::Signer> signer;
  std::vector<store::JournalEntry> journal;     // the chain decoded, for SHA-256 in memory
  pg::ConnConfig config;                        // the scratch schema's, for the chain's floor
  std::shared_ptr<const store::Cipher> cipher;  // the stores' own
  pid_t postmaster = 0;                         // the test cluster's, for its backends' time
  std::atomic<std::int64_t> serial{0};
  std::int64_t change_serial = 0;  // the status writes made so far
};

// One status write of an office order as the shop's write-back reports it
// to the office: the pending mark, then the confirmed status, which moves
// between two open ones from one change to the next.
std::string ChangeOrder(Env* env) {
  namespace shop = integrations::shop;
  const ctx::Context c = ctx::Background();
  shop::Order& order = env->changed;
  const std::string next = order.status == ord::kStatusInProcess.String()
                               ? std::string(ord::kStatusConfirmed.String())
                               : std::string(ord::kStatusInProcess.String());
  shop::Order pending = order;
  pending.status_pending = true;
  pending.pending_status = next;
  // A writer of its own for each change: one whose confirmation failed
  // leaves a mark that the next change takes over.
  pending.pending_writer = format::Sprintf("large_pharmacy_bench-%d", ++env->change_serial);
  if (auto marked = env->office->ObserveOrderChange(c, kTenant, pending); !marked) {
    return marked.error().Message();
  }
  order.status = next;
  if (auto confirmed = env->office->ObserveOrderChange(c, kTenant, order); !confirmed) {
    return confirmed.error().Message();
  }
  ++env->floors->changes;
  return "";
}

std::string ChangeDetails(Env* env);

// What a miss round of the route changes first: the details order's held
// details for the details, else an order's status in the office.
std::function<std::string()> ChangeBefore(Env* env, bool details) {
  if (details) return [env] { return ChangeDetails(env); };
  return [env] { return ChangeOrder(env); };
}

// The rounds of a block: on a miss each after a change.
int RoundsOf(bool miss, bool details) {
  if (!miss) return kRoundsPerClient;
  return details ? kRoundsAfterDetailChanges : kRoundsAfterWrites;
}

// The route by 50 clients; with a change, in rounds each after a status
// write.
bench::Side RouteSide(Env* env, std::string route, int pct, bool miss) {
  const bool details = route.find("/orders/details") != std::string::npos;
  return bench::Side{.name = format::Sprintf("route_p%d", pct),
                     .measure = [env, route, pct, miss, details] {
                       return bench::AskRoute(*env->api, route, kClients, RoundsOf(miss, details),
                                              pct, miss ? ChangeBefore(env, details) : nullptr);
                     }};
}

bench::Side FloorSide(Env* env, const std::string& name, int pct, bool miss) {
  return bench::Side{
      .name = format::Sprintf("floor_p%d", pct),
      .measure = [env, target = std::string(bench::kFloorPrefix) + (miss ? "miss/" : "hit/") + name,
                  pct, miss, details = name == "Order.Details"] {
        return bench::AskRoute(*env->api, target, kClients, RoundsOf(miss, details), pct,
                               miss ? ChangeBefore(env, details) : nullptr);
      }};
}

// 50 browsers asking target in rounds of three, the first after a status
// write: each sends the tag of its own last answer (none at a block's
// start) and takes gzip, and must be sent the gzip form after the write and
// 304 in the other two rounds.
bench::Side BrowserSide(Env* env, std::string name, std::string target, int pct) {
  struct Browsers {
    std::array<std::string, kClients> tags;
    bool after_write = false;  // set between rounds, read by the clients after the barrier
    int round = 0;
    std::atomic<int> wrong{0};
    std::string first_wrong;  // the first client's: what it was answered instead
  };
  auto browsers = std::make_shared<Browsers>();
  return bench::Side{
      .name = std::move(name),
      .prepare =
          [browsers] {
            browsers->tags.fill("");
            browsers->round = 0;
            browsers->wrong = 0;
            return std::string();
          },
      .measure =
          [env, browsers, target = std::move(target), pct] {
            bench::EnsureClients(*env->api, kClients);
            const std::string cookie = "kalvento_session=" + env->api->cookie;
            const auto client_of = [&](int c) {
              bench::KeepAliveClient* client = env->api->clients[static_cast<std::size_t>(c)].get();
              std::string* tag = &browsers->tags[static_cast<std::size_t>(c)];
              return std::function<bool()>([&, client, tag] {
                bench::KeepAliveClient::Fields fields = kTakesGzip;
                if (!tag->empty()) fields.emplace_back("If-None-Match", *tag);
                const std::optional<int> status = client->Fetch(target, cookie, fields);
                if (!status) return false;
                const int want = browsers->after_write ? 200 : 304;
                const bool gzip = client->field("Content-Encoding") == "gzip";
                if (*status != want || (want == 200 && !gzip)) {
                  if (browsers->wrong++ == 0) {
                    browsers->first_wrong =
                        format::Sprintf("%d%s for %d", *status, gzip ? " gzip" : "", want);
                  }
                  return false;
                }
                *tag = client->field("ETag");
                return true;
              });
            };
            const auto between = [env, browsers]() -> std::string {
              browsers->after_write = browsers->round++ % kBrowserRoundsPerWrite == 0;
              return browsers->after_write ? ChangeOrder(env) : "";
            };
            bench::Side::Measured measured = bench::InRounds(
                kClients, kBrowserRoundsPerWrite * kBrowserWrites, client_of, between, pct);
            if (browsers->wrong > 0) {
              measured.error =
                  format::Sprintf("%d answers were not the ones a browser is sent (%s)",
                                  browsers->wrong.load(), browsers->first_wrong);
            }
            return measured;
          }};
}

// The first page's gzip form and tag as a browser is sent it, read into the
// floor's slot of the inbox's present state; an error text when it is not
// sent gzipped with a tag.
std::string KeepFirstPage(Env& env, const std::string& target) {
  bench::EnsureClients(*env.api, 1);
  bench::KeepAliveClient& client = *env.api->clients.front();
  const std::optional<int> status =
      client.Fetch(target, "kalvento_session=" + env.api->cookie, kTakesGzip);
  if (status != 200 || client.field("Content-Encoding") != "gzip" || client.field("ETag").empty()) {
    return format::Sprintf("the first page is not sent gzipped with a tag (status %d)",
                           status.value_or(0));
  }
  Floors::Gzipped& slot = env.floors->FirstPageNow();
  slot.body = std::make_shared<const std::string>(client.body());
  slot.etag = client.field("ETag");
  return "";
}

// Keeps the first page's forms of both states for the floor (the changed
// order's status as the first write leaves it, then as the next leaves it;
// one more must bring the first state back), then registers the browsers'
// pairs.
void RegisterBrowserPairs(Env& env, const bench::Options& base, const std::string& target,
                          const std::string& note) {
  std::string failed = ChangeOrder(&env);
  if (failed.empty()) failed = KeepFirstPage(env, target);
  const std::string first_tag = env.floors->FirstPageNow().etag;
  for (int write = 0; write < 2 && failed.empty(); ++write) {
    failed = ChangeOrder(&env);
    if (failed.empty()) failed = KeepFirstPage(env, target);
  }
  if (failed.empty() && env.floors->FirstPageNow().etag != first_tag) {
    failed = "two status writes do not bring the first page back";
  }
  if (!failed.empty()) {
    std::fprintf(stderr, "large_pharmacy_bench: no browser pairs: %s\n", failed.c_str());
    return;
  }
  const std::string browser_note =
      format::Sprintf("%s, gzip %d bytes", note, env.floors->FirstPageNow().body->size());
  std::printf("large_pharmacy_bench: Inbox.FirstPage as a browser fetches it: %s\n",
              browser_note.c_str());
  for (int pct : {50, 99}) {
    bench::Options o = base;
    o.name = format::Sprintf("Inbox.FirstPage/browser/p%d-against-floor", pct);
    o.seconds = 0.01;  // two pairs a repetition
    o.peer_place +=
        "; our server in this process, its threads on cpus " + bench::FormatCores(env.server_cores);
    o.note = browser_note;
    bench::RegisterComparison(
        std::move(o), BrowserSide(&env, format::Sprintf("browser_p%d", pct), target, pct),
        BrowserSide(&env, format::Sprintf("floor_p%d", pct),
                    std::string(bench::kFloorPrefix) + "browser/Inbox.FirstPage", pct));
  }
}

// A weighing from the balance as the capture route records it.
std::pair<bench::Side, bench::Side> CaptureSides(Env* env) {
  auto record_of = [env](std::int64_t n) -> errs::Result<wg::Record> {
    KV_ASSIGN_OR_RETURN(wg::OrderNumber order,
                        wg::ParseOrderNumber(format::Sprintf("W-%d", 9000000 + n)));
    KV_ASSIGN_OR_RETURN(const wg::Operator op, wg::ParseOperator("Apothekerin Seidel"));
    const wg::Measurement m = wg::Measurement::Scale(wg::Mass(10020), wg::Stability::kStable);
    wg::Record r;
    r.order = order;
    r.recorded_at = clock::Now();
    r.op = op;
    r.source = m.Source();
    r.customer = wg::Customer{.first_name = "Anna", .last_name = "Müller"};
    r.kind = wg::Kind::kFlower;
    r.measured = m.Mass();
    KV_ASSIGN_OR_RETURN(r.comparison, wg::Compare(wg::Target(wg::Mass(10000), true, 1), m,
                                                  wg::DefaultPercentTolerance()));
    r.packmittel = "Braunglas 100 ml";
    r.package_count = 1;
    r.product_name = "Gelato";
    return r;
  };
  bench::Side ours{.name = "capture", .op = [env, record_of]() -> std::string {
                     const std::int64_t n = env->serial++;
                     auto record = record_of(n);
                     if (!record) return record.error().Message();
                     const wg::CaptureRequest request{.key = {.id = format::Sprintf("%032x", n + 1),
                                                              .device_id = "waage-1",
                                                              .user_id = "staff-01"},
                                                      .digest = std::string(64, 'a')};
                     auto done = env->protocols->AppendCapture(ctx::Background(), kTenant, false,
                                                               *record, request, "");
                     return done ? "" : done.error().Message();
                   }};
  // A capture stores two entries, the record and its receipt, after reading
  // the newest entry of each reference under the journal's lock (so that a
  // retried capture finds its receipt): the floor does exactly that through
  // the bare store, with the bytes of the last capture's two entries and
  // fresh references, without the record's encoding and checks.
  auto entries = std::make_shared<std::vector<store::JournalEntry>>();
  bench::Side peer{.name = "bare_planned_append",
                   .prepare = [env, entries]() -> std::string {
                     if (!entries->empty()) return "";
                     auto head = env->store->Journal().Head(ctx::Background(), kTenant);
                     if (!head) return head.error().Message();
                     auto two =
                         env->store->Journal().Read(ctx::Background(), kTenant, head->seq - 1, 2);
                     if (!two || two->size() != 2) return "the last capture cannot be read";
                     *entries = *std::move(two);
                     return "";
                   },
                   .op = [env, entries]() -> std::string {
                     const std::int64_t n = env->serial++;
                     const std::string refs[] = {format::Sprintf("bench-receipt:%032x", n + 1),
                                                 format::Sprintf("W-%d", 8000000 + n)};
                     auto done = env->bare->Journal().AppendPlanned(
                         ctx::Background(), kTenant, refs,
                         [&](std::span<const std::optional<store::JournalEntry>>)
                             -> errs::Result<std::vector<store::PlannedEntry>> {
                           return std::vector<store::PlannedEntry>{
                               {.ref = refs[1], .payload = (*entries)[0].payload},
                               {.ref = refs[0], .payload = (*entries)[1].payload}};
                         });
                     return done ? "" : done.error().Message();
                   }};
  return {std::move(ours), std::move(peer)};
}

// The chain's verification reads the entries on connections of its own
// and checks them on several threads at once, PostgreSQL's backends doing
// their part on their own cores; the floor reads them on one connection
// and checks them on one thread. So the two are compared by the processor
// time each spends per verification, on whatever cores: this process's
// and the backends' (read from /proc, in clock ticks: a block runs a few
// verifications). The wall times of both, and SHA-256 over the decoded
// entries in memory, go beside them in the block's second line.
constexpr int kVerificationsPerBlock = 3;

// The floor's connection (plain libpq) and its opener of sealed journal
// frames, made once for all its verifications.
struct ChainFloor {
  ChainFloor() = default;
  ChainFloor(const ChainFloor&) = delete;
  ChainFloor& operator=(const ChainFloor&) = delete;
  ~ChainFloor() {
    if (conn != nullptr) PQfinish(conn);
  }
  PGconn* conn = nullptr;
  std::unique_ptr<store::Opener> opener;
};

// Rows read a round (as many as the journal's own batches), and rounds
// asked for ahead of the one being checked.
constexpr int kFloorFetch = 1000;
constexpr int kFloorAhead = 2;

std::string ConnectFloor(const Env& env, ChainFloor& floor) {
  std::vector<const char*> keys, values;
  for (const auto& [key, value] : env.config.pairs()) {
    keys.push_back(key.c_str());
    values.push_back(value.c_str());
  }
  keys.push_back(nullptr);
  values.push_back(nullptr);
  PGconn* conn = PQconnectdbParams(keys.data(), values.data(), 0);
  if (PQstatus(conn) != CONNECTION_OK) {
    std::string error = PQerrorMessage(conn);
    PQfinish(conn);
    return error;
  }
  floor.conn = conn;
  auto opener = env.cipher->NewOpener(kTenant, store::SealPurpose::Journal());
  if (!opener) return opener.error().Message();
  floor.opener = std::move(*opener);
  return "";
}

// A statement of one round trip whose result is checked and cleared.
std::string RunFloor(PGconn* conn, const char* sql, const char* param = nullptr) {
  PGresult* res =
      PQexecParams(conn, sql, param != nullptr ? 1 : 0, nullptr, &param, nullptr, nullptr, 1);
  const ExecStatusType status = PQresultStatus(res);
  std::string error =
      status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK ? "" : PQresultErrorMessage(res);
  PQclear(res);
  return error;
}

// The floor's verification: the columns the check needs of every entry,
// oldest first, by the statement the journal's own verification reads its
// batches with (seq from a number on, ordered, limited to a batch), so that
// PostgreSQL does the same work for both; the next rounds asked while a
// round is checked. Each frame opened, its chain hash recomputed and
// compared with the stored one, each link compared with the stored hash
// before it. Answers an error text for a broken chain or one of another
// length than the seeded one, so that no work can be skipped.
std::string VerifyFloor(const Env& env, ChainFloor& floor) {
  namespace chain = store::chain;
  PGconn* conn = floor.conn;
  const std::string tenant = kTenant.String();
  for (const auto& [sql, param] : std::initializer_list<std::pair<const char*, const char*>>{
           {"BEGIN", nullptr}, {"SELECT set_config('app.tenant', $1, true)", tenant.c_str()}}) {
    if (std::string e = RunFloor(conn, sql, param); !e.empty()) return e;
  }
  if (PQenterPipelineMode(conn) == 0) return PQerrorMessage(conn);
  const std::string limit = std::to_string(kFloorFetch);
  std::int64_t next_from = 1;
  const auto ask = [&] {
    const std::string from = std::to_string(next_from);
    next_from += kFloorFetch;
    const char* params[] = {tenant.c_str(), from.c_str(), limit.c_str()};
    return PQsendQueryParams(conn,
                             "SELECT seq, payload, prev_hash, hash, created_at FROM journal "
                             "WHERE tenant = $1 AND seq >= $2 ORDER BY seq LIMIT $3",
                             3, nullptr, params, nullptr, nullptr, 1) != 0 &&
           PQpipelineSync(conn) != 0;
  };
  int asked = 0;
  for (; asked < kFloorAhead; ++asked) {
    if (!ask()) return PQerrorMessage(conn);
  }
  chain::ChainHasher hasher;
  std::string frame, digest;
  std::string error;
  std::string prev = chain::GenesisHash();
  std::int64_t seq = 0;
  bool more = true;
  while (asked > 0) {
    // A round's rows, its end and its sync.
    PGresult* res = PQgetResult(conn);
    const bool rows = PQresultStatus(res) == PGRES_TUPLES_OK;
    if (!rows && error.empty()) error = PQresultErrorMessage(res);
    PQclear(PQgetResult(conn));
    PQclear(PQgetResult(conn));
    --asked;
    const int n = rows ? PQntuples(res) : 0;
    more = more && n == kFloorFetch && error.empty();
    if (more) {
      if (!ask()) error = PQerrorMessage(conn);
      ++asked;
    }
    for (int i = 0; i < n && error.empty(); ++i) {
      const auto column = [&](int col) {
        return std::string_view(PQgetvalue(res, i, col), PQgetlength(res, i, col));
      };
      const auto stored_seq = static_cast<std::int64_t>(pg::wire::GetUint(column(0)));
      auto created =
          pg::wire::FromServerMicros(static_cast<std::int64_t>(pg::wire::GetUint(column(4))));
      std::optional<chain::UnframedView> parts;
      if (stored_seq == ++seq && column(2) == prev && created &&
          floor.opener->Open(column(1), frame)) {
        if (auto split = chain::UnframeView(frame)) parts = *split;
      }
      if (parts) hasher.Hash(prev, kTenant, seq, parts->ref, parts->payload, *created, digest);
      if (!parts || digest != column(3)) {
        error = format::Sprintf("the chain breaks at entry %d", seq);
        break;
      }
      prev.assign(column(3));
    }
    PQclear(res);
  }
  if (PQexitPipelineMode(conn) == 0 && error.empty()) error = PQerrorMessage(conn);
  if (std::string e = RunFloor(conn, "COMMIT"); error.empty()) error = e;
  if (error.empty() && seq != static_cast<std::int64_t>(env.journal.size())) {
    error = format::Sprintf("the floor counted %d entries of %d", seq, env.journal.size());
  }
  return error;
}

// SHA-256 over the decoded entries in memory, one hash state for the chain.
void HashInMemory(const Env& env) {
  store::chain::ChainHasher hasher;
  std::string prev = store::chain::GenesisHash();
  std::string next;
  for (const store::JournalEntry& e : env.journal) {
    hasher.Hash(prev, kTenant, e.seq, e.ref, e.payload, e.created_at, next);
    prev.swap(next);
  }
  benchmark::DoNotOptimize(prev);
}

std::pair<bench::Side, bench::Side> ChainSides(Env* env) {
  // Per verification: the wall time, this process's time and PostgreSQL's.
  struct Spent {
    double wall = 0, own = 0, beside = 0;
  };
  // PostgreSQL's time from a block's start: the answer gives the seconds
  // its processes have spent since, one that started meanwhile (a
  // connection opened during the block) with all its time. Without a
  // visible postmaster it is not known and counts as none (the printed line
  // shows 0 ms in PostgreSQL).
  using Since = std::function<double()>;
  const auto backends_time = [env]() -> Since {
    if (env->postmaster <= 0) return [] { return 0.0; };
    std::map<pid_t, double> start;
    for (const pid_t p : bench::ChildrenOf(env->postmaster)) start[p] = bench::CpuSecondsOf({p});
    return [env, start] {
      double spent = 0;
      for (const pid_t p : bench::ChildrenOf(env->postmaster)) {
        const auto before = start.find(p);
        spent += bench::CpuSecondsOf({p}) - (before == start.end() ? 0 : before->second);
      }
      return spent;
    };
  };
  const auto per_block = [](Spent& spent, int times, const std::function<std::string()>& once,
                            const std::function<Since()>& start_beside) -> bench::Side::Measured {
    const double own = bench::OwnCpuSeconds();
    const Since beside = start_beside();
    const auto t0 = Clock::now();
    for (int i = 0; i < times; ++i) {
      if (std::string e = once(); !e.empty()) return {.value = 0, .error = e};
    }
    spent.wall = std::chrono::duration<double>(Clock::now() - t0).count() / times;
    spent.own = (bench::OwnCpuSeconds() - own) / times;
    spent.beside = beside() / times;
    return {.value = spent.own + spent.beside, .error = ""};
  };
  struct Figures {
    Spent ours, floor, in_memory;
  };
  auto figures = std::make_shared<Figures>();
  auto floor = std::make_shared<ChainFloor>();
  bench::Side ours{.name = "verify_chain_cpu", .measure = [env, per_block, backends_time, figures] {
                     return per_block(
                         figures->ours, kVerificationsPerBlock,
                         [env] {
                           auto state =
                               env->protocols->VerifyProtocolChain(ctx::Background(), kTenant);
                           if (!state) return state.error().Message();
                           return std::string(state->Valid() ? "" : "the chain is broken");
                         },
                         backends_time);
                   }};
  bench::Side peer{
      .name = "read_open_sha256_cpu",
      .prepare = [env, floor]() -> std::string {
        return floor->conn != nullptr ? "" : ConnectFloor(*env, *floor);
      },
      .measure =
          [env, per_block, backends_time, figures, floor] {
            auto measured = per_block(
                figures->floor, kVerificationsPerBlock,
                [env, floor] { return VerifyFloor(*env, *floor); }, backends_time);
            per_block(
                figures->in_memory, 1,
                [env] {
                  HashInMemory(*env);
                  return std::string();
                },
                [] { return Since([] { return 0.0; }); });
            const Figures& f = *figures;
            std::printf(
                "  per verification: ours %.2f ms wall, %.2f ms CPU here and %.2f ms in "
                "PostgreSQL; "
                "floor %.2f ms wall, %.2f ms CPU here and %.2f ms in PostgreSQL; (sha256 of the "
                "decoded entries in memory %.2f ms CPU)\n",
                f.ours.wall * 1e3, f.ours.own * 1e3, f.ours.beside * 1e3, f.floor.wall * 1e3,
                f.floor.own * 1e3, f.floor.beside * 1e3, f.in_memory.own * 1e3);
            return measured;
          }};
  return {std::move(ours), std::move(peer)};
}

// Confirms every password: the release is measured, not the credential
// check that precedes it.
class EveryPassword final : public domain::approvals::PasswordConfirmation {
 public:
  errs::Result<domain::approvals::Approver> Confirm(const ctx::Context&, const auth::Session&,
                                                    std::string_view) const override {
    return domain::approvals::Approver{.name = "Apothekerin Seidel",
                                       .account = {.id = "seidel",
                                                   .username = "seidel",
                                                   .role = bp::AccountRole::kPharmacist,
                                                   .source = bp::AccountSource::kPlatform,
                                                   .tenant = kTenant.String()}};
  }
};

// A fresh open run, weighed and loaded as the release route loads it, made
// untimed before each block; ours releases it as the route does (approval,
// signature, the write over the run as loaded).
std::pair<bench::Side, bench::Side> ReleaseSides(Env* env) {
  struct Runs {
    std::vector<bp::Batch> open;
    std::size_t next = 0;
    EveryPassword passwords;
    std::unique_ptr<const bp::Releaser> releaser;
    std::unique_ptr<const bp::Runs> runs;
  };
  auto runs = std::make_shared<Runs>();
  runs->releaser =
      bp::NewReleaser(std::make_unique<bp::FuncClock>(clock::Now), env->signer, nullptr);
  runs->runs = std::make_unique<const bp::Runs>(
      bp::RunsDeps{.runs = env->batches.get(),
                   .releaser = runs->releaser.get(),
                   .authorities = {.passwords = &runs->passwords}});
  auto prepare = [env, runs]() -> std::string {
    runs->open.clear();
    runs->next = 0;
    const date::time_zone* zone = date::locate_zone("Europe/Berlin");
    for (int i = 0; i < kReleasesPerBlock; ++i) {
      const std::int64_t n = env->serial++;
      auto charge = bp::ParseCharge(format::Sprintf("REL-%07d", static_cast<int>(n)));
      if (!charge) return charge.error().Message();
      auto batch = bp::NewBatch(bp::BatchInput{.product = bp::Product{.name = "Gelato"},
                                               .charge = charge->String(),
                                               .fill_weight = 5000,
                                               .package_count = 20,
                                               .operator_name = "Apothekerin Seidel",
                                               .storage_location = "Defekturschrank",
                                               .scale = "Waage 1",
                                               .now = env->now,
                                               .location = zone,
                                               .packages_today = 0,
                                               .sequence = n + 100});
      if (!batch) return batch.error().Message();
      auto created = env->batches->Create(ctx::Background(), kTenant, *batch,
                                          domain::production::DayOf(batch->produced_at, zone),
                                          [](std::int64_t) -> errs::Result<void> { return {}; });
      if (!created) return created.error().Message();
      auto weighed = env->batches->Update(
          ctx::Background(), kTenant, batch->nr, [](bp::Batch b) -> errs::Result<bp::Batch> {
            KV_TRY(b.RecordWeighing(std::vector<bp::Milligrams>(20, 5000), clock::Now()));
            return b;
          });
      if (!weighed) return weighed.error().Message();
      auto loaded = env->batches->Get(ctx::Background(), kTenant, batch->nr);
      if (!loaded || !*loaded) return "a prepared run cannot be loaded";
      runs->open.push_back(**std::move(loaded));
    }
    return "";
  };
  auto next = [runs]() -> bp::Batch* {
    if (runs->next >= runs->open.size()) return nullptr;
    return &runs->open[runs->next++];
  };
  auth::Session session;
  session.subject = "seidel";
  session.tenant = kTenant;
  bench::Side ours{
      .name = "release", .prepare = prepare, .op = [runs, next, session]() -> std::string {
        bp::Batch* batch = next();
        if (batch == nullptr) return "out of prepared runs";
        auto released = runs->runs->Release(
            ctx::Background(), kTenant, *batch,
            bp::ReleaseCall{.approval = {.method = domain::approvals::Method::kInternal,
                                         .session = session,
                                         .password = "confirmed"}});
        return released ? "" : released.error().Message();
      }};
  bench::Side peer{.name = "sign_put", .prepare = prepare, .op = [env, next]() -> std::string {
                     bp::Batch* batch = next();
                     if (batch == nullptr) return "out of prepared runs";
                     auto payload = repository::batches::EncodeRun(*batch);
                     if (!payload) return payload.error().Message();
                     auto signed_value = env->signer->SignRelease(*payload);
                     if (!signed_value) return signed_value.error().Message();
                     benchmark::DoNotOptimize(signed_value);
                     auto put = env->bare->Documents().Put(
                         ctx::Background(), kTenant, *store::ParseCollection("batches"),
                         {.id = batch->nr.String(),
                          .payload = *std::move(payload),
                          .expected_version = store::kAnyVersion});
                     return put ? "" : put.error().Message();
                   }};
  return {std::move(ours), std::move(peer)};
}

std::pair<bench::Side, bench::Side> AnalyticsSides(Env* env) {
  const date::time_zone* zone = date::locate_zone("Europe/Berlin");
  std::vector<an::DayKey> days;
  const an::DayKey today = an::DayOf(env->now, zone);
  for (int i = 1; i <= 365; ++i) days.push_back(today.AddDays(-i));
  bench::Side ours{.name = "report_365", .op = [env, days]() -> std::string {
                     std::vector<an::DayRollup> read;
                     read.reserve(days.size());
                     for (const an::DayKey& day : days) {
                       auto got = env->rollups->DayRollupOf(ctx::Background(), kTenant, day);
                       if (!got) return got.error().Message();
                       if (got->first) read.push_back(std::move(got->second));
                     }
                     const an::Totals totals = an::MergeDayRollups(read);
                     benchmark::DoNotOptimize(totals);
                     return "";
                   }};
  bench::Side peer{.name = "bare_reads", .op = [env, days]() -> std::string {
                     const store::Collection collection = *store::ParseCollection("day-rollups");
                     for (const an::DayKey& day : days) {
                       auto got = env->bare->Documents().Get(ctx::Background(), kTenant, collection,
                                                             repository::analytics::RollupID(day));
                       if (!got && !errs::Is(got.error(), store::kErrNotFound)) {
                         return got.error().Message();
                       }
                       benchmark::DoNotOptimize(got);
                     }
                     return "";
                   }};
  return {std::move(ours), std::move(peer)};
}

// The shop's order details as a partner shop's refresh stores them: every
// order of the office window with its prescription and two lines of the
// catalogue's products; held by a cache that loads them from the store on
// the first read, as after a restart.
bool HoldOrderDetails(Env& env, const std::shared_ptr<store::Store>& served) {
  namespace shop = integrations::shop;
  const ctx::Context c = ctx::Background();
  auto products = repository::inventory::Products(*served).All(c, kTenant);
  auto rows = env.office->SharedOfficeOrders(c, kTenant);
  if (!products || products->empty() || !rows || (*rows)->empty()) {
    std::fprintf(stderr, "large_pharmacy_bench: no products or office rows for the details\n");
    return false;
  }
  std::vector<shop::Order> orders;
  for (const ord::OfficeRow& row : **rows) {
    shop::Order o;
    o.number = row.number.String();
    o.id = row.shop_id;
    o.status = std::string(row.status.String());
    o.payment = "paid";
    o.prescription = "ok";
    o.prescription_doc_id = "rx-" + o.number;
    o.delivery_type = row.delivery;
    o.created_at = row.created_at;
    o.customer.first_name = row.first_name;
    o.customer.last_name = row.last_name;
    o.customer.city = row.city;
    for (std::size_t i = 0; i < 2; ++i) {
      const domain::inventory::Product& p = (*products)[(orders.size() * 2 + i) % products->size()];
      o.lines.push_back(shop::Line{.name = p.name,
                                   .slug = p.partner_id.empty() ? p.slug : p.partner_id,
                                   .kind = p.kind,
                                   .amount = domain::analytics::Num::Of(5)});
    }
    o.lines_read_at = env.now;
    orders.push_back(std::move(o));
  }
  env.details_order = orders[orders.size() / 2].number;
  env.details_orders = orders;
  auto foreign = integrations::foreignsnapshots::NewForeignSnapshotStore(
      std::make_shared<const repository::foreigncache::Repository>(*served));
  if (!foreign) return false;
  sourceid::Digest digest;
  digest.bytes.fill(0x4b);
  auto bound = std::make_shared<integrations::foreignsnapshots::BoundShopSnapshotStore>(
      std::shared_ptr<const integrations::foreignsnapshots::ForeignSnapshotStore>(
          std::move(*foreign)),
      digest);
  const std::vector<shop::OrderStatusSnapshot> lists = {{.status = ord::kStatusConfirmed,
                                                         .orders = std::vector<shop::Order>{},
                                                         .fetched_at = env.now}};
  const shop::OrderDetailSnapshot details{.orders = std::move(orders),
                                          .reservation_numbers = std::vector<std::string>{},
                                          .fetched_at = env.now,
                                          .reservations_complete = true,
                                          .pending = std::nullopt};
  if (auto stored = bound->ReplaceOrderSnapshots(c, kTenant, lists, details); !stored) {
    std::fprintf(stderr, "large_pharmacy_bench: order details: %s\n",
                 stored.error().Message().c_str());
    return false;
  }
  env.details_id = "foreign-snapshot:order-details:" + digest.String();
  env.held_orders =
      std::make_shared<shop::OrderCache>(kTenant, clock::Now, std::chrono::nanoseconds(0), bound);
  env.floors->held = env.held_orders;
  env.floors->details_order = env.details_order;
  return true;
}

// The shop's refresh as it finds the details order changed: a new detail
// snapshot, in which its status moves between two open ones, held and
// stored through the order cache the details route reads.
std::string ChangeDetails(Env* env) {
  namespace shop = integrations::shop;
  const ctx::Context c = ctx::Background();
  for (shop::Order& o : env->details_orders) {
    if (o.number != env->details_order) continue;
    o.status = o.status == ord::kStatusInProcess.String()
                   ? std::string(ord::kStatusConfirmed.String())
                   : std::string(ord::kStatusInProcess.String());
  }
  shop::OrderListings listings;
  for (ord::Status status : ord::AllStatuses()) listings[status.code()] = {};
  const shop::OrderDetailSnapshot details{.orders = env->details_orders,
                                          .reservation_numbers = std::vector<std::string>{},
                                          .fetched_at = clock::Now(),
                                          .reservations_complete = true,
                                          .pending = std::nullopt};
  shop::OrderCache& cache = *env->held_orders;
  if (auto stored =
          cache.StoreOrderCaches(c, kTenant, cache.lists().GenerationOf(kTenant),
                                 cache.details().GenerationOf(kTenant), listings, details);
      !stored) {
    return stored.error().Message();
  }
  ++env->floors->detail_changes;
  return "";
}

// The order the misses change: the one the search by number finds, as the
// shop would report it.
bool ChosenForChanges(Env& env) {
  auto rows = env.office->SharedOfficeOrders(ctx::Background(), kTenant);
  if (!rows) return false;
  for (const ord::OfficeRow& row : **rows) {
    if (row.number.String() != env.seeded.some_order) continue;
    integrations::shop::Order& o = env.changed;
    o.number = row.number.String();
    o.id = row.shop_id;
    o.status = std::string(row.status.String());
    o.payment = std::string(row.payment.String());
    o.prescription = std::string(row.prescription.String());
    o.delivery_type = row.delivery_type;
    o.carrier.shipping_method = row.delivery_method;
    o.created_at = row.created_at;
    o.customer.first_name = row.first_name;
    o.customer.last_name = row.last_name;
    o.customer_city = row.city;
    o.value = domain::analytics::Num::Of(row.value);
    return true;
  }
  std::fprintf(stderr, "large_pharmacy_bench: %s is not in the office inbox\n",
               env.seeded.some_order.c_str());
  return false;
}

bool Serve(Env& env) {
  // The runtime's read cache over the application's store.
  std::shared_ptr<store::Store> served = bench::CachedOver(env.store);
  auto settings_repo = std::make_shared<repository::settings::Repository>(*served);
  auto settings = std::make_shared<domain::settings::Service>(
      std::make_shared<repository::settings::ServiceStore>(settings_repo));
  auto stations = std::make_shared<repository::stations::Repository>(*served);
  httpapi::Options o;
  o.orders.workflow = std::make_shared<repository::settings::WorkflowSettings>(settings);
  o.orders.room_config = std::make_shared<domain::stations::RoomSettings>(stations);
  env.office = std::make_unique<integrations::office::PersistentOfficeCache>(
      integrations::office::OfficeCacheOptions{.store = served,
                                               .upstream = nullptr,
                                               .invalidate = nullptr,
                                               .now = clock::Now,
                                               .zone = date::locate_zone("Europe/Berlin"),
                                               .refresh_rooms = {},
                                               .delivery_source = {},
                                               .before_write = {}});
  o.orders.office = env.office.get();
  o.orders.office_shared = env.office.get();
  o.orders.office_options = env.office.get();
  env.intake = std::make_unique<ord::OrderIntakeApprovals>(ord::IntakeApprovalsOptions{
      .records = std::make_shared<repository::orders::StoredIntakeRecords>(*served, env.signer),
      .source = nullptr,
      .now = clock::Now,
      .rehearsing = {},
      .before_create = {}});
  o.orders.intake = env.intake.get();
  if (!HoldOrderDetails(env, served)) return false;
  auto catalogue = std::make_shared<const domain::inventory::LocalCatalogue>(
      std::make_shared<repository::inventory::Products>(*served));
  auto held = std::make_shared<integrations::orderdetails::CachedOrderDetails>(env.held_orders);
  integrations::orderdetails::CachedOrderDetails* const held_stamps = held.get();
  auto details = std::make_shared<integrations::orderdetails::ProductOrderDetails>(
      std::move(held), held_stamps,
      std::make_shared<const integrations::orderdetails::OrderProductSources>(catalogue, nullptr));
  o.orders.cached_stamps = details.get();
  o.orders.cached_details = std::move(details);
  // PostgreSQL's cores: the routes answer from memory, so PostgreSQL is
  // idle while our server works, and our server idle while PostgreSQL does.
  env.server_cores = bench::SplitCores(ClientShare()).peer;
  env.floors->bare = env.bare;
  env.floors->office = env.office.get();
  env.api = bench::ServeAPI(
      std::move(o), kTenant, kSignerKey, "large_pharmacy_bench", &env.server_cores,
      [floors = env.floors](httpx::ResponseWriter& w, httpx::Request& r) { floors->Serve(w, r); });
  return env.api != nullptr && ChosenForChanges(env);
}

// The members of the inbox's answer that say how many orders it lists.
struct ListedOrders {
  std::vector<jsonx::Raw> orders;
  std::int64_t count = -1;
  static const jsonx::Fields<ListedOrders>& JsonFields() {
    using T = ListedOrders;
    static const jsonx::Fields<T> fields{jsonx::Field<&T::orders>("orders"),
                                         jsonx::Field<&T::count>("count")};
    return fields;
  }
};

// What a route's headline says of its answer: its bytes and, for the
// inbox, how many orders it lists of those stored in the office window.
std::string AnswerNote(const Env& env, const std::string& route, const std::string& answer) {
  if (!route.starts_with("Inbox.")) return format::Sprintf("answer %d bytes", answer.size());
  ListedOrders listed;
  if (auto decoded = jsonx::Decode(answer, listed); !decoded) {
    return format::Sprintf("answer %d bytes, not an inbox's (%s)", answer.size(),
                           decoded.error().Message());
  }
  if (listed.count != static_cast<std::int64_t>(listed.orders.size())) {
    return format::Sprintf("answer %d bytes, listing %d orders but counting %d", answer.size(),
                           listed.orders.size(), listed.count);
  }
  return format::Sprintf("lists %d orders (%d stored in the office window), answer %d bytes",
                         listed.count, env.seeded.office_rows, answer.size());
}

// The member of an inbox row that names it.
struct RowNumber {
  std::string order_number;
  static const jsonx::Fields<RowNumber>& JsonFields() {
    static const jsonx::Fields<RowNumber> fields{
        jsonx::Field<&RowNumber::order_number>("orderNumber")};
    return fields;
  }
};

// An inbox answer split at its rows; an error text when it is not an
// inbox's or does not read back whole from its parts.
std::string SplitInboxAnswer(const std::string& answer, Floors::SplitInbox& out) {
  ListedOrders listed;
  if (auto decoded = jsonx::Decode(answer, listed); !decoded) return decoded.error().Message();
  constexpr std::string_view kOrders = "\"orders\":[";
  const std::size_t at =
      answer.find(std::string(kOrders) +
                  (listed.orders.empty() ? std::string("]") : listed.orders.front().text));
  if (at == std::string::npos) return "the answer's rows are not found in it";
  out.head = answer.substr(0, at + kOrders.size());
  out.rows.clear();
  std::string joined = out.head;
  for (jsonx::Raw& row : listed.orders) {
    RowNumber number;
    if (auto decoded = jsonx::Decode(row.text, number); !decoded) {
      return decoded.error().Message();
    }
    if (!out.rows.empty()) joined += ',';
    joined += row.text;
    out.rows.emplace_back(std::move(number.order_number), std::move(row.text));
  }
  out.tail = answer.substr(std::min(joined.size(), answer.size()));
  if (joined + out.tail != answer) return "the answer does not read back from its rows";
  return "";
}

// An inbox route and the filter its query asks for.
struct InboxRoute {
  std::string name;
  std::string target;
  std::string query;
};

// The inbox routes' answers in both states the status writes move the
// inbox between, split for their miss floors: the answers after a write,
// after the next and, after one more, the first ones again. An error text
// when they do not come back.
std::string KeepInboxStates(Env& env, const std::vector<InboxRoute>& routes) {
  std::map<std::string, Floors::InboxFloor, std::less<>> made;
  std::vector<std::string> first;
  for (int state = 0; state < 3; ++state) {
    // The seeded row reads otherwise than any a write leaves: the states
    // are those of writes.
    if (std::string failed = ChangeOrder(&env); !failed.empty()) return failed;
    for (std::size_t i = 0; i < routes.size(); ++i) {
      auto answer = bench::AnswerOf(*env.api, routes[i].target);
      if (!answer) return routes[i].target + " did not answer";
      if (state == 2) {
        if (*answer != first[i])
          return "two status writes do not bring " + routes[i].name + " back";
        continue;
      }
      Floors::InboxFloor& floor = made[routes[i].name];
      floor.filter.query = routes[i].query;
      const auto parity = static_cast<std::size_t>(env.floors->changes.load() % 2);
      if (std::string failed = SplitInboxAnswer(*answer, floor.states[parity]); !failed.empty()) {
        return routes[i].name + ": " + failed;
      }
      if (state == 0) first.push_back(*std::move(answer));
    }
  }
  sync::MutexLock lock(env.floors->mu);
  env.floors->inboxes = std::move(made);
  return "";
}

// One order's status change through the office as the shop's write-back
// reports it (ChangeOrder: two writes of the office document) against the
// bare store putting the stored document's bytes twice, each at the version
// it wrote before, onto a twin of the document (so that ours keeps finding
// its own version): what a change must at least store.
std::pair<bench::Side, bench::Side> StatusChangeSides(Env* env) {
  struct Twin {
    std::string payload;
    std::int64_t version = store::kCreateOnly;
  };
  auto twin = std::make_shared<Twin>();
  bench::Side ours{.name = "status_change", .op = [env] { return ChangeOrder(env); }};
  bench::Side peer{.name = "bare_put_twice",
                   .prepare = [env, twin]() -> std::string {
                     if (!twin->payload.empty()) return "";
                     auto read = env->bare->Documents().Get(
                         ctx::Background(), kTenant, repository::office::OfficeCollection(),
                         integrations::office::kOfficeDocumentID);
                     if (!read) return read.error().Message();
                     twin->payload = std::move(read->payload);
                     return "";
                   },
                   .op = [env, twin]() -> std::string {
                     for (int write = 0; write < 2; ++write) {
                       auto put = env->bare->Documents().Put(
                           ctx::Background(), kTenant, repository::office::OfficeCollection(),
                           store::PutRequest{.id = "office-floor-twin",
                                             .payload = twin->payload,
                                             .indexes = {},
                                             .expected_version = twin->version,
                                             .read = std::nullopt});
                       if (!put) return put.error().Message();
                       twin->version = put->version;
                     }
                     return "";
                   }};
  return {std::move(ours), std::move(peer)};
}

bool ChainOnly() {
  const char* only = std::getenv("KALVENTO_BENCH_PHARMACY_CHAIN_ONLY");
  return only != nullptr && std::string_view(only) == "1";
}

bool Setup(Env& env, const std::string& url, const std::string& schema) {
  const ctx::Context c = ctx::Background();
  auto config = bench::CreateScratchSchema(url, schema);
  if (!config) return false;
  env.postmaster = bench::PostmasterOf(url);
  env.config = *config;
  auto cipher = store::sealing::NewStoreCipher(std::string(32, 'l'));
  if (!cipher) return false;
  env.cipher = std::move(*cipher);
  env.bare = bench::NewBareStore(*config, env.cipher);
  if (!env.bare) return false;
  if (auto migrated = env.bare->Migrate(c); !migrated) {
    std::fprintf(stderr, "large_pharmacy_bench: migrate: %s\n", migrated.error().Message().c_str());
    return false;
  }
  env.store = store::changefeed::Observe(env.bare);
  env.now = clock::Now();
  double scale = 1;
  if (const char* s = std::getenv("KALVENTO_BENCH_PHARMACY_SCALE"); s != nullptr && *s != '\0') {
    scale = std::max(0.001, std::atof(s));
  }
  largepharmacy::Sizes sizes = largepharmacy::Sizes{}.Scaled(scale);
  if (const char* n = std::getenv("KALVENTO_BENCH_ORDERS_PER_DAY"); n != nullptr && *n != '\0') {
    const int per_day = std::atoi(n);
    if (per_day <= 0) {
      std::fprintf(stderr,
                   "large_pharmacy_bench: KALVENTO_BENCH_ORDERS_PER_DAY=%s is not a count\n", n);
      return false;
    }
    sizes.orders_per_day = per_day;
  }
  largepharmacy::SeedOptions seed{
      .tenant = kTenant,
      .seed = 1,
      .sizes = sizes,
      .now = env.now,
      .release_key = std::string(kReleaseKey),
      .writers = 8,
      .chain_only = ChainOnly(),
      .progress = [](std::string_view kind, std::int64_t n, double seconds) {
        std::fprintf(stderr, "large_pharmacy_bench: seeded %lld %.*s in %.1f s\n",
                     static_cast<long long>(n), static_cast<int>(kind.size()), kind.data(),
                     seconds);
      }};
  auto seeded = largepharmacy::Seed(c, env.store, seed);
  if (!seeded) {
    std::fprintf(stderr, "large_pharmacy_bench: %s\n", seeded.error().Message().c_str());
    return false;
  }
  env.seeded = *seeded;
  std::fprintf(stderr,
               "large_pharmacy_bench: %lld orders (%d a day), %lld of them stored in the office "
               "window, %lld open\n",
               static_cast<long long>(env.seeded.orders), sizes.orders_per_day,
               static_cast<long long>(env.seeded.office_rows),
               static_cast<long long>(env.seeded.inbox_rows));
  env.protocols = std::make_shared<repository::weighing::Repository>(*env.store);
  env.batches = std::make_shared<repository::batches::Repository>(*env.store);
  env.rollups = std::make_shared<repository::analytics::Rollups>(*env.store);
  auto signer = integrations::release::NewSigner(kReleaseKey);
  if (!signer) return false;
  env.signer = *signer;
  for (std::int64_t from = 1;;) {
    auto page = env.store->Journal().Read(c, kTenant, from, 1000);
    if (!page || page->empty()) break;
    from = page->back().seq + 1;
    env.journal.insert(env.journal.end(), page->begin(), page->end());
  }
  // The chain alone has no orders for the routes to serve.
  return ChainOnly() || Serve(env);
}

}  // namespace

int main(int argc, char** argv) {
  return kalvento::bench::RunOnScratchSchema<Env>(
      argc, argv, "large_pharmacy_bench", Setup,
      [](Env& env, const bench::Options& base) {
        const std::string number = env.seeded.some_order;
        const std::string name = env.seeded.some_last_name;
        struct Route {
          std::string name;
          std::string target;
        };
        const Route routes[] = {
            {"Inbox.FirstPage", "/api/v1/orders"},
            {"Inbox.SearchNumber", "/api/v1/orders?q=" + number},
            {"Inbox.SearchName", "/api/v1/orders?q=" + urlx::QueryEscape(name)},
            {"Order.Details",
             "/api/v1/orders/details?local=1&orderNumber=" + urlx::QueryEscape(env.details_order)},
        };
        if (env.api != nullptr) {
          const std::vector<InboxRoute> inbox = {{routes[0].name, routes[0].target, ""},
                                                 {routes[1].name, routes[1].target, number},
                                                 {routes[2].name, routes[2].target, name}};
          if (std::string failed = KeepInboxStates(env, inbox); !failed.empty()) {
            std::fprintf(stderr, "large_pharmacy_bench: no inbox miss floors: %s\n",
                         failed.c_str());
          }
        }
        for (const Route& route : routes) {
          if (env.api == nullptr) break;
          // The floors send the bytes of the route's own answer.
          auto answer = bench::AnswerOf(*env.api, route.target);
          if (!answer) {
            std::fprintf(stderr, "large_pharmacy_bench: %s did not answer\n", route.target.c_str());
            continue;
          }
          const std::string note = AnswerNote(env, route.name, *answer);
          std::printf("large_pharmacy_bench: %s %s\n", route.name.c_str(), note.c_str());
          env.floors->answers[route.name] = std::make_shared<const std::string>(*std::move(answer));
          for (const bool miss : {false, true}) {
            for (int pct : {50, 99}) {
              bench::Options o = base;
              o.name = format::Sprintf("%s/%s/p%d-against-floor", route.name, miss ? "miss" : "hit",
                                       pct);
              o.seconds = 0.01;  // two pairs a repetition
              o.peer_place += "; our server in this process, its threads on cpus " +
                              bench::FormatCores(env.server_cores);
              o.note = note;
              bench::RegisterComparison(std::move(o), RouteSide(&env, route.target, pct, miss),
                                        FloorSide(&env, route.name, pct, miss));
            }
          }
          if (route.name == "Inbox.FirstPage") RegisterBrowserPairs(env, base, route.target, note);
        }
        const auto add = [&](std::string name, std::pair<bench::Side, bench::Side> sides) {
          bench::Options o = base;
          o.name = std::move(name);
          bench::RegisterComparison(std::move(o), std::move(sides.first), std::move(sides.second));
        };
        if (env.api != nullptr) {
          add(format::Sprintf("Order.StatusChange%d/against-bare-put-twice",
                              env.seeded.office_rows),
              StatusChangeSides(&env));
        }
        // Before the captures, which lengthen the chain past the entries the
        // floor counts and SHA-256 hashes in memory.
        {
          bench::Options o = base;
          o.name =
              format::Sprintf("Protocol.Verify%d/cpu-against-read-open-sha256", env.journal.size());
          o.rate_unit = "";
          auto sides = ChainSides(&env);
          bench::RegisterComparison(std::move(o), std::move(sides.first), std::move(sides.second));
        }
        add("Weighing.Capture/against-bare-planned-append", CaptureSides(&env));
        {
          bench::Options o = base;
          o.name = "Batch.Release/against-sign-and-put";
          o.batch = kReleasesPerBlock;
          o.seconds = 0.1;
          auto sides = ReleaseSides(&env);
          bench::RegisterComparison(std::move(o), std::move(sides.first), std::move(sides.second));
        }
        add("Analytics.Report365/against-bare-reads", AnalyticsSides(&env));
      },
      [](Env& env) {
        env.api.reset();
        if (env.bare) errs::Discard(env.bare->Close());
      },
      ClientShare());
}
