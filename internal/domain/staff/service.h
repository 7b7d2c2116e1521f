#pragma once

// The staff use case: who can identify at a station, the administration of a
// member's station PIN and positions, and the check-in that turns a PIN into
// a short-lived station token. The routes and the server console call the
// same service; the records are reached through the ports below, which the
// settings repository implements.

#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "internal/domain/staff/staff.h"
#include "internal/kernel/auth/pin.h"
#include "internal/kernel/auth/staff_signer.h"
#include "internal/kernel/tenant/tenant.h"
#include "internal/platform/clock/clock.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/sync/sync.h"

namespace kalvento::domain::staff {

// The pharmacy's staff records: who may identify at a station.
class Records {
 public:
  virtual ~Records() = default;
  // Every record, ordered by account id.
  virtual errs::Result<std::vector<staff::Entry>> Entries(const ctx::Context& c,
                                                          const tenant::ID& tenant) = 0;
  // The same records as one list shared with whoever keeps it: the same
  // object for as long as the records stay unchanged, so that a caller may
  // keep what it makes of them. By default a list of its own every time.
  virtual errs::Result<std::shared_ptr<const std::vector<staff::Entry>>> SharedEntries(
      const ctx::Context& c, const tenant::ID& tenant);
  // The record with the version it was read at; resource.not_found for an
  // unknown account.
  virtual errs::Result<staff::Entry> Entry(const ctx::Context& c, const tenant::ID& tenant,
                                           std::string_view account_id) = 0;
  // Writes over the entry's version (0 creates); resource.conflict when the
  // record changed or appeared since it was read.
  virtual errs::Result<void> SaveEntry(const ctx::Context& c, const tenant::ID& tenant,
                                       const staff::Entry& entry) = 0;
  // Removes the record read at version; resource.not_found when there is
  // none, resource.conflict when it changed since.
  virtual errs::Result<void> DeleteEntry(const ctx::Context& c, const tenant::ID& tenant,
                                         std::string_view account_id, std::int64_t version) = 0;
};

// The pharmacy's lifetime of a station check-in.
class CheckInLifetimes {
 public:
  virtual ~CheckInLifetimes() = default;
  virtual errs::Result<std::chrono::nanoseconds> StationPINTimeout(const ctx::Context& c,
                                                                   const tenant::ID& tenant) = 0;
};

// The outcome of a PIN administration.
struct Administered {
  staff::Entry entry;
  bool removed = false;  // the entry was deleted, or there was none
};

// A station token issued at check-in.
struct CheckIn {
  std::string account_id;
  std::vector<Position> positions;
  std::string token;
  clock::Instant expires_at{};
};

// The position of a wire name ("filling", "shipping", "pharmacist");
// nullopt for any other text.
std::optional<Position> ParsePosition(std::string_view name);

// Safe for any number of threads as its ports are.
class Service {
 public:
  // Makes the stored hash of a PIN (auth::HashPIN unless a test or a fuzz
  // target needs a cheaper one).
  using PINHasher = std::function<errs::Result<std::string>(std::string_view pin)>;

  // Without lifetimes a check-in lasts the signer's TTL; without a signer
  // there is no check-in.
  Service(std::shared_ptr<Records> records, std::shared_ptr<CheckInLifetimes> lifetimes,
          std::optional<auth::StaffSigner> tokens, PINHasher hash_pin = nullptr)
      : records_(std::move(records)),
        lifetimes_(std::move(lifetimes)),
        tokens_(std::move(tokens)),
        hash_pin_(hash_pin ? std::move(hash_pin) : PINHasher(&auth::HashPIN)) {}

  bool IssuesTokens() const { return tokens_.has_value(); }

  // The members offered for station sign-in (with a PIN, offering the
  // position when one is given).
  errs::Result<std::vector<Candidate>> Selectable(const ctx::Context& c, const tenant::ID& tenant,
                                                  std::optional<Position> position);
  // The same list without a copy: the same object for as long as the
  // records stay the same, so that a caller may keep what it makes of it.
  errs::Result<std::shared_ptr<const std::vector<Candidate>>> SharedSelectable(
      const ctx::Context& c, const tenant::ID& tenant, std::optional<Position> position);
  // Every entry of a pharmacy, those without a PIN included; authz.forbidden
  // for no pharmacy.
  errs::Result<std::vector<staff::Entry>> AdministrationEntries(const ctx::Context& c,
                                                                const tenant::ID& tenant);
  // Sets or keeps (pin absent) or removes (pin empty) the PIN and replaces the
  // positions; an entry left with neither is deleted. The write carries the
  // version read: an edit that crossed another is resource.conflict and
  // writes nothing.
  errs::Result<Administered> AdministerPIN(const ctx::Context& c, const tenant::ID& tenant,
                                           std::string_view account_id,
                                           const std::optional<std::string>& pin,
                                           const std::vector<std::string>& positions);
  // The entry whose PIN matches; auth.invalid_credentials otherwise (the PIN
  // is checked for unknown accounts too, so that the time taken does not
  // tell which accounts exist).
  errs::Result<staff::Entry> VerifyPIN(const ctx::Context& c, const tenant::ID& tenant,
                                       std::string_view account_id, std::string_view pin);
  // A station token for the verified entry, for the pharmacy's lifetime.
  errs::Result<CheckIn> Issue(const ctx::Context& c, const tenant::ID& tenant,
                              const staff::Entry& entry);

 private:
  std::shared_ptr<Records> records_;
  std::shared_ptr<CheckInLifetimes> lifetimes_;
  std::optional<auth::StaffSigner> tokens_;
  PINHasher hash_pin_;

  // The last list made of each pharmacy's records per position asked
  // (PositionSlot), with the records it was made of (held so that their
  // address is not reused by other records). Found by the pharmacy's own
  // ID: every read asks, and no key text is made for it.
  struct Made {
    std::shared_ptr<const std::vector<staff::Entry>> entries;
    std::shared_ptr<const std::vector<Candidate>> candidates;
  };
  sync::Mutex made_mu_;
  std::unordered_map<tenant::ID, std::array<Made, kPositionSlots>> made_ KV_GUARDED_BY(made_mu_);
};

}  // namespace kalvento::domain::staff
