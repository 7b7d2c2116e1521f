#pragma once

// PEM (RFC 7468) text: "-----BEGIN TYPE-----", optional "Name: value"
// header lines, base64 of the bytes, "-----END TYPE-----".

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kalvento::ossl {

struct PEMBlock {
  std::string type;
  // Header lines as they stood, in order.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string bytes;
};

// One block with 64-character base64 lines, ending in a line break.
std::string EncodePEM(std::string_view type, std::string_view bytes);

struct PEMDecoded {
  PEMBlock block;
  // What follows the END line and its line break.
  std::string_view rest;
};

// The first block of text, which must begin with its BEGIN line (nothing
// before it, not even white space); nullopt when there is none or when it
// is malformed (no matching END line, broken base64 or header line).
std::optional<PEMDecoded> DecodePEM(std::string_view text);

}  // namespace kalvento::ossl
