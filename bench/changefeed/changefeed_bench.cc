// What the change feed costs a write: Documents.Put of one 2 KiB document
// through the application's layering (the write latch over the observer over
// the PostgreSQL store) against the bare PostgreSQL store, on the same row.
// The observer reads the stored document first (unless the write carries
// the caller's read of the version it replaces), compares the two payloads
// as JSON and announces the topics, so the payload alternates between two
// contents and every write announces. A collection without topics shows the
// layers' cost alone. The two sides run as interleaved pairs
// (bench/common/compare.h): the headline is the median ratio observed/bare
// with its spread; this process runs on the client's cores and the test
// cluster's server on others.
//
//   KALVENTO_TEST_DATABASE_URL=postgres://... changefeed_bench
//
// Works in a schema of its own, dropped at the end. Without the variable it
// reports that it skips and exits successfully.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>

#include "bench/bare_store.h"
#include "bench/common/gbench.h"
#include "bench/scratch_main.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/pg/pg.h"
#include "internal/store/blob/guarded.h"
#include "internal/store/blob/latch.h"
#include "internal/store/changefeed/observed.h"
#include "internal/store/errors.h"
#include "internal/store/postgres/store.h"
#include "internal/store/postgres/store_internal.h"
#include "internal/store/sealing/store_cipher.h"

namespace {

using namespace kalvento;  // NOLINT: a bench file, not a library

const tenant::ID kTenant = tenant::MustParse("bench");

struct Env {
  std::shared_ptr<store::postgres::Store> bare;
  // The latch over the observer over a PostgreSQL store of its own.
  std::shared_ptr<store::Store> layered;
  std::shared_ptr<store::changefeed::Tracker> tracker;
  // Two 2 KiB JSON documents that differ in content.
  std::string payloads[2];
};

struct Case {
  Env* env;
  store::Collection collection;
  std::string id;
};

// Both sides write the same row; every write takes the other payload than
// the write before it, whichever side made that one, so every write through
// the observer announces.
std::pair<bench::Side, bench::Side> PutSides(Case c) {
  auto next = std::make_shared<std::size_t>(0);
  auto put = [c, next](store::Store& s) -> std::string {
    const store::PutRequest request{.id = c.id,
                                    .payload = c.env->payloads[(*next)++ % 2],
                                    .indexes = {},
                                    .expected_version = store::kAnyVersion};
    auto done = s.Documents().Put(ctx::Background(), kTenant, c.collection, request);
    return done ? "" : done.error().Message();
  };
  return {bench::Side{.name = "observed", .op = [c, put] { return put(*c.env->layered); }},
          bench::Side{.name = "bare", .op = [c, put] { return put(*c.env->bare); }}};
}

// A read-modify-write as the repositories make it: each write names the
// version it replaces and carries what was read at it, so the observer
// compares without reading again. Both sides go on from the row as the
// other left it.
std::pair<bench::Side, bench::Side> CarriedReadSides(Case c) {
  struct Last {
    std::int64_t version = 0;
    std::string payload;
    std::size_t next = 0;
  };
  auto last = std::make_shared<Last>();
  auto put = [c, last](store::Store& s) -> std::string {
    if (last->version == 0) {
      auto read = c.env->bare->Documents().Get(ctx::Background(), kTenant, c.collection, c.id);
      if (!read && errs::Is(read.error(), store::kErrNotFound)) {
        read = c.env->bare->Documents().Put(ctx::Background(), kTenant, c.collection,
                                            {.id = c.id, .payload = c.env->payloads[1]});
      }
      if (!read) return read.error().Message();
      last->version = read->version;
      last->payload = read->payload;
    }
    const std::string& payload = c.env->payloads[last->next++ % 2];
    const store::PutRequest request{
        .id = c.id,
        .payload = payload,
        .indexes = {},
        .expected_version = last->version,
        .read = store::PutRequest::Read{.version = last->version, .payload = last->payload}};
    auto done = s.Documents().Put(ctx::Background(), kTenant, c.collection, request);
    if (!done) return done.error().Message();
    last->version = done->version;
    last->payload = payload;
    return "";
  };
  return {bench::Side{.name = "observed", .op = [c, put] { return put(*c.env->layered); }},
          bench::Side{.name = "bare", .op = [c, put] { return put(*c.env->bare); }}};
}

std::string Payload(char fill) {
  std::string out = R"({"label":"Bench","room":"office","position":0,"notes":")";
  out.append(2048 - out.size() - 2, fill);
  out += "\"}";
  return out;
}

bool Setup(Env& env, const std::string& url, const std::string& schema) {
  const ctx::Context ctx = ctx::Background();
  auto config = bench::CreateScratchSchema(url, schema);
  if (!config) return false;
  auto made = store::sealing::NewStoreCipher(std::string(32, 'b'));
  if (!made) return false;
  std::shared_ptr<const store::Cipher> cipher(std::move(*made));
  auto bare = bench::NewBareStore(*config, cipher);
  auto inner = bench::NewBareStore(*config, cipher);
  if (!bare || !inner) return false;
  env.bare = bare;
  if (auto migrated = env.bare->Migrate(ctx); !migrated) {
    std::fprintf(stderr, "changefeed_bench: migrate: %s\n", migrated.error().Message().c_str());
    return false;
  }
  env.tracker = store::changefeed::New();
  env.layered =
      store::blob::Guard(store::changefeed::Observe(inner, env.tracker), store::blob::NewLatch());
  env.payloads[0] = Payload('a');
  env.payloads[1] = Payload('b');
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  return kalvento::bench::RunOnScratchSchema<Env>(
      argc, argv, "changefeed_bench", Setup,
      [](Env& env, const bench::Options& base) {
        const auto add = [&base](const char* name, Case c) {
          bench::Options o = base;
          o.name = name;
          auto [ours, peer] = PutSides(std::move(c));
          bench::RegisterComparison(std::move(o), std::move(ours), std::move(peer));
        };
        add("Documents.Put/announced",
            Case{&env, *store::ParseCollection("stations"), "station:bench"});
        {
          bench::Options o = base;
          o.name = "Documents.Put/announced-carrying-its-read";
          auto [ours, peer] =
              CarriedReadSides(Case{&env, *store::ParseCollection("stations"), "station:bench"});
          bench::RegisterComparison(std::move(o), std::move(ours), std::move(peer));
        }
        add("Documents.Put/no-topics",
            Case{&env, *store::ParseCollection("feature-leases"), "bench"});
      },
      [](Env& env) {
        if (env.layered) errs::Discard(env.layered->Close());
        if (env.bare) errs::Discard(env.bare->Close());
      });
}
