#pragma once

// The identifiers, names and records of workstation pairing that both the
// workstation and the server check the same way: candidate ids with their
// embedded expiry, the server tenant word, device ids and names, and the
// bodies both sides exchange. Pure functions; the only input is an injected
// random source. The three bodies that carry secrets never print them: every
// text form is a fixed text, their log value "[redacted]", and the secrets
// are wiped when the value goes. Their JSON form is the wire body.

#include <chrono>
#include <cstddef>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "internal/kernel/tenant/tenant.h"
#include "internal/platform/clock/clock.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/jsonx/mapping.h"
#include "internal/platform/logx/value.h"
#include "internal/platform/ossl/secret.h"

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
// The same rule with another byte limit.
bool ValidText(std::string_view text, std::size_t limit);

// Both origins set and equal byte for byte: a difference in case, a
// trailing "/" or a spelled-out default port is a different origin.
bool AccountOriginMatches(std::string_view expected, std::string_view given);

// The log value of every record that carries secrets.
inline constexpr std::string_view kRedactedLogValue = "[redacted]";

// Defines the text, debug, stream and log forms of a record holding secrets.
#define KV_NETWORKSETUP_REDACTED(Type)                                          \
  std::string String() const { return "networksetup." #Type "(redacted)"; }     \
  std::string DebugString() const { return String(); }                          \
  logx::Value LogValue() const { return logx::StringValue(kRedactedLogValue); } \
  friend std::ostream& operator<<(std::ostream& os, const Type& v) { return os << v.String(); }

// A workstation as it introduces itself.
struct Device {
  std::string id;
  std::string instance_id;  // at most 64 bytes
  std::string name;

  // The invalid-message error unless id and instance id are identifiers
  // (the instance id of at most 64 bytes) and the name a device name.
  errs::Result<void> Validate() const;

  static const jsonx::FieldTable& JsonFields();
  friend bool operator==(const Device&, const Device&) = default;
};

// The account-service sign-in of the member of staff who pairs a
// workstation.
struct UserCredentials {
  std::string email;
  ossl::SecretBytes password;
  std::string code;  // second factor; may be empty

  UserCredentials() = default;
  UserCredentials(const UserCredentials&) = default;
  UserCredentials(UserCredentials&&) = default;
  UserCredentials& operator=(const UserCredentials&) = default;
  UserCredentials& operator=(UserCredentials&&) = default;
  ~UserCredentials();

  KV_NETWORKSETUP_REDACTED(UserCredentials)
  static const jsonx::FieldTable& JsonFields();
  friend bool operator==(const UserCredentials&, const UserCredentials&) = default;
};

// The body of the workstation's prepare and redeem calls. The three secrets
// are each 43 characters of unpadded base64url; their form is the caller's
// check.
struct EnrollmentRequest {
  std::string account_origin;
  std::string candidate_id;
  std::string poll_secret;
  std::string bearer;  // the device token to register
  std::string instance_secret;
  Device device;
  UserCredentials user;

  EnrollmentRequest() = default;
  EnrollmentRequest(const EnrollmentRequest&) = default;
  EnrollmentRequest(EnrollmentRequest&&) = default;
  EnrollmentRequest& operator=(const EnrollmentRequest&) = default;
  EnrollmentRequest& operator=(EnrollmentRequest&&) = default;
  ~EnrollmentRequest();

  KV_NETWORKSETUP_REDACTED(EnrollmentRequest)
  static const jsonx::FieldTable& JsonFields();
  friend bool operator==(const EnrollmentRequest&, const EnrollmentRequest&) = default;
};

// The body of the workstation's poll call.
struct PollRequest {
  std::string candidate_id;
  std::string poll_secret;

  PollRequest() = default;
  PollRequest(const PollRequest&) = default;
  PollRequest(PollRequest&&) = default;
  PollRequest& operator=(const PollRequest&) = default;
  PollRequest& operator=(PollRequest&&) = default;
  ~PollRequest();

  KV_NETWORKSETUP_REDACTED(PollRequest)
  static const jsonx::FieldTable& JsonFields();
  friend bool operator==(const PollRequest&, const PollRequest&) = default;
};

#undef KV_NETWORKSETUP_REDACTED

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

// The administrator's list of candidates.
struct Candidates {
  std::vector<Candidate> candidates;

  static const jsonx::FieldTable& JsonFields();
  friend bool operator==(const Candidates&, const Candidates&) = default;
};

// The administrator's approval of one candidate.
struct ApprovalRequest {
  std::string id;

  static const jsonx::FieldTable& JsonFields();
  friend bool operator==(const ApprovalRequest&, const ApprovalRequest&) = default;
};

// The pharmacy a bound server serves.
struct Binding {
  std::string tenant;
  std::string name;
  std::string account_origin;
  std::string language;  // "de" or "en"

  static const jsonx::FieldTable& JsonFields();
  friend bool operator==(const Binding&, const Binding&) = default;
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
