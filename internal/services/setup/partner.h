#pragma once

// The partner platform's credentials of a pharmacy, what the platform says
// about the pharmacy, and the proof that credentials were checked against
// the platform within the last hour.

#include <array>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "internal/kernel/apperr/apperr.h"
#include "internal/platform/clock/clock.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/jsonx/mapping.h"
#include "internal/platform/ossl/secret.h"
#include "internal/platform/sync/sync.h"

namespace kalvento::setup {

// The pharmacy dashboard's sign-in.
struct Interim {
  std::string host{};
  std::string email{};
  ossl::SecretBytes password{};

  bool IsZero() const { return host.empty() && email.empty() && password.empty(); }
  static const jsonx::Fields<Interim>& JsonFields();
  friend bool operator==(const Interim&, const Interim&) = default;
};
inline bool JsonEmpty(const Interim& i) { return i.IsZero(); }

struct Partner {
  std::string api_key{};     // left out of JSON when empty
  setup::Interim interim{};  // left out of JSON when all three members are empty

  bool IsZero() const { return api_key.empty() && interim.IsZero(); }
  // validation.failed with validation.required for each empty member.
  errs::Result<void> Validate() const;

  static const jsonx::Fields<Partner>& JsonFields();
  friend bool operator==(const Partner&, const Partner&) = default;
};
inline bool JsonEmpty(const Partner& p) { return p.IsZero(); }

// One credential and the field its faults name.
struct PartnerMember {
  std::string_view value{};
  std::string_view field{};
};

// The four credentials in the order their faults are listed, pointing into
// the partner.
std::array<PartnerMember, 4> PartnerMembers(const Partner& partner);

// Appends a validation.required fault for each empty member (no trimming).
void AddPartnerFaults(const Partner& partner, apperr::ValidationError& faults);

// What the partner platform reports about the pharmacy; every member is
// left out of JSON when empty.
struct DiscoveredPharmacy {
  std::string name{};
  std::string official_name{};
  std::string street{};
  std::string postal_code{};
  std::string city{};
  std::string phone{};
  std::string email{};
  std::string logo_url{};
  std::string logo_preview_data_url{};

  static const jsonx::Fields<DiscoveredPharmacy>& JsonFields();
  friend bool operator==(const DiscoveredPharmacy&, const DiscoveredPharmacy&) = default;
};

// Checks credentials against the partner platform and reads the pharmacy's
// data.
using PartnerProbe =
    std::function<errs::Result<DiscoveredPharmacy>(const ctx::Context& c, const Partner& partner)>;

inline constexpr std::chrono::hours kPartnerProofLifetime{1};

// Remembers, by a SHA-256 digest of the credentials' JSON form (never the
// credentials themselves), which credentials the probe accepted and when
// that proof runs out. Shared by every request task.
class PartnerVerification {
 public:
  // Without a probe the verification refuses with internal.not_implemented.
  explicit PartnerVerification(PartnerProbe probe, clock::NowFunc now = clock::Now);

  // Always asks the probe; its failure is returned unchanged and nothing is
  // remembered.
  errs::Result<DiscoveredPharmacy> Verify(const ctx::Context& c, const Partner& partner);
  // The pharmacy of an unexpired Verify of exactly these credentials, else
  // setup.incomplete. Never asks the probe.
  errs::Result<DiscoveredPharmacy> Require(const Partner& partner);

 private:
  struct Entry {
    clock::Instant expires{};
    DiscoveredPharmacy found{};
  };

  PartnerProbe probe_{};
  clock::NowFunc now_{};
  sync::Mutex mu_{};
  std::map<std::string, Entry> entries_ KV_GUARDED_BY(mu_){};
};

}  // namespace kalvento::setup
