// What a session check and a PIN check cost over the primitive each one is
// built on, timed side by side in the same iterations:
//  - Signer::Verify of a session token against one HMAC-SHA256 over the same
//    label and payload text (OpenSSL's one-shot HMAC): the rest of Verify
//    (shape checks, base64url, payload decoding, time checks) is the
//    overhead. Twice: one token again and again, as a browser's cookie
//    comes back (Verify answers it from the thread's opened tokens without
//    a MAC), and a fresh token every time, more distinct tokens in turn
//    than the thread keeps opened (every Verify checks the MAC and decodes),
//    the HMAC side taking the same tokens' texts in the same turn;
//  - VerifyPIN of a stored hash against libargon2's argon2id_hash_raw with
//    the same parameters, salt and PIN: the overhead is reading the stored
//    text and comparing.
// The two sides run as interleaved pairs (bench/common/compare.h), ours on
// the client's cores and the primitive on the peer's: the headline is the
// median ratio (ours over the primitive's) with its spread.
//
//   build/bench/auth/auth_bench

#include <argon2.h>
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "bench/common/gbench.h"
#include "internal/kernel/auth/pin.h"
#include "internal/kernel/auth/signer.h"
#include "internal/kernel/tenant/tenant.h"
#include "internal/platform/encoding/base64.h"

namespace {

using namespace kalvento;

constexpr std::string_view kKey = "0123456789abcdef0123456789abcdef";
// The session label of "kv1." tokens.
constexpr std::string_view kSessionLabel = "kalvento/session/v1";
// Far more than the tokens a thread keeps opened.
constexpr int kFreshTokens = 4096;

[[noreturn]] void Die(const std::string& what) {
  std::fprintf(stderr, "auth_bench: %s\n", what.c_str());
  std::exit(1);
}

// A session token and the same check done by hand, and a stored PIN hash
// with the parameters it was made with.
struct Env {
  std::optional<auth::Signer> signer;
  std::string token;
  std::string mac_input;
  // Distinct tokens, many more than a thread keeps opened, and their MAC
  // inputs, each side taking them in turn.
  std::vector<std::string> fresh_tokens;
  std::vector<std::string> fresh_inputs;
  std::size_t next_fresh_token = 0;
  std::size_t next_fresh_input = 0;
  std::string pin = "4711";
  std::string stored;
  std::string salt;
};

void Setup(Env& env) {
  const clock::Instant now = clock::Now();
  auto signer = auth::NewSigner(kKey, {auth::WithClock([now] { return now; })});
  if (!signer) Die(signer.error().Message());
  env.signer.emplace(std::move(*signer));
  auto token =
      env.signer->Issue({"user-4711", authz::Scope::kTenant, tenant::MustParse("apotheke-am-markt"),
                         authz::Role::kPharmacist, 3});
  if (!token) Die(token.error().Message());
  env.token = *token;
  if (!env.signer->Verify(env.token)) Die("the benchmark token does not verify");
  const auto mac_input = [](std::string_view token) {
    const std::string_view rest = token.substr(4);
    return std::string(kSessionLabel) + std::string(1, '\0') +
           std::string(rest.substr(0, rest.rfind('.')));
  };
  env.mac_input = mac_input(env.token);
  for (int i = 0; i < kFreshTokens; ++i) {
    auto fresh =
        env.signer->Issue({"user-" + std::to_string(1000 + i), authz::Scope::kTenant,
                           tenant::MustParse("apotheke-am-markt"), authz::Role::kPharmacist, 3});
    if (!fresh) Die(fresh.error().Message());
    env.fresh_inputs.push_back(mac_input(*fresh));
    env.fresh_tokens.push_back(*std::move(fresh));
  }
  auto stored = auth::HashPIN(env.pin);
  if (!stored) Die(stored.error().Message());
  env.stored = *stored;
  auto parsed = auth::ParsePINHash(env.stored);
  if (!parsed) Die("the stored hash does not read");
  env.salt.assign(parsed->salt.begin(), parsed->salt.end());
}

void Register(Env& env) {
  bench::Options base;
  base.program = "auth_bench";
  base.peer_in_process = true;

  bench::Options verify = base;
  verify.name = "SessionVerify/repeated-against-hmac";
  bench::RegisterComparison(
      verify,
      bench::Side{.name = "verify",
                  .op = [&env]() -> std::string {
                    auto session = env.signer->Verify(env.token);
                    benchmark::DoNotOptimize(session);
                    return session ? "" : "the token did not verify";
                  }},
      bench::Side{.name = "hmac", .op = [&env]() -> std::string {
                    unsigned char mac[EVP_MAX_MD_SIZE];
                    unsigned int len = 0;
                    HMAC(EVP_sha256(), kKey.data(), static_cast<int>(kKey.size()),
                         reinterpret_cast<const unsigned char*>(env.mac_input.data()),
                         env.mac_input.size(), mac, &len);
                    benchmark::DoNotOptimize(mac);
                    return "";
                  }});

  bench::Options fresh = base;
  fresh.name = "SessionVerify/fresh-against-hmac";
  bench::RegisterComparison(
      fresh,
      bench::Side{.name = "verify",
                  .op = [&env]() -> std::string {
                    const std::string& token =
                        env.fresh_tokens[env.next_fresh_token++ % env.fresh_tokens.size()];
                    auto session = env.signer->Verify(token);
                    benchmark::DoNotOptimize(session);
                    return session ? "" : "a fresh token did not verify";
                  }},
      bench::Side{.name = "hmac", .op = [&env]() -> std::string {
                    const std::string& input =
                        env.fresh_inputs[env.next_fresh_input++ % env.fresh_inputs.size()];
                    unsigned char mac[EVP_MAX_MD_SIZE];
                    unsigned int len = 0;
                    HMAC(EVP_sha256(), kKey.data(), static_cast<int>(kKey.size()),
                         reinterpret_cast<const unsigned char*>(input.data()), input.size(), mac,
                         &len);
                    benchmark::DoNotOptimize(mac);
                    return "";
                  }});

  bench::Options pin = base;
  pin.name = "VerifyPIN/against-argon2id";
  bench::RegisterComparison(pin,
                            bench::Side{.name = "verify_pin",
                                        .op = [&env]() -> std::string {
                                          auto verified = auth::VerifyPIN(env.pin, env.stored);
                                          return verified ? "" : "the PIN did not verify";
                                        }},
                            bench::Side{.name = "argon2id", .op = [&env]() -> std::string {
                                          unsigned char tag[32];
                                          const int rc = argon2id_hash_raw(
                                              2, 19456, 1, env.pin.data(), env.pin.size(),
                                              env.salt.data(), env.salt.size(), tag, sizeof tag);
                                          benchmark::DoNotOptimize(tag);
                                          return rc == ARGON2_OK ? "" : "argon2id failed";
                                        }});
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  Env env;
  Setup(env);
  Register(env);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
