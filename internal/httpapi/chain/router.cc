#include "internal/httpapi/chain/router.h"

#include <map>
#include <optional>
#include <string>
#include <utility>

#include "internal/httpapi/chain/activity.h"
#include "internal/httpapi/chain/faults.h"
#include "internal/httpapi/chain/middleware.h"
#include "internal/httpapi/chain/session.h"
#include "internal/httpapi/response/allow.h"
#include "internal/httpapi/response/problem.h"
#include "internal/httpapi/webstatic/static.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/platform/textfold/textfold.h"
#include "internal/platform/utf8/utf8.h"

namespace kalvento::httpapi::chain {
namespace {

const std::map<std::string, Openness, std::less<>>& AccessTable() {
  static const std::map<std::string, Openness, std::less<>> table = {
      {"/api/v1/health", Openness::kOpenAlways},
      {"/api/v1/version", Openness::kOpenAlways},
      {"/api/v1/info", Openness::kOpenAlways},
      {"/api/v1/setup/state", Openness::kOpenAlways},
      {"/api/v1/installation/server", Openness::kOpenAlways},
      {"/api/v1/installation/resume", Openness::kOpenAlways},
      {"/api/v1/installation/network/begin", Openness::kOpenAlways},
      {"/api/v1/installation/network/prepare", Openness::kOpenAlways},
      {"/api/v1/installation/network/poll", Openness::kOpenAlways},
      {"/api/v1/installation/network/redeem", Openness::kOpenAlways},
      {"/api/v1/installation/network/renew", Openness::kOpenAlways},
      {"/api/v1/installation/network/abandon", Openness::kOpenAlways},
      {"/api/v1/auth/login", Openness::kOpenAlways},
      {"/api/v1/setup/partner", Openness::kOpenDuringSetup},
      {"/api/v1/setup/complete", Openness::kOpenDuringSetup},
  };
  return table;
}

// An account identifier as the account service issues it: 1 to 64
// printable ASCII bytes, no blank.
bool IsAccountID(std::string_view id) {
  if (id.empty() || id.size() > 64) return false;
  for (const char c : id) {
    if (c < 0x21 || c > 0x7E) return false;
  }
  return true;
}

bool HoldsControl(std::string_view text) {
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) return true;
  }
  return false;
}

// The name of the first path value no route may see: text with a control
// byte (the zero byte among them) or broken UTF-8, or an identifier outside
// its grammar; nothing when every value is fit. Blank values are left to the
// route, which answers them as missing.
std::optional<std::string> UnfitPathValue(const std::map<std::string, std::string>& values) {
  for (const auto& [name, value] : values) {
    if (HoldsControl(value) || !utf8::Valid(value)) return name;
    const std::string_view trimmed = textfold::TrimSpace(value);
    if (name == "accountId" && !trimmed.empty() && !IsAccountID(trimmed)) return name;
  }
  return std::nullopt;
}

}  // namespace

void APIMux::Handle(std::string_view pattern, httpx::Handler handler) {
  mux_->Handle(pattern, std::move(handler));
  patterns_.emplace_back(pattern);
}

Openness AccessOf(std::string_view path) {
  const auto& table = AccessTable();
  const auto it = table.find(path);
  return it == table.end() ? Openness::kNeedsSession : it->second;
}

std::vector<std::string> MethodsFor(const httpx::ServeMux& mux, const httpx::Request& r) {
  static constexpr std::string_view kProbe[] = {"GET", "HEAD", "POST", "PUT", "PATCH", "DELETE"};
  std::vector<std::string> methods;
  for (std::string_view method : kProbe) {
    if (method == r.method) continue;
    if (!mux.Lookup(r, method).pattern.empty()) methods.emplace_back(method);
  }
  return methods;
}

bool Admit(httpx::ResponseWriter& w, const httpx::Request& r, setup::SetupState* setup) {
  switch (AccessOf(r.url.path)) {
    case Openness::kOpenAlways:
      return true;
    case Openness::kOpenDuringSetup: {
      if (setup == nullptr) {
        response::Error(w, apperr::New("internal.unavailable"));
        return false;
      }
      errs::Result<bool> required = setup->Required(r.context);
      if (!required) {
        response::Error(w, required.error());
        return false;
      }
      if (*required) return true;
      response::Error(w, apperr::New("setup.already_completed"));
      return false;
    }
    case Openness::kNeedsSession:
      break;
  }
  if (SessionIn(r.context) != nullptr) return true;
  response::Error(w, apperr::New("auth.required"));
  return false;
}

httpx::Handler APIRouter(std::shared_ptr<const APIMux> mux, setup::SetupState* setup) {
  return [mux = std::move(mux), setup](httpx::ResponseWriter& w, httpx::Request& r) {
    const httpx::ServeMux& router = mux->mux();
    httpx::ServeMux::Route route = router.Lookup(r);
    NoteFoundRoute(w, r, route);
    if (route.pattern.empty()) {
      // Unknown paths and wrong methods are answered alike with or without
      // a session: no access decision is made for them.
      const std::vector<std::string> methods = MethodsFor(router, r);
      if (!methods.empty()) {
        response::MethodNotAllowed(w, methods);
      } else {
        webstatic::WriteAPINotFound(w, r);
      }
      return;
    }
    if (!Admit(w, r, setup)) return;
    // Refused here, once for every route, before a store sees the text.
    if (const std::optional<std::string> unfit = UnfitPathValue(route.path_values)) {
      response::Error(
          w,
          apperr::Invalid("request.invalid_parameter").WithParams(apperr::ParameterParam(*unfit)));
      return;
    }
    httpx::ServeMux::ServeRoute(w, r, std::move(route));
  };
}

}  // namespace kalvento::httpapi::chain
