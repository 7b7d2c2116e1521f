#pragma once

// Sign-in, logout and the session view, the accounts screen and the
// password change: the six routes of registerAuthRoutes.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/domain/settings/roster.h"
#include "internal/domain/staff/service.h"
#include "internal/domain/stations/binding.h"
#include "internal/httpapi/chain/session.h"
#include "internal/httpapi/response/instant.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/kernel/auth/throttle.h"
#include "internal/kernel/authz/principal.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/httpx/handler.h"
#include "internal/platform/jsonx/mapping.h"
#include "internal/platform/logx/logger.h"
#include "internal/services/server/sessionpolicy/store.h"
#include "internal/services/signin/account_sessions.h"
#include "internal/services/signin/source.h"
#include "internal/services/syncclient/avatars.h"
#include "internal/store/changefeed/feed.h"

// The idle timeout of sessions, read and written through two doors: the
// staff API (GET and PUT /api/v1/session-policy) and the server console,
// which share the answer written here. On a server installation only the
// console may change it.
namespace kalvento::httpapi::chain {
class APIMux;
}  // namespace kalvento::httpapi::chain

namespace kalvento::httpapi::auth {

struct AuthDeps;

inline constexpr std::string_view kPolicySourceLocal = "local";
inline constexpr std::string_view kPolicySourceServer = "server";

// GET and PUT /api/v1/session-policy over the options' session policy.
void RegisterSessionPolicyRoutes(chain::APIMux& mux, const AuthDeps& options);

// The part both doors share: internal.unavailable without a policy; for PUT
// the strictly decoded {idleTimeoutSeconds} validated and saved; then, for
// every method, the value read back with its source and whether this
// caller may edit it.
void ServeSessionPolicy(httpx::ResponseWriter& w, httpx::Request& r,
                        sessionpolicy::SessionPolicy* policy, std::string_view source,
                        bool editable);

}  // namespace kalvento::httpapi::auth

// The services of the staff and accounts route families, grouped as the
// handler options carry them. Their ports are declared by the components
// that own the subjects.
namespace kalvento::httpapi::auth {

// The staff family's services.
struct StaffDeps {
  // PINs are managed on the server console only.
  bool management_pin_only = false;
  domain::staff::Service* service = nullptr;
  std::optional<kalvento::auth::Throttle> throttle;
};

// The accounts screen's services.
struct AccountsDeps {
  std::shared_ptr<signin::AccountSource> directory;  // optional
  domain::settings::AccountDirectoryCache* cache = nullptr;
  domain::staff::Service* staff = nullptr;
};

}  // namespace kalvento::httpapi::auth

namespace kalvento::setup {
class Repository;
}

namespace kalvento::httpapi::auth {

// What the sign-in, session, account and session-policy routes reach. The
// handler fills it from its options; the members keep the options' names,
// but for language_source (the options' pharmacy_language).
struct AuthDeps {
  std::optional<logx::Logger> logger;  // the process default when absent
  std::optional<chain::SessionOptions> sessions;
  std::shared_ptr<domain::stations::WorkstationBinding> workstation;  // optional
  // The name a registered station has, empty for one the pharmacy does not
  // know; the session view shows it beside the station's id. Optional.
  std::function<std::string(const ctx::Context&, const tenant::ID&, std::string_view)>
      station_label;
  // The device of a per-workstation handler; empty on every other.
  std::string activity_device_id;
  bool setup_server = false;
  std::shared_ptr<signin::AccountSource> sign_in;                   // optional
  std::optional<kalvento::auth::Throttle> login_throttle;           // kind login
  std::optional<kalvento::auth::Throttle> password_throttle;        // kind password
  std::shared_ptr<signin::AccountSessionService> account_sessions;  // optional
  domain::settings::AccountRoster* roster = nullptr;
  domain::settings::AccountNameRoster* account_names = nullptr;  // optional
  // The pharmacy's language; without it the set-up record's.
  std::function<std::string(const ctx::Context&)> language_source;
  std::shared_ptr<const setup::Repository> setup_record;  // optional
  AccountsDeps accounts;
  std::shared_ptr<signin::AccountSource> account_profiles;  // optional
  syncclient::AvatarService* avatars = nullptr;             // optional
  // Told of account changes made at an outside service.
  store::changefeed::ChangePublisher* change_publisher = nullptr;  // optional
};

}  // namespace kalvento::httpapi::auth

namespace kalvento::httpapi::auth {

struct UserView {
  std::string id;
  std::string display_name;
  std::string avatar_url;
  std::string role;
  static const jsonx::Fields<UserView>& JsonFields();
};

struct PharmacyView {
  std::string id;
  std::string name;
  std::string language;
  static const jsonx::Fields<PharmacyView>& JsonFields();
};

struct SessionMeta {
  response::Instant expires_at;
  std::int64_t idle_timeout_seconds = 0;
  std::uint64_t session_version = 0;
  static const jsonx::Fields<SessionMeta>& JsonFields();
};

struct WorkstationView {
  std::string id;
  std::string hostname;
  // The station's name; left out where none is known.
  std::string label;
  static const jsonx::Fields<WorkstationView>& JsonFields();
};

// The answer of the login and of the session view; device_id only on the
// device-session view.
struct SessionView {
  UserView user;
  PharmacyView pharmacy;
  SessionMeta session;
  WorkstationView workstation;
  std::optional<std::string> device_id;
  static const jsonx::Fields<SessionView>& JsonFields();
};

// POST /api/v1/auth/login, POST /api/v1/auth/logout, GET /api/v1/auth/session,
// GET /api/v1/accounts, POST /api/v1/accounts/refresh, POST /api/v1/auth/password.
void RegisterAuthRoutes(chain::APIMux& mux, const AuthDeps& options);

// The session view handler, also mounted for the device-session view.
httpx::Handler HandleSession(std::shared_ptr<const AuthDeps> options);
// Marks a request as a device-session request: its view carries device_id.
ctx::Context WithDeviceSessionRequest(const ctx::Context& parent);

// Exactly "admin" is the administrator; every other text the pharmacist.
authz::Role RoleOf(std::string_view role);

}  // namespace kalvento::httpapi::auth

// The signed-in member's own account: the display name at the account
// service and the picture at the avatar service. A write announces the
// topic "accounts" to the pharmacy's polling screens.
namespace kalvento::httpapi::auth {

inline constexpr std::size_t kMaxDisplayNameBytes = 128;
inline constexpr std::int64_t kMaxAvatarBytes = 2097152;

// GET and PATCH /api/v1/account, GET, PUT and DELETE /api/v1/account/avatar.
void RegisterAccountRoutes(chain::APIMux& mux, const AuthDeps& options);

// validation.failed with the field fault of "displayName": required, too
// long (more than 128 bytes) or malformed (invalid UTF-8, a character below
// U+0020, or U+007F); nullopt for a name that passes.
std::optional<apperr::Error> ValidateDisplayName(std::string_view name);

// The avatar failures as the API answers them.
errs::Error TranslateAvatarError(const errs::Error& err);

}  // namespace kalvento::httpapi::auth

// The staff family's routes: they decode, call the domain's staff service
// and encode. The server console calls the same service.
namespace kalvento::httpapi::auth {

// The public view of one staff entry.
struct StaffAccess {
  std::string account_id;
  std::vector<std::string> positions;
  bool has_pin = false;

  static const jsonx::Fields<StaffAccess>& JsonFields();
  friend bool operator==(const StaffAccess&, const StaffAccess&) = default;
};

// GET /api/v1/staff, PUT /api/v1/staff/{accountId}/pin,
// POST /api/v1/staff/checkin.
void RegisterStaff(chain::APIMux& mux, const StaffDeps& deps);

// The public view of an entry.
StaffAccess AccessOf(const domain::staff::Entry& entry);

// The wire names of positions, in their order; a value without a name is "".
std::vector<std::string> StaffPositionNames(const std::vector<domain::staff::Position>& positions);

}  // namespace kalvento::httpapi::auth
