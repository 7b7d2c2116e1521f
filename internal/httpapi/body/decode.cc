#include "internal/httpapi/body/decode.h"

#include <optional>
#include <string>
#include <vector>

#include "internal/httpapi/body/checks.h"
#include "internal/httpapi/body/policy.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/platform/jsonx/error.h"
#include "internal/platform/jsonx/reader.h"

namespace kalvento::httpapi::body {

namespace {

// The dotted path of member names to the first text in a decoded body that
// holds the zero byte (a string value, or a member name, which ends the
// path); nothing when there is none. No text store takes the zero byte and a
// C string is cut short at it, so such text is refused here, at the edge.
std::optional<std::string> ZeroBytePath(std::string_view text) {
  // Raw zero bytes are no JSON; only the escape can carry one.
  if (text.find("\\u0000") == std::string_view::npos) return std::nullopt;
  jsonx::Reader reader(text);
  struct Level {
    bool object = false;
    std::string name;
  };
  std::vector<Level> levels;
  auto path = [&levels](std::string_view last) {
    std::string out;
    for (const Level& level : levels) {
      if (!level.object || level.name.empty()) continue;
      if (!out.empty()) out.push_back('.');
      out += level.name;
    }
    if (!last.empty()) {
      if (!out.empty()) out.push_back('.');
      out += last;
    }
    return out;
  };
  for (;;) {
    errs::Result<jsonx::Token> t = reader.Next();
    if (!t || t->kind == jsonx::TokenKind::kEnd) return std::nullopt;
    switch (t->kind) {
      case jsonx::TokenKind::kBeginObject:
        levels.push_back(Level{true, ""});
        break;
      case jsonx::TokenKind::kBeginArray:
        levels.push_back(Level{false, ""});
        break;
      case jsonx::TokenKind::kEndObject:
      case jsonx::TokenKind::kEndArray:
        if (!levels.empty()) levels.pop_back();
        break;
      case jsonx::TokenKind::kKey: {
        std::string name = reader.String(*t);
        if (name.find('\0') != std::string::npos) return path(name);
        if (!levels.empty()) levels.back().name = std::move(name);
        break;
      }
      case jsonx::TokenKind::kString:
        if (!t->verbatim && reader.String(*t).find('\0') != std::string::npos) return path("");
        break;
      case jsonx::TokenKind::kNull:
      case jsonx::TokenKind::kFalse:
      case jsonx::TokenKind::kTrue:
      case jsonx::TokenKind::kNumber:
      case jsonx::TokenKind::kEnd:
        break;
    }
  }
}

}  // namespace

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
  // Every route reads its body the same way, whatever it decodes it into (a
  // struct, or a member kept as raw text): bytes that are no UTF-8, a
  // surrogate escape without its pair and a member named twice are refused,
  // never read as U+FFFD or as the last of the two.
  static const jsonx::DecodeOptions options = [] {
    jsonx::DecodeOptions o = jsonx::DecodeOptions::Strict();
    o.duplicates = jsonx::Duplicates::kRefuse;
    o.reject_invalid_utf8 = true;
    o.reject_lone_surrogates = true;
    return o;
  }();
  return options;
}

errs::Result<void> FinishDecode(std::string_view text, const errs::Result<std::size_t>& end) {
  if (!end) return errs::Fail(DecodeFault(end.error()));
  if (std::optional<std::string> zero = ZeroBytePath(text.substr(0, *end))) {
    return errs::Fail(UnnamedMember(*zero, errs::New("the body holds a text with the zero byte")));
  }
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
      if (!fault->field().empty()) return MistypedMember(fault->field(), err);
      return apperr::New("request.body_not_object").Wrap(err);
    }
  }
  return apperr::New("request.malformed_json").Wrap(err);
}

errs::Error MistypedMember(std::string_view path, const errs::Error& cause) {
  // The path is made of the target's own member names (an unknown member
  // is refused as such), so naming it sends back no text of the client's.
  apperr::Error fault = apperr::New("request.invalid_parameter").Wrap(cause);
  if (auto params = apperr::NewParams({{"parameter", std::string(path)}}); params && *params) {
    fault = fault.WithParams(**std::move(params));
  }
  return fault;
}

errs::Error UnnamedMember(std::string_view name, const errs::Error& cause) {
  apperr::Error fault = apperr::New("request.invalid_parameter").Wrap(cause);
  if (apperr::FieldByName(name)) fault = fault.WithParams(apperr::ParameterParam(name));
  return fault;
}

}  // namespace kalvento::httpapi::body
