/*
 * Maps the start-up text to a shop mode by comparing the trimmed word with the modes' own names,
 * so a renamed mode changes the accepted word too.
 */
#include "internal/integrations/shop/forced_mode.h"

#include "internal/platform/format/format.h"
#include "internal/platform/textfold/textfold.h"

namespace kalvento::integrations::shop {

errs::Result<Mode> ForcedShopMode(std::string_view text) {
  const std::string_view word = textfold::TrimSpace(text);
  if (word.empty()) return Mode::kNone;
  if (word == String(Mode::kSimulated)) return Mode::kSimulated;
  if (word == String(Mode::kPartnerAPI)) return Mode::kPartnerAPI;
  // The message quotes the text untrimmed, so stray blanks show.
  return errs::Fail(errs::New(format::Sprintf(
      "KALVENTO_SHOP_MODE: unknown source %q (want %q or %q; switch the shop off with "
      "KALVENTO_SHOP_DISABLED)",
      text, String(Mode::kSimulated), String(Mode::kPartnerAPI))));
}

}  // namespace kalvento::integrations::shop
