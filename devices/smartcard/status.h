#pragma once

// Status words of the card turned into typed errors.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <utility>

#include "internal/platform/errs/errs.h"

namespace kalvento::devices::smartcard {

// A status word the card refused with. Code names it (PIN_WRONG,
// PIN_REQUIRED, PIN_BLOCKED, CONDITIONS_NOT_SATISFIED, FILE_NOT_FOUND,
// KEY_NOT_FOUND, WRONG_PARAMETERS, NOT_SUPPORTED, CARD_ERROR); it unwraps to
// the component's failure for that code.
class StatusError final : public errs::Node {
 public:
  StatusError(std::string code, std::uint16_t sw, int tries);

  const std::string& code() const { return code_; }
  std::uint16_t sw() const { return sw_; }
  // PIN tries left, -1 when the answer says nothing about tries.
  int tries() const { return tries_; }

  // "smartcard: CODE (SW=63C2)" or with tries "smartcard: CODE (SW=63C2,
  // 2 of 3 attempts left)".
  std::string Message() const override;
  std::span<const errs::Error> Causes() const override { return {&cause_, 1}; }

 private:
  std::string code_;
  std::uint16_t sw_;
  int tries_;
  errs::Error cause_;
};

errs::Error NewStatusError(std::string code, std::uint16_t sw, int tries);

// The absent error for 9000, a StatusError for every other word.
errs::Error Interpret(std::uint16_t sw);

// The low four bits of sw, and whether sw has the form 63Cx.
std::pair<int, bool> TriesLeft(std::uint16_t sw);

}  // namespace kalvento::devices::smartcard
