#pragma once

// GET /api/v1/info: what the web user interface may know about the running
// installation before and after sign-in. The facts come from the composition
// root; this view decides which of them a caller may see.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>

#include "internal/kernel/tenant/tenant.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/httpx/handler.h"
#include "internal/platform/jsonx/mapping.h"

namespace kalvento::httpapi::info {

struct Facts {
  std::string mode;
  std::string source;
  std::string version;
  bool demo = false;
  tenant::ID tenant;
  std::string tenant_name;
  std::string storage;  // the storage driver's name
  bool encrypted = false;
  bool setup_required = false;
  bool inventory_expiry_available = false;
  std::string portal_url;
  bool degraded = false;
  friend bool operator==(const Facts&, const Facts&) = default;
};

using FactsFunc = std::function<errs::Result<Facts>(const ctx::Context&)>;
using HasSessionFunc = std::function<bool(const ctx::Context&)>;

// The answer's JSON form.
struct View {
  bool network_client = false;
  bool degraded = false;
  std::string mode;
  std::string source;
  std::string version;
  bool demo = false;
  std::optional<std::string> tenant;  // null when not shown or empty
  std::string tenant_name;
  std::string storage;
  bool encrypted = false;
  bool setup_required = false;
  bool inventory_expiry_available = false;
  std::string portal_url;

  static const jsonx::Fields<View>& JsonFields();
};

// The view of the facts: tenant, its name and the portal address only when
// `shown`; a degraded installation gets a fixed view whatever `shown` says.
View ViewOf(bool shown, const Facts& facts);

class BootFacts;

// The handler's configuration.
struct Runtime {
  // The program runs as a workstation client of a server.
  bool network_client = false;
  // Supplies the current facts; without it (and without boot) every
  // request is answered with internal.unavailable.
  FactsFunc facts;
  // The facts outside a native server, in place of facts: read once per
  // request, and made into an answer again only when the set-up record,
  // the caller's tenant or what the caller may see changed.
  std::shared_ptr<const BootFacts> boot;
  // Whether the request carries a signed-in session. The API core's session
  // lookup is injected here (see WithSessionLookup); without it no request
  // counts as signed in.
  HasSessionFunc has_session;
  // Tenant and portal address may be shown before sign-in.
  bool portal_before_sign_in = false;

  bool SignedIn(const ctx::Context& c) const { return has_session && has_session(c); }
  httpx::Handler Handler() const;
};

// Turns a session lookup (request context -> session and found flag, as a
// pair or tuple; or an optional session) into Runtime::has_session.
template <class Lookup>
HasSessionFunc WithSessionLookup(Lookup lookup) {
  return [lookup = std::move(lookup)](const ctx::Context& c) -> bool {
    const auto result = lookup(c);
    using R = std::remove_cvref_t<decltype(result)>;
    if constexpr (requires { result.has_value(); }) {
      return result.has_value();
    } else {
      static_assert(std::tuple_size_v<R> == 2, "a session lookup returns (session, found)");
      return static_cast<bool>(std::get<1>(result));
    }
  };
}

}  // namespace kalvento::httpapi::info
