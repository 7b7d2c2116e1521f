#pragma once

// The sync credential: an opaque bearer text of the account service, only
// carried and presented to the sync service, and shown to nobody.

#include <string_view>

#include "internal/platform/errs/errs.h"
#include "internal/protocols/accountprotocol/bearer.h"

namespace kalvento::jsonx {
class Writer;
}

namespace kalvento::syncauth {

inline const errs::Error kErrCredentialMissing = errs::New("syncauth: credential is missing");

inline constexpr std::string_view kPrefix = "KVT1.";

struct CredentialNames {
  static constexpr std::string_view kPrefix = syncauth::kPrefix;
  static constexpr std::string_view kShown = "<sync credential redacted>";
  static constexpr std::string_view kDebug = "syncauth.Credential{<redacted>}";
  static const errs::Error& Missing() { return kErrCredentialMissing; }
};

using Credential = accountprotocol::BearerCredential<CredentialNames>;

// The credential of a received text: trimmed, and empty unless it begins
// with "KVT1.". Never fails.
Credential New(std::string_view text);

// JSON: null.
void JsonWrite(jsonx::Writer& w, const Credential& c);

}  // namespace kalvento::syncauth
