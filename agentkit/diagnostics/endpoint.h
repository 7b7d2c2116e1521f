#pragma once

// Crash-report endpoints: "https://" KEY "@" HOST "/" [PATH "/"...] PROJECT-NUMBER.

#include <optional>
#include <string>
#include <string_view>

namespace kalvento::agentkit::diagnostics {

// Whether the endpoint has the one accepted form: https, a public key
// without password, a host (with an optional port up to 65535), a decimal
// project number; printable ASCII only and no "\", "%", "?" or "#".
bool ValidDSN(std::string_view endpoint);

// Where and how events of a valid endpoint are posted.
struct EndpointTarget {
  std::string envelope_url;  // https://HOST[/PATH]/api/NUMBER/envelope/
  std::string public_key;
};
std::optional<EndpointTarget> ParseEndpoint(std::string_view endpoint);

}  // namespace kalvento::agentkit::diagnostics
