#pragma once

// The system's QR encoder: alphanumeric mode at error-correction level M,
// versions 1 to 3 (ISO/IEC 18004, Model 2), a one-page PDF of a code, and the
// two payloads the weighing stations scan back.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "internal/platform/errs/errs.h"

namespace kalvento::documents::qr {

inline const errs::Error kErrCharacter =
    errs::New("qr: character outside the alphanumeric character set");
inline const errs::Error kErrTooLong = errs::New("qr: payload too long for QR versions 1 to 3");

struct Code {
  int version = 0;                         // 1..3
  int size = 0;                            // modules per side
  std::vector<std::vector<bool>> modules;  // rows top first, true for dark

  // Whether the module is dark; false outside the symbol.
  bool Dark(int row, int column) const;
};

// Upper-cases the text and encodes it with the smallest version that holds
// it and the mask of the lowest penalty (the lower mask on a tie).
errs::Result<Code> Encode(std::string_view text);

// "KALVENTO:ORDER:" and the order number in upper case.
std::string OrderPayload(std::string_view order_number);
// "KALVENTO:DEFEKTUR:" and the batch number unchanged.
std::string BatchProductionPayload(std::string_view batch_number);

// A page with the code, a quiet zone of four modules and, when not empty, the
// caption below; module size in points, 0 or less for 6.
errs::Result<std::string> PDF(std::string_view text, int module_size, std::string_view caption);

// Steps of Encode open to tests.
// The data codewords followed by the error-correction codewords.
errs::Result<std::vector<std::uint8_t>> Codewords(std::string_view text);
// The index of the lowest score; the lowest index among equal ones.
int BestMaskIndex(std::span<const int> scores);

}  // namespace kalvento::documents::qr
