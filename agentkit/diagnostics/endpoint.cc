/*
 * Checks an endpoint text in two passes, first against a strict pattern and then through the URL
 * parser, and turns an accepted one into the posting address and key. ParseEndpoint relies on
 * ValidDSN having passed: it reads the user part and splits the path without testing them again.
 */
#include "agentkit/diagnostics/endpoint.h"

#include <re2/re2.h>

#include <algorithm>
#include <charconv>

#include "internal/platform/urlx/urlx.h"

namespace kalvento::agentkit::diagnostics {

bool ValidDSN(std::string_view endpoint) {
  static const RE2 kForm(R"(^https://[A-Za-z0-9_-]+@[^/@]+/(?:[A-Za-z0-9_-]+/)*[0-9]+$)");
  if (endpoint.size() > 2048 || !RE2::FullMatch(endpoint, kForm)) return false;
  if (endpoint.find_first_of("\\%?#") != std::string_view::npos) return false;
  if (!std::all_of(endpoint.begin(), endpoint.end(), [](char c) { return c >= 33 && c <= 126; })) {
    return false;
  }
  errs::Result<urlx::URL> url = urlx::Parse(endpoint);
  if (!url) return false;
  // The whole port must be a number: 65535 passes and 65536 is refused. Without a port this test
  // is skipped.
  if (std::string port = url->Port(); !port.empty()) {
    unsigned value = 0;
    auto [ptr, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
    if (ec != std::errc() || ptr != port.data() + port.size() || value > 65535) return false;
  }
  return url->scheme == "https" && !url->Hostname().empty() && url->user &&
         !url->user->has_password;
}

std::optional<EndpointTarget> ParseEndpoint(std::string_view endpoint) {
  if (!ValidDSN(endpoint)) return std::nullopt;
  errs::Result<urlx::URL> url = urlx::Parse(endpoint);
  if (!url) return std::nullopt;
  std::string_view path = url->path;
  // The accepted form has a slash before the number, so the search finds one. Path "/a/b/42"
  // splits into "/a/b" and "42" and ends up as "/a/b/api/42/envelope/"; for "/42" the prefix is
  // empty.
  std::size_t slash = path.rfind('/');
  std::string_view prefix = path.substr(0, slash);
  std::string_view number = path.substr(slash + 1);
  EndpointTarget target;
  target.envelope_url =
      "https://" + url->host + std::string(prefix) + "/api/" + std::string(number) + "/envelope/";
  target.public_key = url->user->username;
  return target;
}

}  // namespace kalvento::agentkit::diagnostics
