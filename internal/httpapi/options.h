#pragma once

// The API handler's construction record and the small interfaces through
// which it reaches the rest of the system. The composition root fills it;
// New keeps its own copy.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/auth/activity.h"
#include "internal/auth/signer.h"
#include "internal/auth/throttle.h"
#include "internal/httpapi/deps.h"
#include "internal/httpapi/info/info.h"
#include "internal/httpapi/order_routes.h"
#include "internal/httpapi/stations_routes.h"
#include "internal/platform/clock/clock.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/httpx/handler.h"
#include "internal/platform/logx/logger.h"
#include "internal/platform/urlx/urlx.h"
#include "internal/tenant/tenant.h"
#include "internal/version/version.h"
#include "internal/webui/tree.h"

namespace kalvento::setup {
class Repository;
}

namespace kalvento::httpapi {

class APIMux;

// One request as handed to the activity log.
struct ActivityEvent {
  clock::Instant time;  // start of the request, UTC
  std::string request_id;
  std::string user_id;
  std::string role;
  std::string tenant_id;
  std::string device_id;
  std::string method;  // one of the nine standard methods, else "OTHER"
  std::string route;   // the registered pattern, "" when none
  int status = 0;
  std::string code;
};

// Receives one event per request; shared by all requests at once.
class ActivityRecorder {
 public:
  virtual ~ActivityRecorder() = default;
  virtual errs::Result<void> Record(const ActivityEvent& event) = 0;
};

// One entry of a pharmacy's recent-fault list.
struct FaultEntry {
  std::string at;  // RFC 3339, UTC, whole seconds
  std::string method;
  std::string path;
  std::string error;
};

// The recent-fault ring; shared by all requests at once.
class FaultRecorder {
 public:
  virtual ~FaultRecorder() = default;
  // At most `limit` entries of the pharmacy, newest first.
  virtual std::vector<FaultEntry> Recent(const tenant::ID& tenant, int limit) = 0;
  virtual void Record(const tenant::ID& tenant, std::string_view method, std::string_view path,
                      std::string_view code) = 0;
};

// Whether first-run set-up is still required.
class SetupState {
 public:
  virtual ~SetupState() = default;
  virtual errs::Result<bool> Required(const ctx::Context& c) = 0;
};

// The installation's stored idle timeout of sessions, in whole seconds.
class SessionPolicy {
 public:
  virtual ~SessionPolicy() = default;
  virtual errs::Result<std::int64_t> Load(const ctx::Context& c) = 0;
  virtual errs::Result<void> Save(const ctx::Context& c, std::int64_t seconds) = 0;
};

// The station bound to this workstation in one pharmacy.
struct WorkstationStation {
  std::string id;
  std::string label;
  std::string room;
};

// The workstation this handler serves: its station in a pharmacy, bound on
// first use.
class Workstation {
 public:
  virtual ~Workstation() = default;
  virtual errs::Result<WorkstationStation> Current(const ctx::Context& c,
                                                   const tenant::ID& tenant) = 0;
};

// Session handling. Signer and activity are both required.
struct SessionOptions {
  std::shared_ptr<SessionPolicy> policy;  // optional
  std::optional<auth::Signer> signer;
  std::optional<auth::Activity> activity;
  auth::CookieOptions cookie;
};

// The embedded web bundle, rooted where "index.html" is a root name.
using WebFS = std::shared_ptr<const webui::Tree>;

// A request's time budget; zero or less means none.
using BudgetFunc = std::function<std::chrono::nanoseconds(const httpx::Request&)>;

struct Options {
  std::shared_ptr<Workstation> workstation;  // optional
  bool socketless_native = false;
  WebFS web_fs;                                // required
  std::optional<logx::Logger> logger;          // the process default when absent
  std::shared_ptr<ActivityRecorder> activity;  // optional
  std::shared_ptr<FaultRecorder> faults;       // optional
  std::optional<urlx::URL> public_origin;
  // The shared device token; empty: only loopback peers and in-process
  // callers may drive devices.
  std::string device_token;
  info::Runtime info;
  std::optional<SessionOptions> sessions;
  std::shared_ptr<SetupState> setup;               // optional
  std::shared_ptr<SetupState> setup_state_reader;  // replaces setup when set
  bool setup_server = false;
  // Take the client address from X-Forwarded-For (only from a loopback
  // peer, the proxy in front of this process).
  bool trust_proxy = false;

  // The program's build identity for health and version.
  version::Info version;
  std::shared_ptr<DataChangesReader> data_changes;  // optional
  // Sign-in, password change and the account directory; optional.
  std::shared_ptr<signin::AccountSource> sign_in;
  std::optional<auth::Throttle> login_throttle;             // kind login
  std::optional<auth::Throttle> password_throttle;          // kind password
  std::shared_ptr<AccountSessionService> account_sessions;  // optional
  // Sign-in records each account here; a roster that also offers
  // AccountNameRoster takes confirmed display names.
  std::shared_ptr<AccountRoster> roster;
  // The pharmacy's language; without it the set-up record's.
  std::function<std::string(const ctx::Context&)> pharmacy_language;
  std::shared_ptr<const setup::Repository> setup_record;  // optional
  AccountsDeps accounts;
  // The display-name change at the account service; optional.
  std::shared_ptr<signin::AccountSource> account_profiles;
  std::shared_ptr<AvatarService> avatars;             // optional
  std::shared_ptr<ChangePublisher> change_publisher;  // optional
  StaffDeps staff;
  // The order routes; without a lock identity the handler builds one over
  // the workstation, the station table and the account sessions.
  OrdersDeps orders;
  StationsDeps stations;

  // Set only by the handlers built inside this component and by its tests.
  // The device identifier of the activity step (a per-workstation handler).
  std::string activity_device_id;
  // Replaces the route budget table.
  BudgetFunc request_budget;
  // Mounts only the core routes (info, installation paths, faults, help
  // codes), so that tests can stand in handlers of their own for the
  // families.
  bool core_routes_only = false;
  // Adds routes after all others.
  std::function<void(APIMux&)> extra_routes;
};

// The set-up state the options answer with: the reader, else the set-up
// record, else none.
std::shared_ptr<SetupState> SetupStateOf(const Options& options);

}  // namespace kalvento::httpapi
