// What the store's machinery costs over plain statements: Documents.Get and
// Put of one 2 KiB document against bare libpq prepared statements on the
// same row, and journal appends against bare inserts into the journal table.
// Both sides run alternately in one loop, so the ratios printed as counters
// compare like with like in one run.
//
//   KALVENTO_TEST_DATABASE_URL=postgres://... store_bench
//
// Works in a schema of its own, dropped at the end. Without the variable it
// reports that it skips and exits successfully.

#include <benchmark/benchmark.h>
#include <libpq-fe.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "app/store_cipher.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/pg/pg.h"
#include "internal/store/postgres/store.h"
#include "internal/store/postgres/store_internal.h"

namespace {

using namespace kalvento;  // NOLINT: a bench file, not a library
using Clock = std::chrono::steady_clock;

const tenant::ID kTenant = tenant::MustParse("bench");
constexpr const char* kDocID = "doc";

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
                   "WHERE tenant = $1 AND collection = 'products' AND id = $2",
                   2) &&
           Prepare("put",
                   "UPDATE documents SET payload = $3, version = version + 1, "
                   "updated_at = clock_timestamp() "
                   "WHERE tenant = $1 AND collection = 'products' AND id = $2",
                   3) &&
           Prepare("append",
                   "INSERT INTO journal (tenant, seq, ref_token, payload, prev_hash, hash, "
                   "created_at) VALUES ($1, $2, 'token', $3, $4, $4, clock_timestamp())",
                   4);
  }

  bool Get() { return Exec("get", {kTenant.String(), kDocID}, PGRES_TUPLES_OK); }
  bool Put(const std::string& payload) {
    return Exec("put", {kTenant.String(), kDocID, payload}, PGRES_COMMAND_OK);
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
  std::shared_ptr<store::postgres::Store> store;
  Bare bare;          // in the bench's pharmacy
  Bare bare_journal;  // in the pharmacy "bare"
  store::Collection products;
  std::string payload;  // 2 KiB
};

void ReportRatio(benchmark::State& state, Clock::duration store, Clock::duration bare) {
  const double n = static_cast<double>(state.iterations());
  const double store_us = std::chrono::duration<double, std::micro>(store).count() / n;
  const double bare_us = std::chrono::duration<double, std::micro>(bare).count() / n;
  state.counters["store_us"] = store_us;
  state.counters["libpq_us"] = bare_us;
  state.counters["ratio"] = store_us / bare_us;
}

void DocumentsGet(benchmark::State& state, Env* env) {
  const ctx::Context ctx = ctx::Background();
  Clock::duration store{}, bare{};
  for (auto _ : state) {
    const auto t0 = Clock::now();
    auto got = env->store->Documents().Get(ctx, kTenant, env->products, kDocID);
    const auto t1 = Clock::now();
    const bool ok = env->bare.Get();
    const auto t2 = Clock::now();
    if (!got || !ok) {
      state.SkipWithError(got ? "bare get failed" : got.error().Message().c_str());
      break;
    }
    benchmark::DoNotOptimize(got->payload.data());
    store += t1 - t0;
    bare += t2 - t1;
  }
  ReportRatio(state, store, bare);
}

void DocumentsPut(benchmark::State& state, Env* env) {
  const ctx::Context ctx = ctx::Background();
  Clock::duration store{}, bare{};
  for (auto _ : state) {
    const auto t0 = Clock::now();
    auto put = env->store->Documents().Put(
        ctx, kTenant, env->products,
        {.id = kDocID, .payload = env->payload, .expected_version = store::kAnyVersion});
    const auto t1 = Clock::now();
    const bool ok = env->bare.Put(env->payload);
    const auto t2 = Clock::now();
    if (!put || !ok) {
      state.SkipWithError(put ? "bare put failed" : put.error().Message().c_str());
      break;
    }
    store += t1 - t0;
    bare += t2 - t1;
  }
  ReportRatio(state, store, bare);
}

void JournalAppend(benchmark::State& state, Env* env) {
  const ctx::Context ctx = ctx::Background();
  Clock::duration store{}, bare{};
  const std::string payload(256, 'j');
  for (auto _ : state) {
    const auto t0 = Clock::now();
    auto appended = env->store->Journal().Append(ctx, kTenant, "bench-ref", payload);
    const auto t1 = Clock::now();
    const bool ok = env->bare_journal.Append(payload);
    const auto t2 = Clock::now();
    if (!appended || !ok) {
      state.SkipWithError(appended ? "bare append failed" : appended.error().Message().c_str());
      break;
    }
    store += t1 - t0;
    bare += t2 - t1;
  }
  ReportRatio(state, store, bare);
  state.counters["appends_per_s"] =
      static_cast<double>(state.iterations()) / std::chrono::duration<double>(store).count();
}

// A store on a fresh schema, made from its parts with the given login (the
// test database's owner), migrated; and the bench document written once.
bool Setup(Env& env, const std::string& url, const std::string& schema) {
  const ctx::Context ctx = ctx::Background();
  auto config = pg::ConnConfig::Parse(url);
  if (!config) return false;
  auto admin = pg::Conn::Connect(ctx, *config);
  if (!admin || !(*admin)->Exec(ctx, "CREATE SCHEMA " + schema)) return false;
  config->Set("options", "-c search_path=" + schema);
  auto cipher = app::NewStoreCipher(std::string(32, 'b'));
  if (!cipher) return false;
  auto pool = pg::Pool::New(ctx, *config);
  if (!pool) return false;
  auto db = std::make_shared<store::postgres::internal::Database>(
      std::move(*pool), std::shared_ptr<const store::Cipher>(std::move(*cipher)), nullptr, false,
      "", 10);
  env.store = std::make_shared<store::postgres::Store>(std::move(db), nullptr);
  if (auto migrated = env.store->Migrate(ctx); !migrated) {
    std::fprintf(stderr, "store_bench: migrate: %s\n", migrated.error().Message().c_str());
    return false;
  }
  env.products = *store::ParseCollection("products");
  env.payload.assign(2048, 'p');
  auto put = env.store->Documents().Put(ctx, kTenant, env.products,
                                        {.id = kDocID, .payload = env.payload});
  return put && env.bare.Connect(url, schema, kTenant.String()) &&
         env.bare_journal.Connect(url, schema, "bare");
}

void DropSchema(const std::string& url, const std::string& schema) {
  auto config = pg::ConnConfig::Parse(url);
  if (!config) return;
  if (auto admin = pg::Conn::Connect(ctx::Background(), *config)) {
    errs::Discard(
        (*admin)->Exec(ctx::Background(), "DROP SCHEMA IF EXISTS " + schema + " CASCADE"));
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  const char* url = std::getenv("KALVENTO_TEST_DATABASE_URL");
  if (url == nullptr || *url == '\0') {
    std::fprintf(stderr, "store_bench: KALVENTO_TEST_DATABASE_URL is not set; skipping\n");
    return 0;
  }
  std::random_device rd;
  const std::string schema = "bench_" + std::to_string(rd()) + std::to_string(rd());
  int status = 0;
  {
    Env env;
    if (Setup(env, url, schema)) {
      benchmark::RegisterBenchmark("Documents.Get", DocumentsGet, &env)->UseRealTime();
      benchmark::RegisterBenchmark("Documents.Put", DocumentsPut, &env)->UseRealTime();
      benchmark::RegisterBenchmark("Journal.Append", JournalAppend, &env)->UseRealTime();
      benchmark::RunSpecifiedBenchmarks();
    } else {
      std::fprintf(stderr, "store_bench: setting up the bench schema failed\n");
      status = 1;
    }
    if (env.store) errs::Discard(env.store->Close());
  }
  DropSchema(url, schema);
  benchmark::Shutdown();
  return status;
}
