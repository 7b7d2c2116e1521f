#include "internal/httpapi/settings/setup_routes.h"

#include "internal/httpapi/chain/router.h"
#include "internal/httpapi/response/json.h"
#include "internal/httpapi/response/problem.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/platform/httpx/dialer.h"
#include "internal/platform/netaddr/netaddr.h"
#include "internal/platform/pgdsn/pgdsn.h"
#include "internal/services/setup/offer.h"
#include "internal/services/setup/partner.h"
#include "internal/services/setup/repository.h"

namespace kalvento::httpapi::settings {

namespace {

using SetupOptionsPtr = std::shared_ptr<const SetupRoutesOptions>;

struct SetupPartnerRequest {
  std::string api_key;
  setup::Interim interim;
  bool demo = false;
  static const jsonx::Fields<SetupPartnerRequest>& JsonFields() {
    static const jsonx::Fields<SetupPartnerRequest> fields{
        jsonx::Field<&SetupPartnerRequest::api_key>("apiKey"),
        jsonx::Field<&SetupPartnerRequest::interim>("interim"),
        jsonx::Field<&SetupPartnerRequest::demo>("demo"),
    };
    return fields;
  }
};

std::shared_ptr<setup::SetupState> StateSource(const SetupRoutesOptions& o) {
  return o.state_reader ? o.state_reader : SetupRecordState(o.setup);
}

void HandleSetupState(const SetupOptionsPtr& o, httpx::ResponseWriter& w, httpx::Request& r) {
  std::shared_ptr<setup::SetupState> source = StateSource(*o);
  if (!source) return response::Error(w, apperr::New("internal.unavailable"));
  errs::Result<bool> required = source->Required(r.context);
  if (!required) return response::Error(w, required.error());
  setup::State state;
  state.setup_required = *required;
  if (*required) {
    state.storage_managed = static_cast<bool>(o->storage);
    if (o->setup_server || state.storage_managed) state.installation_role = "server";
    state.account_base_url = o->account_base_url;
    state.demo = OpenDemoOffer(setup::OfferedDemo());
    if (state.storage_managed) state.demo->database = {};
  }
  response::JSON(w, 200, state);
}

// Set-up changes the installation and the partner check probes credentials,
// so both answer only the program's own window or a client on this machine.
bool FromThisMachine(const SetupRoutesOptions& o, const httpx::Request& r) {
  return o.socketless_native || DemoClaimIsLocal(r.remote_addr);
}

void HandleSetupPartner(const SetupOptionsPtr& o, httpx::ResponseWriter& w, httpx::Request& r) {
  if (!FromThisMachine(*o, r)) return response::Error(w, apperr::New("authz.forbidden"));
  SetupPartnerRequest request;
  if (!response::DecodeJSON(w, r, request)) return;
  if (request.demo) return response::NoContent(w);
  if (!o->partner_check) return response::Error(w, apperr::New("internal.not_implemented"));
  const setup::Partner partner{request.api_key, request.interim};
  if (auto valid = partner.Validate(); !valid) return response::Error(w, valid.error());
  auto found = o->partner_check(r.context, partner.api_key, partner.interim.host,
                                partner.interim.email, partner.interim.password.view());
  if (!found) return response::Error(w, found.error());
  response::JSON(w, 200, *found);
}

void HandleSetupComplete(const SetupOptionsPtr& o, httpx::ResponseWriter& w, httpx::Request& r) {
  if (!o->setup) return response::Error(w, apperr::New("internal.unavailable"));
  setup::Config config;
  if (!response::DecodeJSON(w, r, config)) return;
  if (!FromThisMachine(*o, r)) {
    return response::Error(
        w, config.demo ? apperr::New("setup.demo_not_local") : apperr::New("authz.forbidden"));
  }
  if (o->storage) config = config.WithManagedStorage(o->storage());
  if (auto valid = config.Validate(); !valid) return response::Error(w, valid.error());
  if (config.demo) {
    if (auto done = o->setup->Complete(r.context, config); !done) {
      return response::Error(w, done.error());
    }
    if (o->demo_setup_completed) {
      // The record stays written when the demonstration data fails; the
      // caller learns why.
      if (auto seeded = o->demo_setup_completed(r.context); !seeded) {
        return response::Error(w, seeded.error());
      }
    }
    return response::JSON(w, 201, setup::State{});
  }
  // The installation serves the pharmacy its account credentials belong to;
  // the partner credentials must be the ones a check accepted.
  if (!o->pharmacy_identity) return response::Error(w, apperr::New("internal.not_implemented"));
  auto identity = o->pharmacy_identity(r.context, config.account);
  if (!identity) return response::Error(w, identity.error());
  config.identity = std::move(*identity);
  if (!o->partner_proof) return response::Error(w, apperr::New("internal.not_implemented"));
  auto proven =
      o->partner_proof(config.partner.api_key, config.partner.interim.host,
                       config.partner.interim.email, config.partner.interim.password.view());
  if (!proven) return response::Error(w, proven.error());
  config.discovered = std::move(*proven);
  if (auto done = o->setup->Complete(r.context, config); !done) {
    return response::Error(w, done.error());
  }
  response::JSON(w, 201, setup::State{});
}

}  // namespace

std::shared_ptr<setup::SetupState> SetupRecordState(
    std::shared_ptr<const setup::Repository> setup) {
  if (!setup) return nullptr;
  struct RecordState final : setup::SetupState {
    explicit RecordState(std::shared_ptr<const setup::Repository> repo) : repo(std::move(repo)) {}
    errs::Result<bool> Required(const ctx::Context& c) override { return repo->Required(c); }
    std::shared_ptr<const setup::Repository> repo;
  };
  return std::make_shared<RecordState>(std::move(setup));
}

setup::DemoOffer OpenDemoOffer(setup::DemoOffer offer) {
  if (offer.database.dsn.empty()) return offer;
  errs::Result<std::string> shown = pgdsn::WithoutPassword(offer.database.dsn);
  offer.database.dsn = shown ? std::move(*shown) : std::string();
  return offer;
}

bool DemoClaimIsLocal(std::string_view remote_addr) {
  std::string host(remote_addr);
  if (auto split = httpx::SplitHostPort(remote_addr)) host = split->first;
  std::optional<netaddr::Addr> addr = netaddr::ParseAddr(host);
  if (!addr) return false;
  const netaddr::Addr plain = addr->Unmap();
  if (plain.Is4()) return plain.As4()[0] == 127;
  std::array<std::uint8_t, 16> loopback{};
  loopback[15] = 1;
  return plain.Is6() && plain.As16() == loopback;
}

void RegisterSetupRoutes(chain::APIMux& mux, SetupRoutesOptions options) {
  auto o = std::make_shared<const SetupRoutesOptions>(std::move(options));
  mux.Handle("GET /api/v1/setup/state",
             [o](httpx::ResponseWriter& w, httpx::Request& r) { HandleSetupState(o, w, r); });
  mux.Handle("POST /api/v1/setup/partner",
             [o](httpx::ResponseWriter& w, httpx::Request& r) { HandleSetupPartner(o, w, r); });
  mux.Handle("POST /api/v1/setup/complete",
             [o](httpx::ResponseWriter& w, httpx::Request& r) { HandleSetupComplete(o, w, r); });
}

}  // namespace kalvento::httpapi::settings
