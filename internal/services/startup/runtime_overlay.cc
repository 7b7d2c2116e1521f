/*
 * Turns a validated installation profile into the configuration the program runs with. A lookup
 * wrapped round the environment answers first for the settings the profile decides, refuses others
 * by answering nullopt, and passes the rest through. The configuration loader reads through that
 * lookup. The listener and the server connection are then added to what it loaded, since they come
 * straight from the profile.
 */
#include "internal/services/startup/runtime_overlay.h"

#include <array>

#include "internal/kernel/config/config.h"
#include "internal/platform/textfold/textfold.h"
#include "internal/services/bootstrap/errors.h"

namespace kalvento::app::startup {
namespace {

// The loader's fixed address on an installation whose own listener (or
// server) serves the network: nothing else may bind a port.
constexpr std::string_view kOverlayLoopbackAddress = "127.0.0.1:8088";

// Both parts must hold: a desktop without network mode is a local one and keeps the environment's
// partner and PG settings.
bool OverlayAttachedWorkstation(const bootstrap::Profile& profile) {
  return profile.role == bootstrap::kRoleDesktop && profile.mode == bootstrap::kModeNetwork;
}

// A workstation attached to a server takes none of the database, partner
// and demonstration settings of the machine it runs on.
bool OverlayServerOwnedSetting(std::string_view name) {
  // These match whole names only, so KALVENTO_CARRIER_DRY_RUN needs its own entry beside
  // KALVENTO_CARRIER.
  static constexpr std::array<std::string_view, 3> kNames{"KALVENTO_PHARMACY", "KALVENTO_CARRIER",
                                                          "KALVENTO_CARRIER_DRY_RUN"};
  static constexpr std::array<std::string_view, 3> kPrefixes{
      "KALVENTO_SHOP_", "KALVENTO_TELEMEDICINE_", "KALVENTO_INTERIM_"};
  for (std::string_view n : kNames) {
    if (name == n) return true;
  }
  for (std::string_view p : kPrefixes) {
    if (name.starts_with(p)) return true;
  }
  return false;
}

}  // namespace

bool DesktopHardwareSetting(std::string_view name) {
  static constexpr std::array<std::string_view, 6> kNames{"KALVENTO_QES_STATION",
                                                          "KALVENTO_PRINTING_MODE",
                                                          "KALVENTO_RELEASE_AGENT_URL",
                                                          "KALVENTO_QES_STATION_READER",
                                                          "KALVENTO_RELEASE_AGENT_TOKEN_FILE",
                                                          "KALVENTO_RELEASE_CARD_READER_VERIFIED"};
  // A prefix match, so KALVENTO_SCALE_PORT counts without being listed.
  if (name.starts_with("KALVENTO_SCALE_")) return true;
  for (std::string_view n : kNames) {
    if (name == n) return true;
  }
  return false;
}

config::Lookup RuntimeProfileLookup(config::Lookup environment, const bootstrap::Profile& profile) {
  // The returned closure can outlive the profile, which is passed by reference, so it carries
  // copies of the facts it needs.
  struct Facts {
    std::string role;
    bool server = false;
    bool attached = false;
    std::optional<std::string> listener_origin;
    std::string dsn;
    bool demo = false;
  };
  Facts facts;
  facts.role = profile.role;
  facts.server = profile.role == bootstrap::kRoleServer;
  facts.attached = OverlayAttachedWorkstation(profile);
  if (profile.listener) facts.listener_origin = profile.listener->origin;
  // Without a postgres section this stays empty, and the lookup answers "" instead of falling back
  // to an environment DSN.
  if (profile.postgres) facts.dsn = profile.postgres->dsn;
  facts.demo = profile.connection && profile.connection->demo;
  return [facts = std::move(facts), environment = std::move(environment)](
             std::string_view name) -> std::optional<std::string> {
    using Answer = std::optional<std::string>;
    if (facts.server) {
      if (DesktopHardwareSetting(name)) return Answer();
      if (facts.listener_origin) {
        if (name == "KALVENTO_TRUST_PROXY") return "false";
        if (name == "KALVENTO_DEVICE_TOKEN") return Answer();
        if (name == "KALVENTO_PUBLIC_ORIGIN") return *facts.listener_origin;
        if (name == "KALVENTO_LISTEN_ADDRESS") return std::string(kOverlayLoopbackAddress);
        if (name == "KALVENTO_ALLOW_NON_LOOPBACK") return "false";
      }
    }
    if (name == "KALVENTO_DB_DSN") return facts.dsn;
    if (name == "KALVENTO_DB_DRIVER") return "postgres";
    if (name == "KALVENTO_DEPLOYMENT") return facts.role;
    if (name == "KALVENTO_DB_APP_ROLE") return Answer();
    if (facts.attached) {
      if (name.starts_with("PG")) return Answer();
      // Answered for false as well, so KALVENTO_DEMO in the environment cannot switch the
      // demonstration on.
      if (name == "KALVENTO_DEMO") return facts.demo ? "true" : "false";
      if (name == "KALVENTO_DEVICE_TOKEN") return Answer();
      if (name == "KALVENTO_SHOWCASE_MODE") return "false";
      if (name == "KALVENTO_LISTEN_ADDRESS") return std::string(kOverlayLoopbackAddress);
      if (name == "KALVENTO_DB_MAX_OPEN_CONNS") return Answer();
      if (name == "KALVENTO_ALLOW_NON_LOOPBACK") return "false";
      if (OverlayServerOwnedSetting(name)) return Answer();
    }
    return config::Get(environment, name);
  };
}

errs::Result<Config> ConfigFromRuntimeProfile(const config::Lookup& environment,
                                              std::string_view master_key,
                                              const bootstrap::Profile& profile) {
  // Must come first: the lookup would quietly turn a missing database section into an empty DSN.
  KV_TRY(profile.Validate());
  const bool attached = OverlayAttachedWorkstation(profile);
  KV_ASSIGN_OR_RETURN(
      config::Config inner,
      config::LoadWithProtectedKey(RuntimeProfileLookup(environment, profile), master_key));
  inner.database.sealed_dsn = profile.role == bootstrap::kRoleServer;
  Config out(std::move(inner));
  // Taken from the plain environment, not through the overlay; an unset variable gives an empty
  // directory.
  out.SetBootstrapDirectory(std::string(
      textfold::TrimSpace(config::Get(environment, "KALVENTO_BOOTSTRAP_DIR").value_or(""))));
  if (profile.listener) out.SetNativeServer(*profile.listener);
  if (attached) {
    // Guards the dereference below.
    if (!profile.connection) return errs::Fail(bootstrap::kErrInvalidProfile);
    const bootstrap::ServerConnection& connection = *profile.connection;
    // Origin, token and limit are checked in this call, and a refusal fails the whole load.
    KV_TRY(out.WithNetworkConnection(connection.demo, connection.origin, connection.ca_certificate,
                                     ossl::SecretBytes(connection.device_token),
                                     kNetworkResponseLimit));
  }
  return out;
}

}  // namespace kalvento::app::startup
