#pragma once

// The signed-in member's own account: the display name at the account
// service and the picture at the avatar service. A write announces the
// topic "accounts" to the pharmacy's polling screens.

#include <optional>
#include <string_view>

#include "internal/httpapi/auth/auth_deps.h"
#include "internal/kernel/apperr/apperr.h"

namespace kalvento::httpapi {

class APIMux;

inline constexpr std::size_t kMaxDisplayNameBytes = 128;
inline constexpr std::int64_t kMaxAvatarBytes = 2097152;

// GET and PATCH /api/v1/account, GET, PUT and DELETE /api/v1/account/avatar.
void RegisterAccountRoutes(APIMux& mux, const AuthDeps& options);

// validation.failed with the field fault of "displayName": required, too
// long (more than 128 bytes) or malformed (invalid UTF-8, a character below
// U+0020, or U+007F); nullopt for a name that passes.
std::optional<apperr::Error> ValidateDisplayName(std::string_view name);

// The avatar failures as the API answers them.
errs::Error TranslateAvatarError(const errs::Error& err);

}  // namespace kalvento::httpapi
