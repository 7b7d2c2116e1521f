#pragma once

// Sign-in, logout and the session view, the accounts screen and the
// password change: the six routes of registerAuthRoutes.

#include <cstdint>
#include <optional>
#include <string>

#include "internal/httpapi/auth/auth_deps.h"
#include "internal/httpapi/response/instant.h"
#include "internal/kernel/authz/principal.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/httpx/handler.h"
#include "internal/platform/jsonx/mapping.h"

namespace kalvento::httpapi {

class APIMux;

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
void RegisterAuthRoutes(APIMux& mux, const AuthDeps& options);

// The session view handler, also mounted for the device-session view.
httpx::Handler HandleSession(std::shared_ptr<const AuthDeps> options);
// Marks a request as a device-session request: its view carries device_id.
ctx::Context WithDeviceSessionRequest(const ctx::Context& parent);

// Exactly "admin" is the administrator; every other text the pharmacist.
authz::Role RoleOf(std::string_view role);

}  // namespace kalvento::httpapi
