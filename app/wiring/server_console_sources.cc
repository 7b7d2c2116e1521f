#include "app/wiring/server_console_sources.h"

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/installation/native_server_database_error.h"
#include "app/installation/native_server_setup_probe.h"
#include "internal/httpapi/auth/auth_routes.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/platform/ossl/random.h"
#include "internal/platform/pgdsn/pgdsn.h"
#include "internal/platform/singleflight/singleflight.h"
#include "internal/platform/textfold/textfold.h"
#include "internal/services/server/recoverytarget/target.h"
#include "internal/services/server/serverbackups/backups.h"
#include "internal/services/server/servermanagement/backup_scopes.h"
#include "internal/services/server/servermanagement/bound.h"
#include "internal/store/dump/holds.h"
#include "internal/store/postgres/preparation.h"

namespace kalvento::app::wiring {

namespace {

namespace sm = servermanagement;

errs::Result<tenant::ID> Owner(const ctx::Context& c, const Records& records) {
  return sm::BoundOwner(c, records.get());
}

// One refresh of the bound pharmacy's partner data at a time, under the
// server's data gate and within its time limit.
class BoundDataRefresh final : public serverconsole::DataRefresh {
 public:
  BoundDataRefresh(Records records, std::shared_ptr<domain::analytics::Refresher> refresher,
                   app::connections::DataRetrieval retrieval)
      : records_(std::move(records)),
        refresher_(std::move(refresher)),
        retrieval_(std::move(retrieval)) {}

  errs::Result<void> Refresh(const ctx::Context& c) override {
    KV_ASSIGN_OR_RETURN(const sm::LoadedInstallation read, sm::LoadBound(c, records_.get()));
    if (!read.bound || refresher_ == nullptr) {
      return errs::Fail(apperr::New("internal.unavailable"));
    }
    KV_ASSIGN_OR_RETURN(const tenant::ID owner, Owner(c, records_));
    return flight_.Do(c, owner.String(), [&](const ctx::Context& rc) -> errs::Result<void> {
      auto [limited, cancel] = ctx::WithTimeout(rc, app::connections::kDataRefreshTimeout);
      errs::Result<void> done = app::connections::RetrieveData(
          limited, retrieval_, owner,
          [refresher = refresher_](const ctx::Context& sc, const tenant::ID& t) {
            return refresher->Refresh(sc, t);
          });
      cancel();
      return done;
    });
  }
  bool Refreshing(const tenant::ID& pharmacy) const override {
    return flight_.InFlight(pharmacy.String());
  }

 private:
  const Records records_;
  const std::shared_ptr<domain::analytics::Refresher> refresher_;
  const app::connections::DataRetrieval retrieval_;
  mutable singleflight::Group<std::string, void> flight_;
};

class PostgresRecoveryTargets final : public recoverytarget::Databases {
 public:
  PostgresRecoveryTargets(std::shared_ptr<const ossl::SecretBytes> key, std::string live_dsn)
      : key_(std::move(key)), live_dsn_(std::move(live_dsn)) {}
  ~PostgresRecoveryTargets() override { ossl::Wipe(live_dsn_); }

  errs::Result<std::vector<recoverytarget::Found>> List(
      const ctx::Context& c, const recoverytarget::TargetDSN& maintenance) override {
    errs::Result<installation::NativeDatabaseList> listed =
        installation::DiscoverNativeServerDatabases(c, maintenance.text);
    if (!listed) return errs::Fail(installation::NativeServerDatabaseError(listed.error()));
    std::vector<recoverytarget::Found> found;
    for (const std::string& name : listed->databases) {
      recoverytarget::Found f{.name = name};
      for (const installation::NativeDatabaseUse& u : listed->database_use) {
        if (u.name == name) f.use = u.use;
      }
      if (Live(maintenance.text, name)) f.use = installation::kDatabaseLive;
      found.push_back(std::move(f));
    }
    return found;
  }
  errs::Result<void> Check(const ctx::Context& c, const recoverytarget::TargetDSN& target,
                           const std::vector<tenant::ID>& foreign_scopes) override {
    // A target is a dedicated database: never the one this server runs on,
    // nor one another installation or the server's upkeep uses.
    std::string use;
    if (Live(target.text, "")) {
      use = installation::kDatabaseLive;
    } else {
      errs::Result<std::string> inspected =
          installation::InspectNativeServerDatabase(c, target.text);
      if (!inspected) return errs::Fail(installation::NativeServerDatabaseError(inspected.error()));
      use = std::move(*inspected);
    }
    if (!use.empty()) {
      return errs::Fail(
          apperr::New("resource.conflict").WithParams(apperr::MustParams({{"databaseUse", use}})));
    }
    KV_ASSIGN_OR_RETURN(std::shared_ptr<store::postgres::Store> st,
                        installation::OpenNativeSetupStore(c, target.text, key_->view(),
                                                           /*owner_runtime=*/true));
    errs::Result<void> checked = CheckOpened(c, *st, foreign_scopes);
    installation::CloseNativeSetupStore(st);
    return checked;
  }

 private:
  // Whether the connection string (with the database named instead of its
  // own, when a name is given) reaches the database this server runs on.
  bool Live(std::string_view dsn, std::string_view name) const {
    errs::Result<pgdsn::ConnectionSettings> there = pgdsn::Parse(dsn);
    errs::Result<pgdsn::ConnectionSettings> live = pgdsn::Parse(live_dsn_);
    if (!there || !live) return false;
    const std::string_view database = name.empty() ? std::string_view(there->database) : name;
    return textfold::EqualFold(there->host, live->host) && there->port == live->port &&
           database == live->database;
  }

  static errs::Result<void> CheckOpened(const ctx::Context& c, store::postgres::Store& st,
                                        const std::vector<tenant::ID>& foreign_scopes) {
    errs::Result<bool> prepared = store::postgres::Preparation(st).SelfPrepared(c);
    if (!prepared) return errs::Fail(installation::NativeServerDatabaseError(prepared.error()));
    // An empty schema holds nobody's data.
    if (!*prepared) return {};
    errs::Result<bool> holds = store::dump::HoldsRows(c, st, foreign_scopes);
    if (!holds) return errs::Fail(installation::NativeServerDatabaseError(holds.error()));
    if (*holds) return errs::Fail(apperr::New("resource.conflict"));
    return {};
  }

  const std::shared_ptr<const ossl::SecretBytes> key_;
  std::string live_dsn_;
};

}  // namespace

std::shared_ptr<serverconsole::DataRefresh> ServerDataRefreshOf(
    Records records, std::shared_ptr<domain::analytics::Refresher> refresher,
    app::connections::DataRetrieval retrieval) {
  return std::make_shared<BoundDataRefresh>(std::move(records), std::move(refresher),
                                            std::move(retrieval));
}

std::shared_ptr<serverbackups::Backups> ManualBackupsOf(
    std::shared_ptr<store::Store> st, Records records, std::string folder,
    std::shared_ptr<const store::dump::Keys> keys) {
  return std::make_shared<serverbackups::Manual>(
      std::move(st), std::move(folder), BoundBackupScopes(*records), clock::Now,
      [](std::size_t n) { return ossl::RandomBytes(n); }, std::move(keys));
}

std::shared_ptr<recoverytarget::Target> RecoveryTargetOf(
    Records records, std::shared_ptr<const ossl::SecretBytes> master_key, std::string folder,
    std::string live_dsn) {
  recoverytarget::Options options;
  options.databases = std::make_shared<PostgresRecoveryTargets>(master_key, std::move(live_dsn));
  options.master_key = std::move(master_key);
  options.folder = std::move(folder);
  options.bound = [records](const ctx::Context& c) { return Owner(c, records); };
  options.now = clock::Now;
  return std::make_shared<recoverytarget::Target>(std::move(options));
}

}  // namespace kalvento::app::wiring
