/*
 * Reads a bounded JSON body and checks its form before it is decoded. DecodeNetworkBody calls
 * ReadNetworkBody for the bytes, then NetworkJSONShape, then decodes with NetworkDecodeOptions.
 * Size and media type have faults of their own; other failures become the same malformed-JSON
 * fault.
 */
#include "internal/httpapi/body/network_body.h"

#include "internal/httpapi/body/checks.h"
#include "internal/httpapi/body/media_type.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/platform/textfold/textfold.h"
#include "internal/platform/utf8/utf8.h"

namespace kalvento::httpapi::body {

// The reader itself refuses duplicates and syntax errors, so walking the tokens to kEnd is the
// whole check.
bool PairingJSONMembers(std::string_view text) {
  jsonx::ReadOptions options;
  options.duplicates = jsonx::Duplicates::kRefuseIgnoringCase;
  jsonx::Reader reader(text, options);
  for (;;) {
    errs::Result<jsonx::Token> token = reader.Next();
    if (!token) return false;
    if (token->kind == jsonx::TokenKind::kEnd) return true;
  }
}

namespace detail {

errs::Error MalformedJSON() { return apperr::Invalid("request.malformed_json"); }

errs::Result<void> ReadNetworkBody(httpx::Request& r, const NetworkBodyRules& rules,
                                   std::string& out) {
  const auto too_large = [&rules] {
    return errs::Fail(
        body::TooLargeFor("request.body_too_large", static_cast<std::int64_t>(rules.limit)));
  };
  if (rules.strict_head && r.content_length > static_cast<std::int64_t>(rules.limit)) {
    return too_large();
  }
  // An unknown length, being negative, counts as a body.
  const bool has_body = r.body != nullptr && r.content_length != 0;
  if (rules.strict_head || has_body) {
    errs::Result<std::string> media = body::ParseMediaType(r.header.Get("Content-Type"));
    if (!media || *media != "application/json") {
      return errs::Fail(apperr::New("request.unsupported_media_type"));
    }
  }
  if (!has_body) return errs::Fail(MalformedJSON());
  r.body->LimitTo(static_cast<std::int64_t>(rules.limit));
  // Asking for one byte more than the limit makes an over-long body visible: with a limit of 16, a
  // 17th byte proves the excess.
  errs::Result<std::string> read = httpx::ReadUpTo(*r.body, rules.limit + 1);
  if (!read) {
    if (errs::Is(read.error(), httpx::kErrBodyTooLarge)) return too_large();
    return errs::Fail(MalformedJSON());
  }
  // Filled before the size test, so out holds the bytes on refusal too and DecodeNetworkBody wipes
  // them.
  out = std::move(*read);
  if (out.size() > rules.limit) return too_large();
  return {};
}

bool NetworkJSONShape(std::string_view body) {
  if (!utf8::Valid(body)) return false;
  const std::string_view trimmed = textfold::TrimSpace(body);
  // Trimming serves only the first-byte test; the walk gets the full text.
  return !trimmed.empty() && trimmed.front() == '{' && PairingJSONMembers(body);
}

const jsonx::DecodeOptions& NetworkDecodeOptions() {
  static const jsonx::DecodeOptions options = [] {
    jsonx::DecodeOptions o = jsonx::DecodeOptions::Strict();
    o.duplicates = jsonx::Duplicates::kRefuseIgnoringCase;
    o.reject_invalid_utf8 = true;
    return o;
  }();
  return options;
}

}  // namespace detail
}  // namespace kalvento::httpapi::body
