#include "internal/httpapi/info/info.h"

#include <optional>
#include <string>
#include <utility>

#include "agentkit/httpresponse/encode.h"
#include "internal/httpapi/response/json.h"
#include "internal/httpapi/response/problem.h"
#include "internal/kernel/apperr/apperr.h"

namespace kalvento::httpapi::info {

const jsonx::Fields<View>& View::JsonFields() {
  static const jsonx::Fields<View> fields{
      jsonx::Field<&View::network_client>("networkClient", jsonx::kOmitEmpty),
      jsonx::Field<&View::degraded>("degraded", jsonx::kOmitEmpty),
      jsonx::Field<&View::mode>("mode"),
      jsonx::Field<&View::source>("source"),
      jsonx::Field<&View::version>("version"),
      jsonx::Field<&View::demo>("demo"),
      jsonx::Field<&View::tenant>("tenant"),
      jsonx::Field<&View::tenant_name>("tenantName"),
      jsonx::Field<&View::storage>("storage"),
      jsonx::Field<&View::encrypted>("encrypted"),
      jsonx::Field<&View::setup_required>("setupRequired"),
      jsonx::Field<&View::inventory_expiry_available>("inventoryExpiryAvailable"),
      jsonx::Field<&View::portal_url>("portalUrl", jsonx::kOmitEmpty),
  };
  return fields;
}

View ViewOf(bool shown, const Facts& facts) {
  View view;
  view.version = facts.version;
  view.demo = facts.demo;
  view.storage = facts.storage;
  view.encrypted = facts.encrypted;
  if (facts.degraded) {
    view.degraded = true;
    view.mode = "unavailable";
    view.source = "unavailable";
    return view;
  }
  view.mode = facts.mode;
  view.source = facts.source;
  view.setup_required = facts.setup_required;
  view.inventory_expiry_available = facts.inventory_expiry_available;
  if (shown) {
    if (!facts.tenant.IsZero()) view.tenant = facts.tenant.String();
    view.tenant_name = facts.tenant_name;
    view.portal_url = facts.portal_url;
  }
  return view;
}

namespace {

// The answer given last on this thread with what it was made of: the facts
// rarely change, and comparing them costs far less than encoding. Any
// changed fact, or a caller who may see more or less, misses.
struct KeptInfoAnswer {
  std::optional<Facts> facts;
  bool shown = false;
  bool network_client = false;
  std::string body;
};

KeptInfoAnswer& ThreadInfoAnswer() {
  thread_local KeptInfoAnswer kept;
  return kept;
}

}  // namespace

httpx::Handler Runtime::Handler() const {
  return [runtime = *this](httpx::ResponseWriter& w, httpx::Request& r) {
    if (!runtime.facts) {
      response::Error(w, apperr::New("internal.unavailable"));
      return;
    }
    errs::Result<Facts> facts = runtime.facts(r.context);
    if (!facts) {
      response::Error(w, facts.error());
      return;
    }
    const bool shown = runtime.portal_before_sign_in || runtime.SignedIn(r.context);
    KeptInfoAnswer& kept = ThreadInfoAnswer();
    if (kept.facts && kept.shown == shown && kept.network_client == runtime.network_client &&
        *kept.facts == *facts) {
      response::EncodedJSON(w, 200, kept.body);
      return;
    }
    View view = ViewOf(shown, *facts);
    view.network_client = runtime.network_client;
    errs::Result<std::string> body = agentkit::httpresponse::EncodeJSON(view);
    if (!body) return response::JSON(w, 200, view);  // answers the encoding's fault
    kept.facts = *std::move(facts);
    kept.shown = shown;
    kept.network_client = runtime.network_client;
    kept.body = *std::move(body);
    response::EncodedJSON(w, 200, kept.body);
  };
}

}  // namespace kalvento::httpapi::info
