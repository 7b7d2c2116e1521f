#include <algorithm>

#include "internal/httpapi/chain/faults.h"
#include "internal/httpapi/chain/router.h"
#include "internal/httpapi/response/json.h"
#include "internal/kernel/apperr/codes.h"
#include "internal/platform/jsonx/mapping.h"

namespace kalvento::httpapi::chain {

const jsonx::FieldTable& JsonFields(const HelpCode*) {
  static const jsonx::Fields<HelpCode> fields{
      jsonx::Field<&HelpCode::number>("number"),
      jsonx::Field<&HelpCode::code>("code"),
      jsonx::Field<&HelpCode::klass>("class"),
  };
  return fields;
}

namespace {

struct HelpCodesPayload {
  std::vector<HelpCode> codes;

  static const jsonx::Fields<HelpCodesPayload>& JsonFields() {
    static const jsonx::Fields<HelpCodesPayload> fields{
        jsonx::Field<&HelpCodesPayload::codes>("codes")};
    return fields;
  }
};

}  // namespace

std::vector<HelpCode> HelpCodes() {
  std::vector<HelpCode> rows;
  for (const apperr::Code code : apperr::Codes()) {
    const std::optional<apperr::Number> number = apperr::NumberOf(code.String());
    if (!number) continue;
    rows.push_back(HelpCode{number->String(), std::string(code.String()), number->Class()});
  }
  std::ranges::sort(rows, {}, &HelpCode::number);
  return rows;
}

void RegisterHelpCodeRoutes(APIMux& mux) {
  mux.Handle("GET /api/v1/help/error-codes", [](httpx::ResponseWriter& w, httpx::Request&) {
    response::JSON(w, 200, HelpCodesPayload{HelpCodes()});
  });
}

}  // namespace kalvento::httpapi::chain
