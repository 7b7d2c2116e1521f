/*
 * Decides from the headers and the first bytes whether a request body may go on to its reader.
 * Check handles JSON bodies and CheckRaw those under a RawPolicy; both compare the declared length
 * first, then leave a capped body in the request. The JSON path also puts a BufferedBody on top of
 * the cap, so the byte it looks at is still there for the next reader. Refusals come back as
 * apperr faults.
 */
#include "internal/httpapi/body/checks.h"

#include <memory>
#include <string>

#include "internal/httpapi/body/capped_body.h"
#include "internal/httpapi/body/media_type.h"
#include "internal/platform/textfold/textfold.h"

namespace kalvento::httpapi::body {
namespace {

constexpr apperr::Code kTooLargeCode = "request.body_too_large";
constexpr apperr::Code kUnsupportedMediaType = "request.unsupported_media_type";

void CapBody(httpx::Request& r, std::int64_t limit) {
  r.body = std::make_unique<CappedBody>(std::move(r.body), limit);
}

std::int64_t RawLimit(const RawPolicy& policy) {
  // A max_bytes of 0 or less selects the JSON limit.
  return policy.max_bytes > 0 ? policy.max_bytes : kJSONBodyLimit;
}

}  // namespace

apperr::Error TooLargeFor(apperr::Code code, std::int64_t limit) {
  return apperr::New(code).WithParams(apperr::MustParams({{"limit", limit}}));
}

bool HasBody(const httpx::Request& r) { return r.body != nullptr && r.content_length != 0; }

const RawPolicy* RawPolicyFor(const std::vector<RawPolicy>& policies, const httpx::Request& r) {
  for (const RawPolicy& policy : policies) {
    if (policy.method == r.method && policy.path == r.url.path) return &policy;
  }
  return nullptr;
}

bool RawMediaTypeAllowed(std::string_view content_type, const std::vector<std::string>& list) {
  errs::Result<std::string> parsed = ParseMediaType(content_type);
  if (!parsed || parsed->empty()) return false;
  const std::string type = textfold::Lower(*parsed);
  for (const std::string& raw_entry : list) {
    const std::string entry = textfold::Lower(textfold::TrimSpace(raw_entry));
    if (entry == type) return true;
    if (!entry.empty() && entry.back() == '*' &&
        std::string_view(type).starts_with(std::string_view(entry).substr(0, entry.size() - 1))) {
      return true;
    }
  }
  return false;
}

bool DeclaredTypeIsJSON(std::string_view content_type) {
  errs::Result<std::string> parsed = ParseMediaType(content_type);
  return parsed && *parsed == "application/json";
}

errs::Result<void> Check(httpx::Request& r) {
  // An unknown length of -1 passes this comparison; the cap then catches an overrun during
  // reading.
  if (r.content_length > kJSONBodyLimit) {
    return errs::Fail(TooLargeFor(kTooLargeCode, kJSONBodyLimit));
  }
  if (!HasBody(r)) return {};
  CapBody(r, kJSONBodyLimit);
  return InspectBody(r);
}

errs::Result<void> InspectBody(httpx::Request& r) {
  auto buffered = std::make_unique<BufferedBody>(std::move(r.body));
  BufferedBody& body = *buffered;
  // Moving the pointer does not move the object, so the reference taken above stays valid while r
  // owns the body.
  r.body = std::move(buffered);
  errs::Result<std::optional<char>> first = body.PeekNonBlank();
  if (!first) {
    if (errs::Is(first.error(), httpx::kErrBodyTooLarge)) {
      return errs::Fail(TooLargeFor(kTooLargeCode, kJSONBodyLimit).Wrap(first.error()));
    }
    // The handler's own read meets the failure again.
    return {};
  }
  // An empty or blank body passes before the Content-Type is looked at, so it needs no declared
  // type.
  if (!first->has_value()) return {};
  if (!DeclaredTypeIsJSON(r.header.Get("Content-Type"))) {
    return errs::Fail(
        apperr::New(kUnsupportedMediaType)
            .WithParams(apperr::MustParams({{"expected", std::string("application/json")}})));
  }
  if (**first != '{') return errs::Fail(apperr::New("request.body_not_object"));
  return {};
}

errs::Result<void> CheckRaw(httpx::Request& r, const RawPolicy& policy) {
  const std::int64_t limit = RawLimit(policy);
  if (r.content_length > limit) return errs::Fail(TooLargeFor(policy.too_large_code, limit));
  if (!HasBody(r)) return {};
  // When the policy defers the media type, it is not compared here, but the cap below still
  // applies.
  if (!policy.media_type_after_authentication) {
    if (!RawMediaTypeAllowed(r.header.Get("Content-Type"), policy.media_types)) {
      return errs::Fail(apperr::New(kUnsupportedMediaType));
    }
  }
  CapBody(r, limit);
  return {};
}

}  // namespace kalvento::httpapi::body
