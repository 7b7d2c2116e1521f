/*
 * Reads a forced shop mode by comparing the trimmed word with the modes' own names, so the
 * accepted words and the message cannot drift apart.
 */
#include "app/connections/shop_mode.h"

#include "internal/platform/format/format.h"
#include "internal/platform/textfold/textfold.h"

namespace kalvento::app::connections {

errs::Result<shop::Mode> ForcedShopMode(std::string_view text) {
  const std::string_view word = textfold::TrimSpace(text);
  if (word.empty()) return shop::Mode::kNone;
  if (word == shop::String(shop::Mode::kSimulated)) return shop::Mode::kSimulated;
  if (word == shop::String(shop::Mode::kPartnerAPI)) return shop::Mode::kPartnerAPI;
  // The message quotes the text as given, with its blanks, not the trimmed word.
  return errs::Fail(errs::New(format::Sprintf(
      "KALVENTO_SHOP_MODE: unknown source %q (want %q or %q; switch the shop off with "
      "KALVENTO_SHOP_DISABLED)",
      text, shop::String(shop::Mode::kSimulated), shop::String(shop::Mode::kPartnerAPI))));
}

}  // namespace kalvento::app::connections
