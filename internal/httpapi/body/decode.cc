#include "internal/httpapi/body/decode.h"

#include "internal/apperr/apperr.h"
#include "internal/httpapi/body/checks.h"
#include "internal/httpapi/body/policy.h"
#include "internal/platform/jsonx/error.h"
#include "internal/platform/jsonx/reader.h"

namespace kalvento::httpapi::body {

namespace detail {

errs::Result<std::optional<std::string>> ReadJSONBody(httpx::Request& r) {
  KV_TRY(Check(r));
  if (!HasBody(r)) return std::optional<std::string>();
  errs::Result<std::string> text = httpx::ReadAll(*r.body);
  if (!text) return errs::Fail(DecodeFault(text.error()));
  if (jsonx::IsBlank(*text)) return std::optional<std::string>();
  return std::optional<std::string>(std::move(*text));
}

const jsonx::DecodeOptions& StrictOptions() {
  static const jsonx::DecodeOptions options = jsonx::DecodeOptions::Strict();
  return options;
}

errs::Result<void> FinishDecode(std::string_view text, const errs::Result<std::size_t>& end) {
  if (!end) return errs::Fail(DecodeFault(end.error()));
  if (!jsonx::IsBlank(text.substr(*end))) {
    return errs::Fail(apperr::New("request.malformed_json")
                          .Wrap(errs::New("the body carries more than one JSON value")));
  }
  return {};
}

}  // namespace detail

errs::Error DecodeFault(const errs::Error& err) {
  if (errs::Is(err, httpx::kErrBodyTooLarge)) {
    return TooLargeFor("request.body_too_large", kJSONBodyLimit).Wrap(err);
  }
  if (const jsonx::DecodeError* fault = jsonx::AsDecodeError(err)) {
    if (fault->kind() == jsonx::ErrorKind::kUnknownField) {
      return UnnamedMember(fault->member(), err);
    }
    if (fault->kind() == jsonx::ErrorKind::kTypeMismatch) {
      if (!fault->field().empty()) return UnnamedMember(fault->field(), err);
      return apperr::New("request.body_not_object").Wrap(err);
    }
  }
  return apperr::New("request.malformed_json").Wrap(err);
}

errs::Error UnnamedMember(std::string_view name, const errs::Error& cause) {
  apperr::Error fault = apperr::New("request.invalid_parameter").Wrap(cause);
  if (apperr::FieldByName(name)) fault = fault.WithParams(apperr::ParameterParam(name));
  return fault;
}

}  // namespace kalvento::httpapi::body
