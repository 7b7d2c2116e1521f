#include "internal/httpapi/info/info.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "agentkit/httpresponse/encode.h"
#include "internal/httpapi/info/boot_facts.h"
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
// changed fact, or a caller who may see more or less, misses. An answer of
// boot facts also names its source and the set-up record it was read from,
// so while both and the caller's tenant stay the same the facts are not
// made again.
struct KeptInfoAnswer {
  std::optional<Facts> facts;
  bool shown = false;
  bool network_client = false;
  std::uint64_t source = 0;  // 0: not from boot facts
  std::uint64_t record = 0;
  tenant::ID tenant;
  std::string body;

  bool SameCaller(bool caller_shown, bool client) const {
    return shown == caller_shown && network_client == client;
  }
  bool SameInputs(const BootFacts& boot, const BootFacts::Inputs& in) const {
    if (source != boot.serial() || record != in.record->serial || in.record->serial == 0) {
      return false;
    }
    return in.tenant == nullptr ? tenant.IsZero() : tenant == *in.tenant;
  }
};

KeptInfoAnswer& ThreadInfoAnswer() {
  thread_local KeptInfoAnswer kept;
  return kept;
}

// Answers the kept body when it was made of equal facts for the same kind
// of caller; else encodes and keeps the new answer. Whatever is answered,
// the kept answer no longer names boot inputs: the caller does.
void AnswerFacts(httpx::ResponseWriter& w, const Runtime& runtime, bool shown, Facts facts) {
  KeptInfoAnswer& kept = ThreadInfoAnswer();
  kept.source = 0;
  if (kept.facts && kept.SameCaller(shown, runtime.network_client) && *kept.facts == facts) {
    response::EncodedJSON(w, 200, kept.body);
    return;
  }
  View view = ViewOf(shown, facts);
  view.network_client = runtime.network_client;
  errs::Result<std::string> body = agentkit::httpresponse::EncodeJSON(view);
  if (!body) {
    kept.facts.reset();
    return response::JSON(w, 200, view);  // answers the encoding's fault
  }
  kept.facts = std::move(facts);
  kept.shown = shown;
  kept.network_client = runtime.network_client;
  kept.body = *std::move(body);
  response::EncodedJSON(w, 200, kept.body);
}

void AnswerBoot(httpx::ResponseWriter& w, httpx::Request& r, const Runtime& runtime) {
  const BootFacts& boot = *runtime.boot;
  errs::Result<BootFacts::Inputs> in = boot.Read(r.context);
  if (!in) {
    response::Error(w, in.error());
    return;
  }
  const bool shown = runtime.portal_before_sign_in || runtime.SignedIn(r.context);
  KeptInfoAnswer& kept = ThreadInfoAnswer();
  if (kept.facts && kept.SameCaller(shown, runtime.network_client) && kept.SameInputs(boot, *in)) {
    response::EncodedJSON(w, 200, kept.body);
    return;
  }
  AnswerFacts(w, runtime, shown, boot.Make(*in));
  if (!kept.facts) return;
  kept.source = boot.serial();
  kept.record = in->record->serial;
  kept.tenant = in->tenant == nullptr ? tenant::ID() : *in->tenant;
}

}  // namespace

httpx::Handler Runtime::Handler() const {
  return [runtime = *this](httpx::ResponseWriter& w, httpx::Request& r) {
    if (runtime.boot) {
      AnswerBoot(w, r, runtime);
      return;
    }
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
    AnswerFacts(w, runtime, shown, *std::move(facts));
  };
}

}  // namespace kalvento::httpapi::info
