/*
 * Sets the headers of PDF and image answers and leaves status and body to the caller. Both kinds
 * start from DocumentHeaders, add their own content type and end by making sure of a request ID.
 * The PDF's file name first passes through SafeAttachmentName, so no quote or line break from the
 * given name can reach the header.
 */
#include "internal/httpapi/response/document.h"

#include "agentkit/httpresponse/headers.h"
#include "agentkit/httpresponse/request_id.h"

namespace kalvento::httpapi::response {
namespace {

constexpr std::size_t kMaxAttachmentName = 120;

void DocumentHeaders(httpx::ResponseWriter& w, std::string_view cache_control) {
  agentkit::httpresponse::BaseHeaders(w);
  httpx::Header& h = w.header();
  h.Set("X-Frame-Options", "SAMEORIGIN");
  h.Set("Content-Security-Policy",
        "default-src 'none'; base-uri 'none'; form-action 'none'; frame-ancestors 'self'");
  h.Set("Cache-Control", cache_control);
}

bool NameByte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '_' || c == '-';
}

std::string_view TrimSeparators(std::string_view s) {
  constexpr std::string_view kSeparators = "._-";
  const std::size_t begin = s.find_first_not_of(kSeparators);
  // Without this return, substr would throw on a text made of separators only.
  if (begin == std::string_view::npos) return {};
  return s.substr(begin, s.find_last_not_of(kSeparators) - begin + 1);
}

}  // namespace

void PDF(httpx::ResponseWriter& w, std::string_view name) {
  DocumentHeaders(w, "no-store, private");
  httpx::Header& h = w.header();
  h.Set("Content-Type", "application/pdf");
  h.Set("Content-Disposition", "inline; filename=\"" + SafeAttachmentName(name) + ".pdf\"");
  agentkit::httpresponse::EnsureRequestID(w);
}

void Image(httpx::ResponseWriter& w, std::string_view content_type) {
  DocumentHeaders(w, "no-store");
  w.header().Set("Content-Type", content_type);
  agentkit::httpresponse::EnsureRequestID(w);
}

std::string SafeAttachmentName(std::string_view name) {
  for (std::string_view ending : {".pdf", ".PDF", ".Pdf"}) {
    // Each ending is tried once, in this order: "a.PDF.pdf" becomes "a", but "b.pdf.pdf" keeps one
    // ".pdf".
    if (name.ends_with(ending)) name.remove_suffix(ending.size());
  }
  std::string cleaned;
  cleaned.reserve(name.size());
  for (char c : name) {
    const char out = NameByte(c) ? c : '_';
    if (out == '_' && !cleaned.empty() && cleaned.back() == '_') continue;
    cleaned.push_back(out);
  }
  std::string_view result = TrimSeparators(cleaned);
  if (result.size() > kMaxAttachmentName) {
    // The cut can expose a separator: 119 letters and "-tail" are cut after the "-", then trimmed
    // to 119.
    result = TrimSeparators(result.substr(0, kMaxAttachmentName));
  }
  if (result.empty()) return "dokument";
  // The view points into the local cleaned, so a copy is returned.
  return std::string(result);
}

}  // namespace kalvento::httpapi::response
