#pragma once

// What the bootstrap tests share: a fixed master key, valid profiles of
// both roles and a repeatable random source for serial numbers.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "internal/kernel/keyvault/private_files.h"
#include "internal/kernel/networksetup/networksetup.h"
#include "internal/platform/clock/clock.h"
#include "internal/services/bootstrap/connection_document.h"
#include "internal/services/bootstrap/profile.h"
#include "internal/services/bootstrap/recovery_records.h"
#include "internal/services/bootstrap/server_tls.h"

namespace kalvento::bootstrap::fixtures {

inline const std::string kMasterKey(32, '\x42');
inline const std::string kOtherMasterKey(32, '\x17');

// 2026-03-01T12:00:00Z
inline const clock::Instant kGenerated{std::chrono::seconds(1772366400)};

inline const std::string kDeviceToken = "dt_0123456789abcdefghijklmnopqrstuvwxyz";

// Counting bytes: repeatable serial numbers.
inline RandomFunc CountingRandom() {
  auto next = std::make_shared<std::uint8_t>(0x80);
  return [next](std::size_t n) -> errs::Result<std::string> {
    std::string out(n, '\0');
    for (char& c : out) c = static_cast<char>((*next)++);
    return out;
  };
}

inline Profile DesktopProfile() {
  Profile p;
  p.version = 1;
  p.role = std::string(kRoleDesktop);
  p.mode = std::string(kModeNetwork);
  p.connection = ServerConnection{.demo = false,
                                  .origin = "https://192.168.1.20:17483",
                                  .ca_certificate = "",
                                  .device_token = kDeviceToken};
  return p;
}

inline ServerListener Listener(std::string_view origin = "https://192.168.1.20:17483",
                               clock::Instant at = kGenerated) {
  auto l = GenerateServerListener("0.0.0.0:17483", origin, at, CountingRandom());
  return l ? *l : ServerListener{};
}

inline Profile ServerProfile() {
  Profile p;
  p.version = 1;
  p.role = std::string(kRoleServer);
  p.postgres = PostgresConnection{"postgres://kalvento:secret@127.0.0.1:5432/kalvento"};
  p.listener = Listener();
  return p;
}

// Serves the bytes of `stream` in order; a request beyond its end gets
// what is left (a short read).
inline networksetup::Entropy Stream(std::string stream) {
  auto rest = std::make_shared<std::string>(std::move(stream));
  return [rest](std::size_t n) -> errs::Result<std::string> {
    std::string out = rest->substr(0, n);
    rest->erase(0, out.size());
    return out;
  };
}

// n bytes counting up from first.
inline std::string Bytes(std::size_t n, std::uint8_t first = 1) {
  std::string out(n, '\0');
  for (char& c : out) c = static_cast<char>(first++);
  return out;
}

inline Digest32 DigestOf(std::uint8_t fill) {
  Digest32 d{};
  d.fill(fill);
  return d;
}

// A fence as a writer would set it: both files through create-once.
inline errs::Result<void> WriteFence(const std::string& dir, std::string_view master_key,
                                     const RecoveryBinding& binding, const ServerRecovery& state) {
  KV_ASSIGN_OR_RETURN(const std::string fence,
                      SealRecoveryRecord(master_key, kFenceLabel, binding));
  KV_TRY(keyvault::CreateCiphertext(dir + "/" + std::string(kFenceFile), fence, kRecoveryFileCap));
  KV_ASSIGN_OR_RETURN(const std::string sealed,
                      SealRecoveryRecord(master_key, kServerRecoveryLabel, state));
  return keyvault::CreateCiphertext(dir + "/" + std::string(kServerRecoveryFile), sealed,
                                    kRecoveryFileCap);
}

// The connection document a server directory of `listener` exports.
inline std::string ConnectionDocument(bool demo, const ServerListener& listener = Listener()) {
  auto doc = ExportServerConnectionMode(listener, kGenerated + std::chrono::hours(1), demo);
  return doc ? *doc : std::string();
}

}  // namespace kalvento::bootstrap::fixtures
