#pragma once

// Release versions "major.minor.patch" with an optional pre-release, and
// their order.

#include <cstdint>
#include <string>
#include <string_view>

#include "internal/platform/errs/errs.h"

namespace kalvento::updateprotocol {

inline constexpr std::size_t kMaxVersionBytes = 64;

struct Version {
  std::int64_t major = 0;
  std::int64_t minor = 0;
  std::int64_t patch = 0;
  std::string prerelease;  // empty when none
  friend bool operator==(const Version&, const Version&) = default;
};

// Failures wrap kErrInvalidMessage. A trailing "-" counts as no pre-release;
// build metadata ("+...") is refused.
errs::Result<Version> ParseVersion(std::string_view text);

// Below zero when a sorts before b, zero when they rank alike, above zero
// when a sorts after b. Numbers decide first; a release ranks above its
// pre-releases; pre-releases compare their dot-separated identifiers in turn,
// numeric ones by value and below alphanumeric ones, alphanumeric ones
// bytewise, and a shorter list below a longer one it begins (rc.9 < rc.10).
int CompareVersions(const Version& a, const Version& b);

}  // namespace kalvento::updateprotocol
