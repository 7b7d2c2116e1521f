#include "internal/services/cycles/roster_cycle.h"

#include <algorithm>

#include "internal/kernel/apperr/apperr.h"
#include "internal/platform/ossl/random.h"
#include "internal/platform/textfold/textfold.h"
#include "internal/repository/settings/roster_syncs.h"
#include "internal/services/network/networkpairing/registry.h"
#include "internal/services/signin/bound.h"

namespace kalvento::cycles {
namespace {

namespace an = domain::analytics;
namespace ds = domain::settings;

errs::Result<std::string> RandomEntropy(std::size_t n) { return ossl::RandomBytes(n); }

errs::Result<signin::ClientPtr> NewAccountClient(accounts::Config config) {
  KV_ASSIGN_OR_RETURN(accounts::Client client, accounts::Client::New(std::move(config)));
  return std::make_shared<const accounts::Client>(std::move(client));
}

}  // namespace

AccountRosterStatus::AccountRosterStatus(std::shared_ptr<domain::settings::RosterSyncs> syncs,
                                         clock::NowFunc now)
    : syncs_(std::move(syncs)), now_(now ? std::move(now) : clock::NowFunc(clock::Now)) {}

errs::Result<void> AccountRosterStatus::Record(const ctx::Context& c, const tenant::ID& tenant) {
  return syncs_->RecordSync(c, tenant, now_());
}

errs::Result<std::vector<an::NamedFreshnessInput>> AccountRosterStatus::Parts(
    const ctx::Context& c, const tenant::ID& tenant) {
  if (tenant.IsDemo() || tenant.IsVododediStaging()) return std::vector<an::NamedFreshnessInput>{};
  an::FreshnessInput input{.sync_switched_off = false,
                           .cache_window = kAccountRosterWindow,
                           .fetched_at = {},
                           .next_fetch_at = {}};
  KV_ASSIGN_OR_RETURN(const std::optional<clock::Instant> last, syncs_->LastSync(c, tenant));
  if (last) input.fetched_at.push_back(*last);
  input.next_fetch_at = NextFetchAt(cycle_.load(), tenant).value_or(clock::Instant{});
  return std::vector<an::NamedFreshnessInput>{
      {.name = std::string(kAccountRosterPart), .input = std::move(input)}};
}

errs::Result<void> AccountRosterRefresh::Run(const ctx::Context& c,
                                             const tenant::ID& tenant) const {
  if (tenant.IsDemo()) return {};
  KV_ASSIGN_OR_RETURN(const std::vector<ds::RosterEntry> roster, cache->Roster(c, tenant));
  if (roster.empty()) return {};
  std::vector<ds::RosterEntry> readers = roster;
  std::stable_partition(readers.begin(), readers.end(),
                        [](const ds::RosterEntry& e) { return e.active; });
  KV_ASSIGN_OR_RETURN(const std::vector<AccountDirectory> found, directories(c, tenant));
  std::vector<errs::Error> failures;
  for (const AccountDirectory& directory : found) {
    for (const ds::RosterEntry& reader : readers) {
      if (textfold::TrimSpace(reader.id).empty()) continue;
      if (c.Done()) return errs::Fail(c.Err());
      auto accounts = directory->Directory(c, tenant, reader.id);
      if (accounts) {
        std::vector<ds::RosterEntry> entries;
        entries.reserve(accounts->size());
        for (const accountprotocol::DirectoryAccount& a : *accounts) {
          entries.push_back({.id = a.id,
                             .name = a.display_name,
                             .username = a.username,
                             .role = a.role,
                             .active = a.active});
        }
        KV_TRY(cache->ReconcileAccounts(c, tenant, roster, entries));
        return observed(c, tenant);
      }
      const errs::Error err = accounts.error();
      failures.push_back(err);
      if (apperr::HasCode(err, "authz.forbidden")) continue;
      if (apperr::HasCode(err, "accountservice.instance_unknown") ||
          apperr::HasCode(err, "accountservice.instance_rejected")) {
        break;
      }
      return errs::Fail(err);
    }
  }
  if (failures.empty()) return {};
  return errs::Fail(errs::Join(std::move(failures)));
}

networkenrollment::Factory NetworkAccountFactory(AccountClientFactory factory,
                                                 app::installation::InstallationIdentity identity) {
  return [factory = std::move(factory), identity = std::move(identity)](
             const tenant::ID& tenant, const networkpairing::Device& device,
             accounts::Secret secret) -> errs::Result<networkenrollment::AccountsPtr> {
    const std::string_view origin = textfold::TrimSpace(identity.account_origin);
    if (!factory || origin.empty() || device.instance_id.empty() ||
        device.instance_id == identity.reserved_instance_id || tenant.IsZero() ||
        !tenant.Validate() || tenant.IsPlatform() || tenant.IsDemo()) {
      return errs::Fail(networkenrollment::kErrCredentialsUnavailable);
    }
    accounts::Config config;
    config.base_url = std::string(origin);
    config.instance_id = device.instance_id;
    config.secret = std::move(secret);
    auto client = factory(std::move(config));
    if (!client || *client == nullptr) {
      return errs::Fail(networkenrollment::kErrCredentialsUnavailable);
    }
    auto bound = signin::NewBound(std::move(*client), tenant);
    if (!bound) return errs::Fail(networkenrollment::kErrCredentialsUnavailable);
    return std::make_shared<signin::Bound>(std::move(*bound));
  };
}

AccountDirectories PharmacyAccountDirectories(AccountDirectoriesDeps deps) {
  if (!deps.now) deps.now = clock::Now;
  return [deps = std::move(deps)](
             const ctx::Context& c,
             const tenant::ID& tenant) -> errs::Result<std::vector<AccountDirectory>> {
    KV_ASSIGN_OR_RETURN(const app::installation::FoundIdentity found, deps.identity(c));
    if (!found.found || found.identity.tenant != tenant || found.identity.demo) {
      return errs::Fail(networkenrollment::kErrCredentialsUnavailable);
    }
    KV_ASSIGN_OR_RETURN(std::unique_ptr<networkpairing::Registry> registry,
                        networkpairing::Registry::New(deps.store.get(), deps.now, RandomEntropy));
    KV_ASSIGN_OR_RETURN(const std::vector<networkpairing::Device> devices,
                        registry->List(c, tenant));
    std::vector<AccountDirectory> out;
    std::vector<errs::Error> failures;
    if (std::any_of(devices.begin(), devices.end(),
                    [](const networkpairing::Device& d) { return !d.revoked_at; })) {
      KV_ASSIGN_OR_RETURN(
          std::unique_ptr<networkenrollment::Service> enrollment,
          networkenrollment::New(*deps.store, deps.now, RandomEntropy,
                                 NetworkAccountFactory(deps.factory, found.identity)));
      for (const networkpairing::Device& device : devices) {
        if (device.revoked_at) continue;
        auto accounts = enrollment->AccountsFor(c, tenant, device);
        if (accounts) {
          out.push_back(std::move(*accounts));
        } else {
          failures.push_back(accounts.error());
        }
      }
    }
    if (!deps.setup_server && deps.own != nullptr) out.push_back(deps.own);
    if (!out.empty() || failures.empty()) return out;
    return errs::Fail(errs::Join(std::move(failures)));
  };
}

AccountRosterCycle BuildAccountRosterCycle(AccountRosterDeps deps) {
  if (deps.store == nullptr || deps.cache == nullptr || !deps.identity) return {};
  auto status = std::make_shared<AccountRosterStatus>(
      std::make_shared<repository::settings::StoredRosterSyncs>(*deps.store), deps.now);
  if (!deps.factory) deps.factory = NewAccountClient;
  const AccountRosterRefresh refresh{
      .observed = [status](const ctx::Context& c,
                           const tenant::ID& tenant) { return status->Record(c, tenant); },
      .cache = deps.cache,
      .directories = PharmacyAccountDirectories({.store = deps.store,
                                                 .identity = deps.identity,
                                                 .factory = deps.factory,
                                                 .setup_server = deps.setup_server,
                                                 .own = deps.own,
                                                 .now = deps.now}),
  };
  FreshnessCycleOptions options;
  options.interval = std::chrono::seconds(60);
  options.timeout = std::chrono::seconds(30);
  options.start_to_start = false;
  options.start_immediately = true;
  options.pharmacies =
      [identity = deps.identity](const ctx::Context& c) -> errs::Result<std::vector<tenant::ID>> {
    KV_ASSIGN_OR_RETURN(const app::installation::FoundIdentity found, identity(c));
    if (!found.found || found.identity.demo) return std::vector<tenant::ID>{};
    return std::vector<tenant::ID>{found.identity.tenant};
  };
  options.refresh = [refresh](const ctx::Context& c, const tenant::ID& tenant) {
    return refresh.Run(c, tenant);
  };
  options.now = deps.now;
  options.timer = deps.timer;
  options.log = deps.log;
  AccountRosterCycle built{.cycle = FreshnessCycle::New(std::move(options)),
                           .status = std::move(status)};
  built.status->SetCycle(built.cycle.get());
  return built;
}

}  // namespace kalvento::cycles
