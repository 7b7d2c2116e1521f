#pragma once

// The account roster cycle: every minute the pharmacy's staff roster (kept
// in its settings) is reconciled with its accounts at the account service.
// The directory is read through any credential the service accepts: the
// paired workstations' first, then the installation's own. Each successful
// sync is recorded, and the freshness part "account-roster" tells when the
// roster was last synced and when the next sync is due.

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "internal/domain/analytics/ports.h"
#include "internal/domain/settings/roster.h"
#include "internal/domain/settings/service.h"
#include "internal/services/accounts/client.h"
#include "internal/services/cycles/freshness_cycle.h"
#include "internal/services/network/networkenrollment/enrollment.h"
#include "internal/services/server/serverinstallation/installation_identity.h"
#include "internal/services/signin/service.h"
#include "internal/store/store.h"

namespace kalvento::cycles {

inline constexpr std::string_view kAccountRosterPart = "account-roster";
inline constexpr std::chrono::nanoseconds kAccountRosterWindow =
    std::chrono::minutes(20) + std::chrono::nanoseconds(1);

// Which pharmacy the installation serves, if any.
using IdentityLoader =
    std::function<errs::Result<app::installation::FoundIdentity>(const ctx::Context&)>;
// Builds an account-service client from its configuration.
using AccountClientFactory = std::function<errs::Result<signin::ClientPtr>(accounts::Config)>;
using AccountDirectory = std::shared_ptr<signin::AccountSource>;
// The directories a pharmacy's accounts can be read through, in the order
// they are tried.
using AccountDirectories = std::function<errs::Result<std::vector<AccountDirectory>>(
    const ctx::Context&, const tenant::ID&)>;

// Records the successful syncs and answers the freshness part.
class AccountRosterStatus final : public domain::analytics::FreshnessSource {
 public:
  AccountRosterStatus(std::shared_ptr<domain::settings::RosterSyncs> syncs, clock::NowFunc now);

  // Writes the sync record with the time now, over whatever is stored.
  errs::Result<void> Record(const ctx::Context& c, const tenant::ID& tenant);
  // No part for the demonstration and the staging pharmacy.
  errs::Result<std::vector<domain::analytics::NamedFreshnessInput>> Parts(
      const ctx::Context& c, const tenant::ID& tenant) override;

  // The cycle whose next fetch times the part publishes; it must outlive
  // this status's use.
  void SetCycle(const FreshnessCycle* cycle) { cycle_.store(cycle); }

 private:
  std::shared_ptr<domain::settings::RosterSyncs> syncs_;
  clock::NowFunc now_;
  std::atomic<const FreshnessCycle*> cycle_{nullptr};
};

// One refresh of one pharmacy's roster.
struct AccountRosterRefresh {
  // Records a successful sync.
  std::function<errs::Result<void>(const ctx::Context&, const tenant::ID&)> observed{};
  std::shared_ptr<domain::settings::Service> cache{};
  AccountDirectories directories{};

  // The first directory that answers for one of the roster's users (active
  // ones first) is reconciled into the roster. A user who may not read the
  // directory gives way to the next user, a credential the service does not
  // know or rejects to the next directory; any other failure ends the
  // refresh.
  errs::Result<void> Run(const ctx::Context& c, const tenant::ID& tenant) const;
};

// A client acting for a paired workstation with its kept secret, bound to
// the pharmacy, against the identity's account service; credentials
// unavailable for the installation's own reserved instance, a pharmacy that
// is not a real one, or without a factory or an origin.
networkenrollment::Factory NetworkAccountFactory(AccountClientFactory factory,
                                                 app::installation::InstallationIdentity identity);

struct AccountDirectoriesDeps {
  std::shared_ptr<store::Store> store{};
  IdentityLoader identity{};
  AccountClientFactory factory{};
  // A set-up server has no directory of its own.
  bool setup_server = false;
  // The installation's own directory; tried after the workstations'.
  AccountDirectory own{};
  clock::NowFunc now{};  // the system clock when unset
};

// The directories of the paired workstations that are not revoked, then the
// installation's own; when none could be had, the failures joined (no
// error when there were none).
AccountDirectories PharmacyAccountDirectories(AccountDirectoriesDeps deps);

struct AccountRosterDeps {
  std::shared_ptr<store::Store> store{};
  // The settings service that keeps the roster.
  std::shared_ptr<domain::settings::Service> cache{};
  IdentityLoader identity{};
  AccountClientFactory factory{};  // accounts::Client::New when unset
  bool setup_server = false;
  AccountDirectory own{};
  clock::NowFunc now{};  // the system clock when unset
  TimerFactory timer{};  // RealTimer when unset
  std::optional<logx::Logger> log{};
};

struct AccountRosterCycle {
  std::unique_ptr<FreshnessCycle> cycle{};
  // The server's additional freshness source; it publishes the cycle's next
  // fetch times.
  std::shared_ptr<AccountRosterStatus> status{};
};

// Neither without a store, a roster cache or an identity source. The cycle
// passes at once and then a minute after the end of each pass, with 30 s
// for the pharmacy; a demonstration installation has no pharmacy to pass.
AccountRosterCycle BuildAccountRosterCycle(AccountRosterDeps deps);

}  // namespace kalvento::cycles
