#include "devices/smartcard/status.h"

#include "devices/smartcard/errors.h"
#include "internal/platform/format/format.h"

namespace kalvento::devices::smartcard {
namespace {

// The most tries a QES PIN has.
constexpr int kMaxTries = 3;

errs::Error CauseOf(const std::string& code) {
  if (code == "PIN_WRONG") return kErrWrongPIN;
  if (code == "PIN_REQUIRED") return kErrPINRequired;
  if (code == "PIN_BLOCKED") return kErrCardBlocked;
  if (code == "CONDITIONS_NOT_SATISFIED") return kErrCardRefused;
  if (code == "FILE_NOT_FOUND") return kErrFileNotFound;
  if (code == "KEY_NOT_FOUND") return kErrKeyNotFound;
  if (code == "NOT_SUPPORTED") return kErrNotSupported;
  return kErrCardError;
}

}  // namespace

StatusError::StatusError(std::string code, std::uint16_t sw, int tries)
    : code_(std::move(code)), sw_(sw), tries_(tries), cause_(CauseOf(code_)) {}

std::string StatusError::Message() const {
  if (tries_ < 0) return format::Sprintf("smartcard: %s (SW=%04X)", code_, sw_);
  return format::Sprintf("smartcard: %s (SW=%04X, %d of %d attempts left)", code_, sw_, tries_,
                         kMaxTries);
}

errs::Error NewStatusError(std::string code, std::uint16_t sw, int tries) {
  return errs::Error(std::make_shared<StatusError>(std::move(code), sw, tries));
}

std::pair<int, bool> TriesLeft(std::uint16_t sw) { return {sw & 0x0f, (sw & 0xfff0) == 0x63C0}; }

errs::Error Interpret(std::uint16_t sw) {
  if (sw == 0x9000) return errs::Error();
  if (const auto [tries, is_counter] = TriesLeft(sw); is_counter) {
    return NewStatusError("PIN_WRONG", sw, tries);
  }
  switch (sw) {
    case 0x6982:
      return NewStatusError("PIN_REQUIRED", sw, -1);
    case 0x6983:
      return NewStatusError("PIN_BLOCKED", sw, -1);
    case 0x6985:
      return NewStatusError("CONDITIONS_NOT_SATISFIED", sw, -1);
    case 0x6A82:
      return NewStatusError("FILE_NOT_FOUND", sw, -1);
    case 0x6A88:
      return NewStatusError("KEY_NOT_FOUND", sw, -1);
    case 0x6B00:
      return NewStatusError("WRONG_PARAMETERS", sw, -1);
    case 0x6D00:
      return NewStatusError("NOT_SUPPORTED", sw, -1);
    default:
      return NewStatusError("CARD_ERROR", sw, -1);
  }
}

}  // namespace kalvento::devices::smartcard
