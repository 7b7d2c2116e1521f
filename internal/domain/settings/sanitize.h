#pragma once

// The settings patch: which top-level members a client may send, and what
// becomes of the stored secrets (agent tokens, hub key, dashboard password,
// partner API key, signature-agent token) when a patch leaves them out or
// moves their endpoint.

#include <map>
#include <string>
#include <string_view>

#include "internal/domain/settings/settings.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/jsonx/mapping.h"

namespace kalvento::domain::settings {

// Top-level member name to the member's raw JSON.
using Members = std::map<std::string, jsonx::Raw>;

// The clean members of a patch against the current settings. Members that
// may not be patched, or have the wrong kind of value, are dropped. A
// secret left out of the patch is kept while its endpoint stays the same
// and lost when it changes; the partner API key and the signature-agent
// token are always written. Faults: request.body_not_object for a patch that
// is not a JSON object; validation.malformed (field: the member's path) for
// an endpoint that receives a credential and is not an allowed URL: the
// partner API base, the hub and the dashboard must be https, the agents on
// the pharmacy's network http or https, each with a host and without user
// information. An empty endpoint is always allowed.
errs::Result<Members> Sanitize(std::string_view patch, const Settings& current);

// Whether a credential may be sent to the address: empty, or a URL with a
// host and without user information, https (or, when not https_only, http).
bool AllowedEndpoint(std::string_view address, bool https_only);

// The text of a member of a JSON object, or empty when the member is
// missing, null or not a string. Not trimmed.
std::string StringMember(const Members& object, std::string_view name);

}  // namespace kalvento::domain::settings
