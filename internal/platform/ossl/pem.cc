/*
 * Turns bytes into PEM text and back. Encoding cuts the base64 into lines between two marker
 * lines. Decoding consumes a view of the text line by line through NextLine: the BEGIN line gives
 * the type, then come headers, then body characters, which are decoded together once the matching
 * END line is found. What the view still holds at that point goes back to the caller, who can
 * decode the next block from it.
 */
#include "internal/platform/ossl/pem.h"

#include "internal/platform/encoding/base64.h"
#include "internal/platform/ossl/secret.h"

namespace kalvento::ossl {
namespace {

constexpr std::string_view kBegin = "-----BEGIN ";
constexpr std::string_view kEnd = "-----END ";
constexpr std::string_view kDashes = "-----";

// The next line without its line break ("\n" or "\r\n"), advancing text.
std::optional<std::string_view> NextLine(std::string_view& text) {
  if (text.empty()) return std::nullopt;
  std::size_t nl = text.find('\n');
  std::string_view line = text.substr(0, nl);
  // Without a line break the last line takes all that remains. "a\n" yields one line, "a", and
  // then nullopt, not an empty line.
  text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

std::string_view TrimBlanks(std::string_view s) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace

std::string EncodePEM(std::string_view type, std::string_view bytes) {
  // The blocks may hold private keys: the intermediate text is wiped.
  std::string body = encoding::kStdBase64.Encode(bytes);
  std::string out;
  // Room for the whole text up front, so that appending does not reallocate and leave key text in
  // a freed buffer. Markers and their breaks take 32 bytes and a short last body line needs one
  // more break: 33 of the 40.
  out.reserve(body.size() + body.size() / 64 + 2 * type.size() + 40);
  out.append(kBegin).append(type).append(kDashes).push_back('\n');
  for (std::size_t i = 0; i < body.size(); i += 64) {
    out.append(body, i, 64).push_back('\n');
  }
  out.append(kEnd).append(type).append(kDashes).push_back('\n');
  Wipe(body);
  return out;
}

std::optional<PEMDecoded> DecodePEM(std::string_view text) {
  std::string_view in = text;
  const auto begin = NextLine(in);
  if (!begin) return std::nullopt;
  // Checked on the trimmed line: trailing blanks may cut into the marker.
  std::string_view type = TrimBlanks(*begin);
  // The raw line refuses leading blanks; the trimmed one keeps remove_prefix in range. "-----BEGIN
  // " alone passes the first test, but loses its blank and fails the second.
  if (!begin->starts_with(kBegin) || !type.starts_with(kBegin)) return std::nullopt;
  type.remove_prefix(kBegin.size());
  if (!type.ends_with(kDashes)) return std::nullopt;
  type.remove_suffix(kDashes.size());
  if (type.find("-----") != std::string_view::npos) return std::nullopt;

  PEMDecoded out;
  out.block.type = std::string(type);
  std::string body;
  bool in_headers = true;
  while (true) {
    const auto line = NextLine(in);
    if (!line) return std::nullopt;
    const std::string_view trimmed = TrimBlanks(*line);
    if (trimmed.starts_with(kEnd)) {
      std::string_view end_type = trimmed.substr(kEnd.size());
      if (!end_type.ends_with(kDashes)) return std::nullopt;
      end_type.remove_suffix(kDashes.size());
      if (end_type != type) return std::nullopt;
      break;
    }
    // Base64 has no colon, so the first line without one ends the header phase, and later lines
    // are taken as body.
    if (in_headers) {
      const std::size_t colon = trimmed.find(':');
      if (colon != std::string_view::npos) {
        out.block.headers.emplace_back(std::string(TrimBlanks(trimmed.substr(0, colon))),
                                       std::string(TrimBlanks(trimmed.substr(colon + 1))));
        continue;
      }
      in_headers = false;
      // A blank line ends the headers.
      if (trimmed.empty() && !out.block.headers.empty()) continue;
    }
    for (char c : trimmed) {
      if (c != ' ' && c != '\t') body.push_back(c);
    }
  }
  // Strict decoding sees one joined string, so the line length of the input does not matter.
  auto bytes = encoding::kStdBase64.DecodeStrict(body);
  Wipe(body);
  if (!bytes) return std::nullopt;
  out.block.bytes = std::move(*bytes);
  out.rest = in;
  return out;
}

}  // namespace kalvento::ossl
