#pragma once

// What the pairing tests share: a live candidate with its request, a pool
// holding it, the pool over the layered store, and faults read as codes.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <string_view>

#include "internal/kernel/apperr/apperr.h"
#include "internal/platform/encoding/base64.h"
#include "internal/services/network/networkpairing/pool.h"
#include "internal/store/storetest/integration/stack_test_support.h"

namespace kalvento::networkpairing::pool_fixtures {

inline const clock::Instant kExpiry = clock::Instant{std::chrono::seconds(1772367000)};
inline constexpr std::string_view kRandom = "000102030405060708090a0b0c0d0e0f";
inline const std::string kInstanceSecret = encoding::kRawURLBase64.Encode(std::string(32, 'i'));

inline std::string CandidateID(clock::Instant expiry) {
  return "v2." +
         std::to_string(
             std::chrono::floor<std::chrono::seconds>(expiry).time_since_epoch().count()) +
         "." + std::string(kRandom);
}

inline networksetup::EnrollmentRequest Request() {
  networksetup::EnrollmentRequest r;
  r.account_origin = "https://accounts.example";
  r.candidate_id = CandidateID(kExpiry);
  r.poll_secret = "poll-secret";
  r.bearer = "bearer-token";
  r.instance_secret = kInstanceSecret;
  r.device = {"kasse-1", "inst-1", "Kasse <1>"};
  return r;
}

inline StoredCandidate Candidate() {
  const networksetup::EnrollmentRequest r = Request();
  return StoredCandidate{
      .id = r.candidate_id,
      .device =
          Device{.id = r.device.id, .instance_id = r.device.instance_id, .name = r.device.name},
      .tenant = "apotheke-1",
      .pharmacy_name = "Apotheke am Markt",
      .user_id = "user-1",
      .poll_hash = PairingHash(HashRole::kPoll, r.poll_secret),
      .bearer_hash = PairingHash(HashRole::kBearer, r.bearer),
      .secret_hash = PairingHash(HashRole::kInstance, std::string(32, 'i')),
      .created_at = kExpiry - kCandidateLifetime,
      .expires_at = kExpiry,
  };
}

inline PairingPool Pool() {
  PairingPool pool;
  pool.origin = "https://accounts.example";
  pool.high_water = kExpiry - std::chrono::minutes(5);
  pool.candidates = std::vector<StoredCandidate>{Candidate()};
  return pool;
}

// The pool a first binding to the tenant leaves: marked bound, its candidate
// redeemed for the tenant.
inline PairingPool BoundPool(std::string_view tenant) {
  PairingPool pool = Pool();
  pool.bound = true;
  StoredCandidate& redeemed = (*pool.candidates)[0];
  redeemed.tenant = std::string(tenant);
  redeemed.challenge = Challenge{
      .id = std::string(32, 'c'), .code = std::string(43, 'A'), .expires_at = redeemed.expires_at};
  redeemed.consumed = true;
  return pool;
}

class PoolStoreTest : public store::storetest::integration::testing::LayeredStoreTest {
 protected:
  store::Collection Settings() const { return *store::ParseCollection(kPoolCollection); }
  void Plant(std::string_view payload) { PutRaw(tenant::Platform(), Settings(), kPoolID, payload); }
  std::string Stored() {
    auto got = st_->Documents().Get(ctx_, tenant::Platform(), Settings(), kPoolID);
    return got ? got->payload : "<" + got.error().Message() + ">";
  }
  std::string Encoded(const PairingPool& pool) {
    return jsonx::Encode(pool, {.strings = jsonx::StringMode::kEscapeHTML}).value();
  }
};

inline std::string CodeOf(const errs::Error& err) {
  auto fault = apperr::From(err);
  return fault ? std::string(fault->code().String()) : "<" + err.Message() + ">";
}

}  // namespace kalvento::networkpairing::pool_fixtures
