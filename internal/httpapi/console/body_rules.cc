#include "internal/httpapi/console/body_rules.h"

#include <charconv>
#include <cstdint>
#include <string>

#include "internal/kernel/apperr/apperr.h"
#include "internal/platform/jsonx/mapping.h"
#include "internal/platform/textfold/textfold.h"
#include "internal/platform/urlx/urlx.h"
#include "internal/platform/utf8/utf8.h"

namespace kalvento::httpapi::console {

errs::Error ApprovalBodyTooLarge() {
  return apperr::New("request.body_too_large")
      .WithParams(*apperr::NewParams({{"limit", static_cast<std::int64_t>(kApprovalBodyCap)}}));
}

errs::Result<networksetup::ApprovalRequest> DecodeApprovalBytes(std::string_view text) {
  if (text.size() > kApprovalBodyCap) return errs::Fail(ApprovalBodyTooLarge());
  const errs::Error malformed = apperr::Invalid("request.malformed_json");
  const std::string_view trimmed = textfold::TrimSpace(text);
  if (!utf8::Valid(text) || trimmed.empty() || trimmed.front() != '{') {
    return errs::Fail(malformed);
  }
  jsonx::DecodeOptions options = jsonx::DecodeOptions::Strict();
  options.duplicates = jsonx::Duplicates::kRefuseIgnoringCase;
  options.match = jsonx::MemberMatch::kExact;
  options.reject_invalid_utf8 = true;
  networksetup::ApprovalRequest out;
  if (!jsonx::Decode(text, out, options)) return errs::Fail(malformed);
  return out;
}

bool LogoVersionQuery(std::string_view raw_query) {
  // The one pair as written, before the query parser sees it: the parser
  // drops empty pairs ("&v=2") and decodes names ("%76=2"), either of which
  // would let a query that is more than "v" pass for it.
  if (!raw_query.starts_with("v=") || raw_query.find('&') != std::string_view::npos) {
    return false;
  }
  const auto [values, malformed] = urlx::ParseQuery(raw_query);
  if (malformed || values.size() != 1) return false;
  const auto v = values.find("v");
  if (v == values.end() || v->second.size() != 1) return false;
  const std::string& text = v->second.front();
  std::uint64_t version = 0;
  const auto [end, failed] = std::from_chars(text.data(), text.data() + text.size(), version);
  return !text.empty() && failed == std::errc() && end == text.data() + text.size();
}

}  // namespace kalvento::httpapi::console
