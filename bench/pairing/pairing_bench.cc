// What the device registry's Authenticate costs, which runs for every
// request of a paired workstation: the token record and the device record
// read by key, both decoded strictly and checked, the token hashed once.
// The peer reads the same two records with two bare Documents.Get calls
// over the same PostgreSQL store, so the ratio is what the registry adds to
// the two reads. The two sides run as interleaved pairs
// (bench/common/compare.h): the headline is the median ratio
// registry/bare with its spread; this process runs on the client's cores
// and the test cluster's server on others.
//
//   KALVENTO_TEST_DATABASE_URL=postgres://... pairing_bench
//
// Works in a schema of its own, dropped at the end. Without the variable it
// reports that it skips and exits successfully.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>

#include "bench/bare_store.h"
#include "bench/common/gbench.h"
#include "bench/scratch_main.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/encoding/base64.h"
#include "internal/platform/ossl/random.h"
#include "internal/services/network/networkpairing/registry.h"
#include "internal/store/sealing/store_cipher.h"

namespace {

using namespace kalvento;  // NOLINT: a bench file, not a library

const tenant::ID kTenant = tenant::MustParse("bench");

struct Env {
  std::shared_ptr<store::postgres::Store> bare;
  std::unique_ptr<networkpairing::Registry> registry;
  std::string token;
  // The keys of the two records Authenticate reads.
  std::string token_key;
  std::string device_key;
};

bool Fail(const char* step, const errs::Error& err) {
  std::fprintf(stderr, "pairing_bench: %s: %s\n", step, err.Message().c_str());
  return false;
}

bool Setup(Env& env, const std::string& url, const std::string& schema) {
  const ctx::Context ctx = ctx::Background();
  auto config = bench::CreateScratchSchema(url, schema);
  if (!config) return false;
  auto made = store::sealing::NewStoreCipher(std::string(32, 'p'));
  if (!made) return Fail("cipher", made.error());
  env.bare = bench::NewBareStore(*config, std::shared_ptr<const store::Cipher>(std::move(*made)));
  if (!env.bare) return false;
  if (auto migrated = env.bare->Migrate(ctx); !migrated) return Fail("migrate", migrated.error());
  auto registry = networkpairing::Registry::New(
      env.bare.get(), [] { return clock::Now(); },
      [](std::size_t n) { return ossl::RandomBytes(n); });
  if (!registry) return Fail("registry", registry.error());
  env.registry = std::move(*registry);

  auto secret = ossl::RandomBytes(32);
  if (!secret) return Fail("token", secret.error());
  env.token = encoding::kRawURLBase64.Encode(*secret);
  auto challenge = env.registry->Issue(ctx, kTenant);
  if (!challenge) return Fail("issue", challenge.error());
  const networkpairing::Device device{
      .id = "kasse-1", .instance_id = "inst-kasse-1", .name = "Kasse 1"};
  auto enrolled =
      env.registry->Redeem(ctx, kTenant, challenge->id, challenge->code, device, env.token);
  if (!enrolled) return Fail("redeem", enrolled.error());
  env.token_key = "token:" + networkpairing::TokenHash(env.token).value_or("");
  env.device_key = "device:" + device.id;
  return true;
}

void Register(Env& env, const bench::Options& base) {
  const store::Collection collection = *store::ParseCollection(networkpairing::kCollection);
  bench::Options o = base;
  o.name = "Registry.Authenticate/against-two-gets";
  bench::RegisterComparison(
      std::move(o),
      bench::Side{.name = "authenticate",
                  .op = [&env]() -> std::string {
                    auto device = env.registry->Authenticate(ctx::Background(), kTenant, env.token);
                    benchmark::DoNotOptimize(device);
                    return device ? "" : device.error().Message();
                  }},
      bench::Side{.name = "two_gets", .op = [&env, collection]() -> std::string {
                    const ctx::Context c = ctx::Background();
                    auto token = env.bare->Documents().Get(c, kTenant, collection, env.token_key);
                    if (!token) return token.error().Message();
                    auto device = env.bare->Documents().Get(c, kTenant, collection, env.device_key);
                    benchmark::DoNotOptimize(device);
                    return device ? "" : device.error().Message();
                  }});
}

}  // namespace

int main(int argc, char** argv) {
  return kalvento::bench::RunOnScratchSchema<Env>(argc, argv, "pairing_bench", Setup, Register,
                                                  [](Env& env) {
                                                    env.registry.reset();
                                                    if (env.bare) errs::Discard(env.bare->Close());
                                                  });
}
