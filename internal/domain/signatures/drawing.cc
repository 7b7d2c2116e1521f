#include "internal/domain/signatures/drawing.h"

#include <string>

#include "internal/platform/encoding/base64.h"
#include "internal/platform/png/png.h"

namespace kalvento::domain::signatures {
namespace {

// A pixel is ink when, for one colour channel, its coverage stands out from
// white by more than 1/16 of full scale at 16 bits: transparent and
// near-white pixels are background.
bool IsInk(const std::uint8_t* px) {
  const std::uint32_t alpha = px[3];
  const std::uint32_t alpha16 = alpha * 257;
  for (int c = 0; c < 3; ++c) {
    const std::uint32_t c16 = std::uint32_t{px[c]} * 257 * alpha / 255;
    if (alpha16 - c16 > 4095) return true;
  }
  return false;
}

struct Checked {
  std::string png;
  png::Image canvas;
};

// The checks, in order of cost: text length, decoded length, canonical
// base64, header dimensions, the full decode, then the pixels.
errs::Result<Checked> Check(std::string_view text) {
  if (text.empty() || text.size() > kMaxTextLen) return errs::Fail(kErrInvalid);
  auto bytes = encoding::kStdBase64.DecodeStrict(text);
  if (!bytes || bytes->size() > kMaxPNGBytes) return errs::Fail(kErrInvalid);
  if (encoding::kStdBase64.Encode(*bytes) != text) return errs::Fail(kErrInvalid);
  auto header = png::ReadHeader(*bytes);
  if (!header || header->width > kMaxWidth || header->height > kMaxHeight) {
    return errs::Fail(kErrInvalid);
  }
  auto image = png::Decode(*bytes, png::Limits{.max_width = kMaxWidth, .max_height = kMaxHeight});
  if (!image) return errs::Fail(kErrInvalid);
  bool ink = false;
  bool background = false;
  for (std::size_t i = 0; i < image->pix.size() && !(ink && background); i += 4) {
    if (IsInk(&image->pix[i])) {
      ink = true;
    } else {
      background = true;
    }
  }
  if (!ink || !background) return errs::Fail(kErrInvalid);
  return Checked{std::move(*bytes), std::move(*image)};
}

}  // namespace

errs::Result<Drawing> ParseDrawing(std::string_view text) {
  KV_ASSIGN_OR_RETURN(const Checked checked, Check(text));
  const std::string encoded = png::Encode(checked.canvas);
  if (encoded.size() > kMaxPNGBytes) return errs::Fail(kErrInvalid);
  return Drawing{encoding::kStdBase64.Encode(encoded)};
}

errs::Result<void> Validate(const std::optional<Drawing>& drawing) {
  if (!drawing) return errs::Fail(kErrInvalid);
  KV_TRY(Check(drawing->image));
  return {};
}

errs::Result<void> ValidateCanonical(const std::optional<Drawing>& drawing) {
  if (!drawing) return errs::Fail(kErrInvalid);
  KV_ASSIGN_OR_RETURN(const Drawing canonical, ParseDrawing(drawing->image));
  if (canonical.image != drawing->image) return errs::Fail(kErrInvalid);
  return {};
}

errs::Result<std::string> PNG(const std::optional<Drawing>& drawing) {
  if (!drawing) return errs::Fail(kErrInvalid);
  KV_ASSIGN_OR_RETURN(Checked checked, Check(drawing->image));
  return std::move(checked.png);
}

}  // namespace kalvento::domain::signatures
