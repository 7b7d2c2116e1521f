#pragma once

// The grammars of charges, run numbers and correction factors.

#include <cstdint>
#include <string_view>

#include "internal/domain/batchproduction/values.h"
#include "internal/platform/errs/errs.h"

namespace kalvento::domain::batchproduction {

// The longest run number that is accepted.
inline constexpr std::size_t kMaxNrLen = 128;
// The longest normalised charge: the batch label's code holds 61 letters and
// digits, of which "KALVENTO:DEFEKTUR:" takes 18, so the run numbers of a
// longer charge (with "-D01" to "-D99") would leave their labels without it.
inline constexpr std::size_t kMaxChargeLen = 61 - 18 - 4;
// The longest product name, in characters: a longer one has no product
// type key, so no released product type could ever be found for it.
inline constexpr std::size_t kMaxProductNameLen = 200;

// Trimmed, upper-cased, then only "-", "0"-"9" and "A"-"Z" kept; nothing
// left is batch.charge_required.
errs::Result<Charge> ParseCharge(std::string_view text);

// "%s-D%02d" of the charge and the sequence. A sequence below 1 is
// batch.charge_sequence_invalid; a number ParseNr would refuse (a charge so
// long that the number passes 128 bytes) is batch.number_invalid, so that no
// run is ever stored under a number no read can decode.
errs::Result<Nr> NewNr(const Charge& charge, std::int64_t sequence);

// Trimmed, 1 to 128 bytes of "-", "0"-"9" and "A"-"Z" (lower case refused).
errs::Result<Nr> ParseNr(std::string_view text);

// Empty, or (with "," read as ".") a finite decimal number from 0.1 to 10.
errs::Result<void> CheckCorrectionFactor(std::string_view text);

// Builds the wrapped texts; only the functions above use it.
class NumberMaker {
 public:
  static Charge MakeCharge(std::string text) { return Charge(std::move(text)); }
  static Nr MakeNr(std::string text) { return Nr(std::move(text)); }
};

}  // namespace kalvento::domain::batchproduction
