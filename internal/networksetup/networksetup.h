#pragma once

// The identifiers, names and records of workstation pairing that both the
// workstation and the server check the same way: candidate ids with their
// embedded expiry, the server tenant word, device ids and names, and the
// candidate window, candidate and identity the server reports. Pure
// functions; the only input is an injected random source.

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "internal/platform/clock/clock.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/jsonx/mapping.h"
#include "internal/tenant/tenant.h"

namespace kalvento::networksetup {

inline const errs::Error kErrInvalidMessage = errs::New("networksetup: invalid message");

// The account origin of a demonstration server and of a workstation paired
// with one: https on a reserved domain that never resolves.
inline constexpr std::string_view kDemoAccountOrigin = "https://accounts.demo.kalvento.invalid";

// The lifetime of a candidate window and of a candidate id.
inline constexpr std::chrono::seconds kCandidateWindow{600};

// n bytes from a random source; fewer bytes than asked is a short read.
using Entropy = std::function<errs::Result<std::string>(std::size_t n)>;

// "v2." + the expiry's Unix seconds + "." + 32 lower-case hex digits of 16
// bytes from entropy. The expiry must be a whole second after the epoch.
errs::Result<std::string> NewCandidateID(clock::Instant expiry, const Entropy& entropy);

// The expiry encoded in a candidate id, whole seconds in UTC (up to the
// year 9999, which lies beyond what an Instant holds).
errs::Result<std::chrono::sys_seconds> CandidateExpiry(std::string_view id);

// Whether the id is well formed and now lies in the ten minutes that end
// at its expiry (the expiry itself excluded); the zero instant never does.
bool CandidateLive(std::string_view id, clock::Instant now);

// "demo" or a pharmacy tenant id; the tenant error otherwise.
errs::Result<tenant::ID> ParseServerTenant(std::string_view text);

// 1 to 128 bytes of ASCII letters, digits, ".", "_", ":" and "-".
bool ValidIdentifier(std::string_view text);

// At most 160 bytes of valid UTF-8, not blank, without control characters.
bool ValidDeviceName(std::string_view text);

// The server's answer that opens a pairing window.
struct CandidateWindow {
  clock::Instant server_time;
  clock::Instant expires_at;
  std::string account_origin;

  static const jsonx::FieldTable& JsonFields();
  friend bool operator==(const CandidateWindow&, const CandidateWindow&) = default;
};

// The server's view of a pairing candidate.
struct Candidate {
  std::string id;
  std::string pharmacy_id;
  std::string pharmacy_name;
  std::string user_id;
  std::string device_id;
  std::string instance_id;
  std::string name;
  clock::Instant expires_at;
  bool approved = false;
  bool consumed = false;

  static const jsonx::FieldTable& JsonFields();
  friend bool operator==(const Candidate&, const Candidate&) = default;
};

// The identity a server confirms for an enrolled workstation.
struct Identity {
  std::string tenant;
  std::string device_id;
  std::string instance_id;
  std::string enrollment_generation;

  static const jsonx::FieldTable& JsonFields();
  friend bool operator==(const Identity&, const Identity&) = default;
};

}  // namespace kalvento::networksetup
