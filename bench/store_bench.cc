// What the store's machinery costs over plain statements: Documents.Get and
// Put of one 2 KiB document against bare libpq prepared statements on a
// document of the same size (Get reads the store's own row; Put writes a twin
// row, since a store writes a document it wrote last with one statement and
// anyone else's write in between costs it a second round trip), for a plain
// collection and for a sealed one whose documents carry two lookup entries,
// and journal appends against bare inserts into the journal table. The
// "/shared" cases let the bare side write the store's own row between two
// Puts, which shows that second round trip. Every operation runs once on a
// store that never took runtime ownership and once on one that holds it. The
// two sides run as interleaved pairs (bench/common/compare.h): the headline
// of each case is the median ratio store/libpq with its spread; this process
// runs on the client's cores and the test cluster's server on others.
//
//   KALVENTO_TEST_DATABASE_URL=postgres://... store_bench
//
// Works in a schema of its own, dropped at the end. Without the variable it
// reports that it skips and exits successfully.

#include <benchmark/benchmark.h>
#include <libpq-fe.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bench/bare_store.h"
#include "bench/common/gbench.h"
#include "bench/scratch_main.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/pg/pg.h"
#include "internal/store/postgres/store.h"
#include "internal/store/postgres/store_internal.h"
#include "internal/store/seal_purpose.h"
#include "internal/store/sealing/store_cipher.h"

namespace {

using namespace kalvento;  // NOLINT: a bench file, not a library

const tenant::ID kTenant = tenant::MustParse("bench");
constexpr const char* kDocID = "doc";
constexpr const char* kTwinID = "doc-twin";  // written by the bare side

// A bare libpq connection with prepared statements on the bench's schema.
class Bare {
 public:
  ~Bare() {
    if (conn_ != nullptr) PQfinish(conn_);
  }

  bool Connect(const std::string& url, const std::string& schema, const std::string& tenant) {
    conn_ = PQconnectdb(url.c_str());
    if (PQstatus(conn_) != CONNECTION_OK) return Fail("connect");
    // Session-wide scope, so every statement below sees the bench's rows.
    return Run("SET search_path TO " + schema) &&
           Run("SELECT set_config('app.tenant', '" + tenant + "', false)") &&
           Prepare("get",
                   "SELECT payload, version, created_at, updated_at FROM documents "
                   "WHERE tenant = $1 AND collection = $3 AND id = $2",
                   3) &&
           Prepare("put",
                   "UPDATE documents SET payload = $3, version = version + 1, "
                   "updated_at = clock_timestamp() "
                   "WHERE tenant = $1 AND collection = $4 AND id = $2",
                   4) &&
           Prepare("append",
                   "INSERT INTO journal (tenant, seq, ref_token, payload, prev_hash, hash, "
                   "created_at) VALUES ($1, $2, 'token', $3, $4, $4, clock_timestamp())",
                   4);
  }

  bool Get(const std::string& collection) {
    return Exec("get", {kTenant.String(), kDocID, collection}, PGRES_TUPLES_OK);
  }
  bool Put(const std::string& payload, const std::string& collection, const char* id) {
    return Exec("put", {kTenant.String(), id, payload, collection}, PGRES_COMMAND_OK);
  }
  // The next row of the pharmacy "bare", whose journal only this connection
  // writes (it must have been connected with that scope).
  bool Append(const std::string& payload) {
    return Exec("append", {"bare", std::to_string(++seq_), payload, std::string(32, 'h')},
                PGRES_COMMAND_OK);
  }

 private:
  bool Fail(const char* what) {
    std::fprintf(stderr, "store_bench: bare %s: %s", what, PQerrorMessage(conn_));
    return false;
  }
  bool Run(const std::string& sql) {
    PGresult* res = PQexec(conn_, sql.c_str());
    const bool ok =
        PQresultStatus(res) == PGRES_COMMAND_OK || PQresultStatus(res) == PGRES_TUPLES_OK;
    PQclear(res);
    return ok || Fail(sql.c_str());
  }
  bool Prepare(const char* name, const char* sql, int params) {
    PGresult* res = PQprepare(conn_, name, sql, params, nullptr);
    const bool ok = PQresultStatus(res) == PGRES_COMMAND_OK;
    PQclear(res);
    return ok || Fail(name);
  }
  // Text parameters, except that the last one of "put" and the byte ones of
  // "append" are sent as binary bytea.
  bool Exec(const char* name, const std::vector<std::string>& params, ExecStatusType want) {
    std::vector<const char*> values;
    std::vector<int> lengths;
    std::vector<int> formats;
    for (const std::string& p : params) {
      values.push_back(p.data());
      lengths.push_back(static_cast<int>(p.size()));
      formats.push_back(0);
    }
    if (std::string_view(name) == "put") formats[2] = 1;
    if (std::string_view(name) == "append") formats[2] = formats[3] = 1;
    PGresult* res = PQexecPrepared(conn_, name, static_cast<int>(params.size()), values.data(),
                                   lengths.data(), formats.data(), 1);
    const bool ok = PQresultStatus(res) == want;
    PQclear(res);
    return ok || Fail(name);
  }

  PGconn* conn_ = nullptr;
  long seq_ = 0;
};

struct Env {
  std::shared_ptr<store::postgres::Store> store;  // never took runtime ownership
  std::shared_ptr<store::postgres::Store> owner;  // holds runtime ownership
  Bare bare;                                      // in the bench's pharmacy
  Bare bare_journal;                              // in the pharmacy "bare"
  store::Collection products;
  store::Collection staff;  // sealed
  std::string payload;      // 2 KiB
  std::string sealed;       // the payload as stored in staff
  std::vector<store::IndexEntry> lookups;
};

// One case of the document benchmarks.
struct Case {
  Env* env;
  bool owned;
  bool sealed;
  bool shared = false;  // the bare Put writes the store's row
  store::Store& Store() const { return owned ? *env->owner : *env->store; }
  const store::Collection& Collection() const { return sealed ? env->staff : env->products; }
};

// The two sides of a Get: the store's read and the bare statement.
std::pair<bench::Side, bench::Side> GetSides(Case c) {
  const ctx::Context ctx = ctx::Background();
  bench::Side ours{.name = "store", .op = [c, ctx]() -> std::string {
                     auto got = c.Store().Documents().Get(ctx, kTenant, c.Collection(), kDocID);
                     if (!got) return got.error().Message();
                     benchmark::DoNotOptimize(got->payload.data());
                     return "";
                   }};
  bench::Side peer{.name = "libpq", .op = [c]() -> std::string {
                     return c.env->bare.Get(c.Collection().String()) ? "" : "bare get failed";
                   }};
  return {std::move(ours), std::move(peer)};
}

std::pair<bench::Side, bench::Side> PutSides(Case c) {
  const ctx::Context ctx = ctx::Background();
  bench::Side ours{.name = "store", .op = [c, ctx]() -> std::string {
                     const std::vector<store::IndexEntry> none;
                     auto put =
                         c.Store().Documents().Put(ctx, kTenant, c.Collection(),
                                                   {.id = kDocID,
                                                    .payload = c.env->payload,
                                                    .indexes = c.sealed ? c.env->lookups : none,
                                                    .expected_version = store::kAnyVersion});
                     return put ? "" : put.error().Message();
                   }};
  bench::Side peer{.name = "libpq", .op = [c]() -> std::string {
                     const bool ok =
                         c.env->bare.Put(c.sealed ? c.env->sealed : c.env->payload,
                                         c.Collection().String(), c.shared ? kDocID : kTwinID);
                     return ok ? "" : "bare put failed";
                   }};
  return {std::move(ours), std::move(peer)};
}

std::pair<bench::Side, bench::Side> AppendSides(Case c) {
  const ctx::Context ctx = ctx::Background();
  const std::string payload(256, 'j');
  bench::Side ours{.name = "store", .op = [c, ctx, payload]() -> std::string {
                     auto appended = c.Store().Journal().Append(ctx, kTenant, "bench-ref", payload);
                     return appended ? "" : appended.error().Message();
                   }};
  bench::Side peer{.name = "libpq", .op = [c, payload]() -> std::string {
                     return c.env->bare_journal.Append(payload) ? "" : "bare append failed";
                   }};
  return {std::move(ours), std::move(peer)};
}

void Register(const bench::Options& base, const std::string& name,
              std::pair<bench::Side, bench::Side> sides, int batch = 0) {
  bench::Options o = base;
  o.name = name;
  o.batch = batch;
  bench::RegisterComparison(std::move(o), std::move(sides.first), std::move(sides.second));
}

// A store on a fresh schema, made from its parts with the given login (the
// test database's owner), migrated; and the bench document written once.
bool Setup(Env& env, const std::string& url, const std::string& schema) {
  const ctx::Context ctx = ctx::Background();
  auto config = bench::CreateScratchSchema(url, schema);
  if (!config) return false;
  auto made = store::sealing::NewStoreCipher(std::string(32, 'b'));
  if (!made) return false;
  std::shared_ptr<const store::Cipher> cipher(std::move(*made));
  env.store = bench::NewBareStore(*config, cipher);
  env.owner = bench::NewBareStore(*config, cipher);
  if (!env.store || !env.owner) return false;
  if (auto migrated = env.store->Migrate(ctx); !migrated) {
    std::fprintf(stderr, "store_bench: migrate: %s\n", migrated.error().Message().c_str());
    return false;
  }
  if (auto owned = env.owner->AcquireExclusiveRuntime(ctx); !owned) {
    std::fprintf(stderr, "store_bench: ownership: %s\n", owned.error().Message().c_str());
    return false;
  }
  env.products = *store::ParseCollection("products");
  env.staff = *store::ParseCollection("staff");
  env.payload.assign(2048, 'p');
  auto sealed_payload =
      cipher->Seal(kTenant, *store::SealPurpose::Document(env.staff), env.payload);
  if (!sealed_payload) return false;
  env.sealed = std::move(*sealed_payload);
  env.lookups = {{.field = "username", .value = "Anna Beispiel"},
                 {.field = "customer-name", .value = "Beispiel"}};
  for (const char* id : {kDocID, kTwinID}) {
    auto plain =
        env.store->Documents().Put(ctx, kTenant, env.products, {.id = id, .payload = env.payload});
    auto sealed = env.store->Documents().Put(
        ctx, kTenant, env.staff, {.id = id, .payload = env.payload, .indexes = env.lookups});
    if (!plain || !sealed) return false;
  }
  return env.bare.Connect(url, schema, kTenant.String()) &&
         env.bare_journal.Connect(url, schema, "bare");
}

}  // namespace

int main(int argc, char** argv) {
  return kalvento::bench::RunOnScratchSchema<Env>(
      argc, argv, "store_bench", Setup,
      [](Env& env, const bench::Options& base) {
        for (bool owned : {false, true}) {
          const std::string suffix = owned ? "/owned" : "";
          for (bool sealed : {false, true}) {
            const std::string kind = sealed ? "/sealed" : "/plain";
            const Case c{&env, owned, sealed};
            Register(base, "Documents.Get" + kind + suffix, GetSides(c));
            Register(base, "Documents.Put" + kind + suffix, PutSides(c));
          }
          Register(base, "Journal.Append" + suffix, AppendSides(Case{&env, owned, false}));
        }
        // One operation a block, so that every store Put follows a bare
        // write of its row.
        for (bool sealed : {false, true}) {
          const std::string kind = sealed ? "/sealed" : "/plain";
          Register(base, "Documents.Put" + kind + "/shared",
                   PutSides(Case{&env, false, sealed, true}), 1);
        }
      },
      [](Env& env) {
        if (env.store) errs::Discard(env.store->Close());
        if (env.owner) errs::Discard(env.owner->Close());
      });
}
