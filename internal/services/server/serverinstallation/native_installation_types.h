#pragma once

// The types the installation handler, its continuation and the server
// set-up share: a leaf below all three, so that none of their files needs
// another's header for a type.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/kernel/config/lookup.h"
#include "internal/platform/clock/clock.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/httpx/handler.h"
#include "internal/platform/ossl/secret.h"
#include "internal/protocols/serverinstallation/database_forms.h"
#include "internal/services/bootstrap/activation.h"
#include "internal/services/bootstrap/profile.h"
#include "internal/services/bootstrap/server_tls.h"
#include "internal/services/startup/config.h"

namespace kalvento::app::installation {

// (settings lookup, master key, bootstrap directory) → the state of the
// activated runtime there and its prepared profile.
using NativeRuntimeInspector = std::function<errs::Result<bootstrap::Inspection>(
    const config::Lookup& lookup, std::string_view key, std::string_view bootstrap_dir)>;
// (settings lookup, master key, profile) → the runtime configuration the
// profile makes.
using NativeProfileConfig = std::function<errs::Result<startup::Config>(
    const config::Lookup& lookup, std::string_view key, const bootstrap::Profile& profile)>;

// The activation callback of the window's continuation: it activates the
// runtime with the configuration and returns the runtime's window handler.
using NativeActivation = std::function<errs::Result<httpx::Handler>(const startup::Config&)>;

// A network interface of this computer: index, flags (IFF_* bits) and its
// addresses as IP text ("192.168.1.20", "fe80::1", "::ffff:10.0.0.2").
struct NativeServerInterface {
  int index = 0;
  std::uint32_t flags = 0;
  std::vector<std::string> addresses;
};

// The database and network functions of the server installation. The
// server capability needs clock, entropy, probe and discover. The database
// functions answer a failure of the database as its fault.
struct NativeServerSetup {
  clock::NowFunc clock;
  bootstrap::RandomFunc entropy;
  // (context, connection string, key): the runtime login can run here.
  std::function<errs::Result<void>(const ctx::Context&, std::string_view dsn, std::string_view key)>
      probe;
  // (context, connection string to "postgres") → database names and the
  // use of those that are not free.
  std::function<errs::Result<NativeDatabaseList>(const ctx::Context&, std::string_view dsn)>
      discover;
  // (context, connection string) → the use of its database, "" when free;
  // without it every database counts as free.
  std::function<errs::Result<std::string>(const ctx::Context&, std::string_view dsn)> inspect;
  // Owner-prepared schema: (context, connection string, key, owner, apply).
  std::function<errs::Result<void>(const ctx::Context&, std::string_view dsn, std::string_view key,
                                   const NativeSchemaOwner& owner, bool apply)>
      schema;
  // Self-prepared schema and explicit reset: (context, connection string,
  // key, apply).
  std::function<errs::Result<void>(const ctx::Context&, std::string_view dsn, std::string_view key,
                                   bool apply)>
      self_schema;
  std::function<errs::Result<void>(const ctx::Context&, std::string_view dsn, std::string_view key,
                                   bool apply)>
      reset_schema;
  std::function<errs::Result<std::vector<NativeServerInterface>>()> interfaces;

  bool HasServerCapabilities() const { return clock && entropy && probe && discover; }
};

// The installation handler behind the origin guard; it also offers the
// set-up-state continuation for the window's continuation.
class NativeInstallationContinuation {
 public:
  virtual ~NativeInstallationContinuation() = default;
  // Serves one request of the window.
  virtual void ServeHTTP(httpx::ResponseWriter& w, httpx::Request& r) = 0;
  // Serves GET "/api/v1/setup/state" with an activation callback: when the
  // installation is active, the callback's handler answers this request.
  virtual void ServeNativeSetupState(httpx::ResponseWriter& w, httpx::Request& r,
                                     const NativeActivation& activate) = 0;
};

}  // namespace kalvento::app::installation
