// Concurrent creates on a large collection of consumables: 40 signed-in
// keep-alive TLS clients, each asking ten times, one request in five a
// create (POST /api/v1/consumables) and the others the list
// (GET /api/v1/consumables), on a collection of 10,000 consumables, through
// the real handler chain and the store's application layers. Reported, each
// as a comparison of its own: the creates' p50, p99 and maximum and the
// reads' p99.
//
// The floor runs the same mix on the same server (its listener, TLS and I/O
// threads) without the API's handler chain: a create is one put of a stored
// consumable's bytes under a new number, create-only, through the bare
// store (the least a create stores; the numbers come from a counter in
// memory); a read sends the list's answer, kept from one answer. After each
// block (untimed) what it created is removed, so the collection stays at
// its size.
//
//   KALVENTO_TEST_DATABASE_URL=postgres://... consumables_bench
//
// KALVENTO_BENCH_CONSUMABLES sets the collection's size (10,000 by
// default). The clients get two thirds of the cores, the server and
// PostgreSQL the rest. Works in a schema of its own, dropped at the end;
// without the variable it reports that it skips and exits successfully.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "bench/bare_store.h"
#include "bench/common/gbench.h"
#include "bench/common/served_api.h"
#include "bench/scratch_main.h"
#include "bench/served_store.h"
#include "internal/domain/consumables/service.h"
#include "internal/httpapi/httpapi.h"
#include "internal/httpapi/response/json.h"
#include "internal/httpapi/response/problem.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/format/format.h"
#include "internal/platform/jsonx/mapping.h"
#include "internal/platform/sync/sync.h"
#include "internal/repository/consumables/repository.h"
#include "internal/store/changefeed/observed.h"
#include "internal/store/sealing/store_cipher.h"

namespace {

using namespace kalvento;  // NOLINT: a bench file, not a library
namespace cs = domain::consumables;
using Clock = std::chrono::steady_clock;

constexpr int kClients = 40;
constexpr int kRequestsPerClient = 10;
constexpr int kCreateEvery = 5;  // one request in five
constexpr int kSeedWriters = 8;
constexpr std::string_view kSignerKey = "0123456789abcdef0123456789abcdef";
constexpr std::string_view kRoute = "/api/v1/consumables";

const tenant::ID kTenant = tenant::MustParse("verbrauch");

int ClientShare() { return static_cast<int>(bench::AllowedCores().size() * 2 / 3); }

store::Collection ConsumablesCollection() { return *store::ParseCollection("consumables"); }

// The floor's answers: a create puts the kept bytes under a new id through
// the bare store; a read sends the kept list.
struct Floor {
  std::shared_ptr<store::postgres::Store> bare;
  std::string item;                         // a stored consumable's bytes
  std::shared_ptr<const std::string> list;  // the list's answer
  std::atomic<std::int64_t> next{0};        // the floor's numbers
  sync::Mutex mu;
  std::vector<std::string> created KV_GUARDED_BY(mu);

  void Serve(httpx::ResponseWriter& w, httpx::Request& r) {
    if (r.method != "POST") return httpapi::response::SharedJSON(w, 200, list);
    const std::string id = format::Sprintf("floor-%d", ++next);
    auto put = bare->Documents().Put(
        r.context, kTenant, ConsumablesCollection(),
        store::PutRequest{
            .id = id, .payload = item, .indexes = {}, .expected_version = store::kCreateOnly});
    if (!put) return httpapi::response::Error(w, apperr::Internal(put.error()));
    {
      sync::MutexLock lock(mu);
      created.push_back(id);
    }
    httpapi::response::SharedJSON(w, 201, std::make_shared<const std::string>("{}"));
  }
};

struct Env {
  std::shared_ptr<store::postgres::Store> bare;
  std::shared_ptr<store::Store> served;  // the application's layers over bare
  std::shared_ptr<repository::consumables::Repository> repo;
  std::shared_ptr<Floor> floor = std::make_shared<Floor>();
  std::unique_ptr<bench::ServedAPI> api;
  bench::Cores server_cores;
  int size = 10000;
};

// The figures of one block of the mix, in seconds.
struct Mixed {
  std::vector<double> creates, reads;
  std::vector<std::string> created;  // ids from ours' create answers
  std::string error;
};

// The answer's id of a created consumable.
struct Created {
  std::string id;
  static const jsonx::Fields<Created>& JsonFields() {
    static const jsonx::Fields<Created> fields{jsonx::Field<&Created::id>("id")};
    return fields;
  }
};

// Every client asks kRequestsPerClient times at once with the others; a
// client's request i is a create when (client + i) is a multiple of
// kCreateEvery.
Mixed RunMix(Env& env, const std::string& target, bool ours) {
  bench::EnsureClients(*env.api, kClients);
  const std::string cookie = "kalvento_session=" + env.api->cookie;
  std::vector<std::future<Mixed>> running;
  for (int c = 0; c < kClients; ++c) {
    running.push_back(std::async(std::launch::async, [&, c] {
      bench::KeepAliveClient& client = *env.api->clients[static_cast<std::size_t>(c)];
      Mixed mine;
      for (int i = 0; i < kRequestsPerClient; ++i) {
        const bool create = (c + i) % kCreateEvery == 0;
        const std::string body =
            create ? format::Sprintf(
                         R"({"name":"Beutel %d-%d","pricePerUnit":"0.25","perOrder":1})", c, i)
                   : std::string();
        const auto t0 = Clock::now();
        const bool ok =
            create ? client.Post(target, cookie, body, 201) : client.Get(target, cookie);
        const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
        if (!ok) {
          mine.error = format::Sprintf("%s %s failed", create ? "POST" : "GET", target);
          break;
        }
        (create ? mine.creates : mine.reads).push_back(seconds);
        if (create && ours) {
          Created created;
          if (jsonx::Decode(client.body(), created)) mine.created.push_back(created.id);
        }
      }
      return mine;
    }));
  }
  Mixed all;
  for (auto& f : running) {
    Mixed mine = f.get();
    if (all.error.empty()) all.error = mine.error;
    all.creates.insert(all.creates.end(), mine.creates.begin(), mine.creates.end());
    all.reads.insert(all.reads.end(), mine.reads.begin(), mine.reads.end());
    all.created.insert(all.created.end(), mine.created.begin(), mine.created.end());
  }
  return all;
}

enum class Figure : std::uint8_t { kCreateP50, kCreateP99, kCreateMax, kReadP99 };

double FigureOf(const Mixed& m, Figure f) {
  switch (f) {
    case Figure::kCreateP50:
      return bench::Percentile(m.creates, 50);
    case Figure::kCreateP99:
      return bench::Percentile(m.creates, 99);
    case Figure::kCreateMax:
      return bench::Percentile(m.creates, 100);
    case Figure::kReadP99:
      return bench::Percentile(m.reads, 99);
  }
  return 0;
}

// Removes what a block created: ours' items through the application's
// layers, the floor's through the bare store that wrote them.
std::string RemoveCreated(Env& env, const std::vector<std::string>& ours) {
  const ctx::Context c = ctx::Background();
  for (const std::string& id : ours) {
    if (auto gone = env.served->Documents().Delete(c, kTenant, ConsumablesCollection(), id);
        !gone) {
      return gone.error().Message();
    }
  }
  std::vector<std::string> floor;
  {
    sync::MutexLock lock(env.floor->mu);
    floor.swap(env.floor->created);
  }
  for (const std::string& id : floor) {
    if (auto gone = env.bare->Documents().Delete(c, kTenant, ConsumablesCollection(), id); !gone) {
      return gone.error().Message();
    }
  }
  return "";
}

bench::Side MixSide(Env* env, bool floor, Figure figure, std::string name) {
  auto created = std::make_shared<std::vector<std::string>>();
  return bench::Side{.name = std::move(name),
                     .finish =
                         [env, created] {
                           std::string e = RemoveCreated(*env, *created);
                           created->clear();
                           return e;
                         },
                     .measure = [env, floor, figure, created]() -> bench::Side::Measured {
                       Mixed m = RunMix(*env,
                                        floor ? std::string(bench::kFloorPrefix) + "consumables"
                                              : std::string(kRoute),
                                        !floor);
                       if (!m.error.empty()) return {.value = 0, .error = m.error};
                       *created = std::move(m.created);
                       if (!floor && created->size() != m.creates.size()) {
                         return {.value = 0, .error = "a create's answer named no id"};
                       }
                       return {.value = FigureOf(m, figure), .error = ""};
                     }};
}

// The collection as a pharmacy's items, numbered as the service numbers
// them, written by several writers at once.
bool SeedConsumables(Env& env) {
  const ctx::Context c = ctx::Background();
  std::atomic<int> next{0};
  std::vector<std::future<std::string>> writers;
  const auto t0 = Clock::now();
  for (int w = 0; w < kSeedWriters; ++w) {
    writers.push_back(std::async(std::launch::async, [&]() -> std::string {
      for (int n = ++next; n <= env.size; n = ++next) {
        cs::Consumable item;
        item.id = format::Sprintf("vm-%d", n);
        item.name = format::Sprintf("Versandkarton %d", n);
        item.price_per_unit = 0.05 * (n % 40 + 1);
        item.per_order = 1 + n % 3;
        item.supplier.name = format::Sprintf("Lieferant %d", n % 25);
        item.notes = n % 4 == 0 ? "nachbestellen ab 50 Stück" : "";
        if (auto saved = env.repo->Save(c, kTenant, item); !saved) return saved.error().Message();
      }
      return "";
    }));
  }
  for (auto& w : writers) {
    if (std::string e = w.get(); !e.empty()) {
      std::fprintf(stderr, "consumables_bench: seeding: %s\n", e.c_str());
      return false;
    }
  }
  std::fprintf(stderr, "consumables_bench: seeded %d consumables in %.1f s\n", env.size,
               std::chrono::duration<double>(Clock::now() - t0).count());
  return true;
}

bool Setup(Env& env, const std::string& url, const std::string& schema) {
  const ctx::Context c = ctx::Background();
  if (const char* n = std::getenv("KALVENTO_BENCH_CONSUMABLES"); n != nullptr && *n != '\0') {
    env.size = std::atoi(n);
    if (env.size <= 0) {
      std::fprintf(stderr, "consumables_bench: KALVENTO_BENCH_CONSUMABLES=%s is not a count\n", n);
      return false;
    }
  }
  env.bare = bench::NewMigratedScratchStore(url, schema, 'v', "consumables_bench");
  if (!env.bare) return false;
  // The runtime's layers: the change feed and the read cache over the store.
  env.served = bench::CachedOver(store::changefeed::Observe(env.bare)).store;
  env.repo = std::make_shared<repository::consumables::Repository>(*env.served);
  if (!SeedConsumables(env)) return false;
  httpapi::Options o;
  o.consumables.service = std::make_shared<const cs::Service>(
      std::make_unique<repository::consumables::Repository>(*env.served));
  env.server_cores = bench::SplitCores(ClientShare()).peer;
  env.floor->bare = env.bare;
  env.api = bench::ServeAPI(
      std::move(o), kTenant, kSignerKey, "consumables_bench", &env.server_cores,
      [floor = env.floor](httpx::ResponseWriter& w, httpx::Request& r) { floor->Serve(w, r); });
  if (env.api == nullptr) return false;
  auto list = bench::AnswerOf(*env.api, std::string(kRoute));
  auto item = env.bare->Documents().Get(c, kTenant, ConsumablesCollection(), "vm-1");
  if (!list || !item) {
    std::fprintf(stderr, "consumables_bench: the list or a stored item cannot be read\n");
    return false;
  }
  std::fprintf(stderr, "consumables_bench: the list's answer is %zu bytes\n", list->size());
  env.floor->list = std::make_shared<const std::string>(*std::move(list));
  env.floor->item = std::move(item->payload);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  return kalvento::bench::RunOnScratchSchema<Env>(
      argc, argv, "consumables_bench", Setup,
      [](Env& env, const bench::Options& base) {
        const std::pair<Figure, const char*> figures[] = {{Figure::kCreateP50, "create_p50"},
                                                          {Figure::kCreateP99, "create_p99"},
                                                          {Figure::kCreateMax, "create_max"},
                                                          {Figure::kReadP99, "read_p99"}};
        for (const auto& [figure, name] : figures) {
          bench::Options o = base;
          o.name =
              format::Sprintf("Consumables%d.Mixed%d/%s-against-floor", env.size, kClients, name);
          o.seconds = 0.01;  // two pairs a repetition
          o.peer_place += "; our server in this process, its threads on cpus " +
                          bench::FormatCores(env.server_cores);
          o.note = format::Sprintf(
              "%d consumables; a block: %d clients asking %d times each, one request in %d a "
              "create, the others the list (%d bytes)",
              env.size, kClients, kRequestsPerClient, kCreateEvery, env.floor->list->size());
          bench::RegisterComparison(std::move(o),
                                    MixSide(&env, false, figure, std::string("route_") + name),
                                    MixSide(&env, true, figure, std::string("floor_") + name));
        }
      },
      [](Env& env) {
        env.api.reset();
        if (env.bare) errs::Discard(env.bare->Close());
      },
      ClientShare());
}
