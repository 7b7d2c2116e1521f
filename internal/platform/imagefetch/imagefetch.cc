#include "internal/platform/imagefetch/imagefetch.h"

#include <string>
#include <string_view>
#include <utility>

#include "internal/platform/textfold/textfold.h"

namespace kalvento::imagefetch {
namespace {

// Whether the body begins as the media type requires; false for a type that
// is not allowed at all.
bool Allowed(std::string_view media_type) {
  return media_type == "image/png" || media_type == "image/jpeg" || media_type == "image/webp";
}

bool Matches(std::string_view media_type, std::string_view body) {
  if (media_type == "image/png") return body.starts_with("\x89PNG\r\n\x1a\n");
  if (media_type == "image/jpeg") return body.starts_with("\xFF\xD8\xFF");
  return body.size() >= 12 && body.starts_with("RIFF") && body.substr(8, 4) == "WEBP";
}

// The Content-Type up to its first ";", trimmed and lower-cased.
std::string MediaType(std::string_view content_type) {
  return textfold::Lower(textfold::TrimSpace(content_type.substr(0, content_type.find(';'))));
}

}  // namespace

Fetcher::Fetcher(transport::Transport transport) : transport_(std::move(transport)) {}

errs::Result<Image> Fetcher::Fetch(const ctx::Context& c, std::string_view url) const {
  transport::Request request;
  request.method = "GET";
  request.url = std::string(url);
  request.header.Set("Accept", "image/png,image/jpeg,image/webp");
  request.header.Set("User-Agent", "Kalvento/1.0");
  // A logo host may hand the image to a CDN on another origin.
  request.allow_cross_origin_redirects = true;
  request.max_redirects = kMaxRedirects;
  request.max_response_bytes = kMaxImageBytes;
  request.timeout = kTimeout;
  KV_ASSIGN_OR_RETURN(transport::Response response, transport_.Do(c, request));
  if (response.status != 200) {
    return errs::Fail(errs::Errorf("%w: answered %d", kErrNotServed, response.status));
  }
  std::string media_type = MediaType(response.header.Get("Content-Type"));
  if (!Allowed(media_type)) {
    return errs::Fail(errs::Errorf("%w: %q", kErrFormatNotAllowed, media_type));
  }
  if (!Matches(media_type, response.body)) {
    return errs::Fail(errs::Errorf("%w: %q", kErrDataMismatch, media_type));
  }
  return Image{std::move(response.body), std::move(media_type)};
}

}  // namespace kalvento::imagefetch
