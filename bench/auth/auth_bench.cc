// What a session check and a PIN check cost over the primitive each one is
// built on, timed side by side in the same iterations:
//  - Signer::Verify of a session token against one HMAC-SHA256 over the same
//    label and payload text (OpenSSL's one-shot HMAC): the rest of Verify
//    (shape checks, base64url, payload decoding, time checks) is the
//    overhead;
//  - VerifyPIN of a stored hash against libargon2's argon2id_hash_raw with
//    the same parameters, salt and PIN: the overhead is reading the stored
//    text and comparing.
// Each benchmark reports both times per operation and their ratio (ours over
// the primitive's).
//
//   build/bench/auth/auth_bench

#include <argon2.h>
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "internal/auth/pin.h"
#include "internal/auth/signer.h"
#include "internal/platform/encoding/base64.h"
#include "internal/tenant/tenant.h"

namespace {

using namespace kalvento;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kKey = "0123456789abcdef0123456789abcdef";
// The session label of "kv1." tokens.
constexpr std::string_view kSessionLabel = "kalvento/session/v1";

[[noreturn]] void Die(const std::string& what) {
  std::fprintf(stderr, "auth_bench: %s\n", what.c_str());
  std::exit(1);
}

void Report(benchmark::State& state, Clock::duration ours, Clock::duration base, std::int64_t ops,
            const char* ours_name, const char* base_name) {
  const double ours_ns = std::chrono::duration<double, std::nano>(ours).count() / ops;
  const double base_ns = std::chrono::duration<double, std::nano>(base).count() / ops;
  state.counters[ours_name] = ours_ns;
  state.counters[base_name] = base_ns;
  state.counters["ratio"] = ours_ns / base_ns;
}

void BM_SessionVerifyVsHMAC(benchmark::State& state) {
  const clock::Instant now = clock::Now();
  auto signer = auth::NewSigner(kKey, {auth::WithClock([now] { return now; })});
  if (!signer) Die(signer.error().Message());
  auto token = signer->Issue({"user-4711", authz::Scope::kTenant,
                              tenant::MustParse("apotheke-am-markt"), authz::Role::kPharmacist, 3});
  if (!token) Die(token.error().Message());
  const std::string_view rest = std::string_view(*token).substr(4);
  const std::string mac_input = std::string(kSessionLabel) + std::string(1, '\0') +
                                std::string(rest.substr(0, rest.rfind('.')));

  constexpr int kBatch = 1000;
  Clock::duration ours{}, base{};
  std::int64_t ops = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    for (int i = 0; i < kBatch; ++i) {
      auto session = signer->Verify(*token);
      benchmark::DoNotOptimize(session);
    }
    const auto t1 = Clock::now();
    for (int i = 0; i < kBatch; ++i) {
      unsigned char mac[EVP_MAX_MD_SIZE];
      unsigned int len = 0;
      HMAC(EVP_sha256(), kKey.data(), static_cast<int>(kKey.size()),
           reinterpret_cast<const unsigned char*>(mac_input.data()), mac_input.size(), mac, &len);
      benchmark::DoNotOptimize(mac);
    }
    const auto t2 = Clock::now();
    ours += t1 - t0;
    base += t2 - t1;
    ops += kBatch;
  }
  if (!signer->Verify(*token)) Die("the benchmark token does not verify");
  Report(state, ours, base, ops, "verify_ns", "hmac_ns");
}
BENCHMARK(BM_SessionVerifyVsHMAC)->Unit(benchmark::kMicrosecond);

void BM_VerifyPINVsArgon2(benchmark::State& state) {
  const std::string pin = "4711";
  auto stored = auth::HashPIN(pin);
  if (!stored) Die(stored.error().Message());
  auto parsed = auth::ParsePINHash(*stored);
  if (!parsed) Die("the stored hash does not read");

  Clock::duration ours{}, base{};
  std::int64_t ops = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    auto verified = auth::VerifyPIN(pin, *stored);
    benchmark::DoNotOptimize(verified);
    const auto t1 = Clock::now();
    unsigned char tag[32];
    const int rc = argon2id_hash_raw(2, 19456, 1, pin.data(), pin.size(), parsed->salt.data(),
                                     parsed->salt.size(), tag, sizeof tag);
    benchmark::DoNotOptimize(tag);
    const auto t2 = Clock::now();
    if (!verified || rc != ARGON2_OK) Die("a PIN check failed");
    ours += t1 - t0;
    base += t2 - t1;
    ++ops;
  }
  Report(state, ours, base, ops, "verify_pin_ms", "argon2id_ms");
  state.counters["verify_pin_ms"] = state.counters["verify_pin_ms"] / 1e6;
  state.counters["argon2id_ms"] = state.counters["argon2id_ms"] / 1e6;
}
BENCHMARK(BM_VerifyPINVsArgon2)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
