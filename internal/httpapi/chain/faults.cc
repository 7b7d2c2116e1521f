#include "internal/httpapi/chain/faults.h"

#include <charconv>
#include <utility>

#include "internal/httpapi/chain/router.h"
#include "internal/httpapi/chain/session.h"
#include "internal/httpapi/response/json.h"
#include "internal/kernel/authz/policy.h"
#include "internal/platform/jsonx/mapping.h"

// The fault list's JSON form. It is found by argument lookup, so it sits in
// the entry's namespace; only this route encodes entries.
namespace kalvento::domain::monitoring {

const jsonx::FieldTable& JsonFields(const FaultEntry*) {
  static const jsonx::Fields<FaultEntry> fields{
      jsonx::Field<&FaultEntry::at>("at"),
      jsonx::Field<&FaultEntry::method>("method"),
      jsonx::Field<&FaultEntry::path>("path"),
      jsonx::Field<&FaultEntry::error>("error"),
  };
  return fields;
}

}  // namespace kalvento::domain::monitoring

namespace kalvento::httpapi::chain {

namespace {

struct FaultsPayload {
  std::vector<domain::monitoring::FaultEntry> entries;

  static const jsonx::Fields<FaultsPayload>& JsonFields() {
    static const jsonx::Fields<FaultsPayload> fields{
        jsonx::Field<&FaultsPayload::entries>("entries")};
    return fields;
  }
};

std::string_view TrimSpace(std::string_view s) {
  constexpr std::string_view kSpace = " \t\r\n\v\f";
  const std::size_t first = s.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(kSpace) - first + 1);
}

void HandleFaults(domain::monitoring::FaultRecorder* faults, httpx::ResponseWriter& w,
                  httpx::Request& r) {
  const kalvento::auth::Session* session = SessionIn(r.context);
  if (session == nullptr || session->tenant.IsZero()) {
    response::Error(w, apperr::New("auth.required"));
    return;
  }
  if (errs::Result<void> allowed =
          authz::Require(PrincipalFrom(r.context, *session), authz::Capability::kAdministerPharmacy,
                         session->tenant);
      !allowed) {
    response::Error(w, allowed.error());
    return;
  }
  errs::Result<int> limit = FaultsLimit(r);
  if (!limit) {
    response::Error(w, limit.error());
    return;
  }
  if (!faults) {
    response::Error(w, apperr::New("internal.unavailable"));
    return;
  }
  response::JSON(w, 200, FaultsPayload{faults->Recent(session->tenant, *limit)});
}

}  // namespace

errs::Result<int> FaultsLimit(const httpx::Request& r) {
  const httpx::Values query = r.Query();
  std::string_view text;
  std::string first;
  if (const auto it = query.find("limit"); it != query.end() && !it->second.empty()) {
    first = it->second.front();
    text = TrimSpace(first);
  }
  if (text.empty()) return kDefaultFaultsLimit;
  std::string_view digits = text;
  if (digits.starts_with('+')) digits.remove_prefix(1);
  int value = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec == std::errc() && end == digits.data() + digits.size() && !digits.starts_with('-') &&
      value >= 1 && value <= kMaxFaultsLimit) {
    return value;
  }
  return errs::Fail(
      apperr::New("request.invalid_parameter").WithParams(apperr::ParameterParam("limit")));
}

void RegisterFaultRoutes(APIMux& mux, domain::monitoring::FaultRecorder* faults) {
  mux.Handle("GET /api/v1/diagnostics/faults",
             [faults](httpx::ResponseWriter& w, httpx::Request& r) { HandleFaults(faults, w, r); });
}

}  // namespace kalvento::httpapi::chain
