#pragma once

// Drawn signatures: a small PNG carried as standard base64 text. Only the
// canonical text that ParseDrawing produces is stored and signed.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "internal/platform/errs/errs.h"

namespace kalvento::domain::signatures {

// The one refusal of every check; it names no reason.
inline const errs::Error kErrInvalid = errs::New("signatures: invalid drawn signature");

// The base64 length of 256 KiB.
inline constexpr std::size_t kMaxTextLen = 349528;
inline constexpr std::size_t kMaxPNGBytes = 262144;
inline constexpr std::uint32_t kMaxWidth = 1600;
inline constexpr std::uint32_t kMaxHeight = 600;

struct Drawing {
  // Standard base64 (padded, no line breaks) of a PNG image.
  std::string image;

  friend bool operator==(const Drawing&, const Drawing&) = default;
};

// Checks the text and gives the drawing in canonical form: the decoded
// picture re-encoded by this system's deterministic encoder.
errs::Result<Drawing> ParseDrawing(std::string_view text);

// The checks of ParseDrawing on the drawing's text; an absent drawing fails.
errs::Result<void> Validate(const std::optional<Drawing>& drawing);
// Validate, and the text must already be canonical.
errs::Result<void> ValidateCanonical(const std::optional<Drawing>& drawing);
// The PNG bytes as carried (decoded, not re-encoded) of a valid drawing.
errs::Result<std::string> PNG(const std::optional<Drawing>& drawing);

}  // namespace kalvento::domain::signatures
