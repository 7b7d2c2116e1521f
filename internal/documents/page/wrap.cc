/*
 * Turns page text into lines and compresses page data with zlib. Wrapping converts a width into a
 * character budget, splits the text at whitespace and joins the words greedily up to that budget.
 * The prescription wrapper takes a fixed limit instead and also cuts long words. Field lines
 * follow a separate path that breaks only at line feeds.
 */
#include <zlib.h>

#include <climits>
#include <cmath>
#include <string>
#include <vector>

#include "internal/documents/page/page.h"
#include "internal/documents/pdfwriter/text.h"
#include "internal/platform/utf8/utf8.h"

namespace kalvento::documents::page {
namespace {

// The no-break spaces U+00A0 and U+202F count as well, so a line may break at them.
bool IsSpace(char32_t r) {
  return (r >= 0x09 && r <= 0x0D) || r == 0x20 || r == 0xA0 || r == 0x1680 ||
         (r >= 0x2000 && r <= 0x200A) || r == 0x2028 || r == 0x2029 || r == 0x202F || r == 0x205F ||
         r == 0x3000 || r == 0xFEFF;
}

// The characters of the text, invalid bytes as U+FFFD.
std::vector<char32_t> Runes(std::string_view text) {
  std::vector<char32_t> out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const utf8::Rune r = utf8::DecodeRune(text.substr(i));
    i += r.size;
    out.push_back(r.value);
  }
  return out;
}

std::string ToUtf8(const std::vector<char32_t>& runes, std::size_t from, std::size_t to) {
  std::string out;
  for (std::size_t i = from; i < to; ++i) utf8::AppendRune(out, runes[i]);
  return out;
}

// The text without IsSpace characters at either end.
std::string_view TrimSpace(std::string_view text) {
  std::size_t first = std::string_view::npos;
  std::size_t last_end = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    const utf8::Rune r = utf8::DecodeRune(text.substr(i));
    // An invalid byte counts as content, so trimming keeps it even at the ends.
    if (!(r.valid && IsSpace(r.value))) {
      if (first == std::string_view::npos) first = i;
      last_end = i + r.size;
    }
    i += r.size;
  }
  if (first == std::string_view::npos) return {};
  return text.substr(first, last_end - first);
}

std::vector<std::string> FieldLinesOf(std::string_view text, bool strip) {
  std::vector<std::string> out;
  std::size_t start = 0;
  // The bound includes text.size() so that the text after the last line feed gets its own pass;
  // start then becomes size + 1 and ends the loop.
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = TrimSpace(text.substr(start, end - start));
    // Only one period goes: "a.." becomes "a.", and a line holding just "." becomes empty and is
    // dropped below.
    if (strip && line.ends_with('.')) line.remove_suffix(1);
    if (!line.empty()) out.emplace_back(line);
    start = end + 1;
  }
  return out;
}

// A run of whitespace separates once. Whitespace at either end yields an empty word there, and
// empty text yields a single empty word.
std::vector<std::string> SplitOnWhitespace(std::string_view text) {
  const std::vector<char32_t> runes = Runes(text);
  std::vector<std::string> words;
  std::size_t start = 0;
  std::size_t i = 0;
  while (i < runes.size()) {
    if (!IsSpace(runes[i])) {
      ++i;
      continue;
    }
    words.push_back(ToUtf8(runes, start, i));
    while (i < runes.size() && IsSpace(runes[i])) ++i;
    start = i;
  }
  words.push_back(ToUtf8(runes, start, runes.size()));
  return words;
}

// Puts each word on the current line while line, space and word stay within the limit. A word
// longer than the limit is not cut; it gets a line of its own.
std::vector<std::string> JoinWords(const std::vector<std::string>& words, std::size_t limit) {
  std::vector<std::string> lines;
  std::string line;
  for (const std::string& word : words) {
    if (line.empty()) {
      line = word;
      continue;
    }
    if (pdfwriter::TextLength(line) + 1 + pdfwriter::TextLength(word) <= limit) {
      line += ' ';
      line += word;
    } else {
      lines.push_back(std::move(line));
      line = word;
    }
  }
  if (!line.empty()) lines.push_back(std::move(line));
  return lines;
}

// Estimates how many characters fit, taking size * factor as the mean character width: 200 wide at
// size 10 and factor 0.5 gives 40. The result never falls below minimum, even if the width holds
// fewer.
std::size_t CharBudget(double width, double size, double factor, std::size_t minimum) {
  const double n = std::floor(width / (size * factor));
  if (!(n > static_cast<double>(minimum))) return minimum;  // NaN and small budgets
  return n >= static_cast<double>(INT_MAX) ? INT_MAX : static_cast<std::size_t>(n);
}

std::vector<std::string> WrapWords(std::string_view text, std::size_t limit) {
  return JoinWords(SplitOnWhitespace(text), limit);
}

}  // namespace

std::vector<std::string> FieldLines(std::string_view text) { return FieldLinesOf(text, false); }

std::vector<std::string> FieldLinesWithoutTrailingPeriod(std::string_view text) {
  return FieldLinesOf(text, true);
}

std::vector<std::string> Wrap(std::string_view text, double width, double size) {
  return WrapWords(text, CharBudget(width, size, 0.5, 10));
}

std::vector<std::string> WrapProtocolColumn(std::string_view text, double width, double size) {
  return WrapWords(text, CharBudget(width, size, 0.49, 8));
}

std::vector<std::string> WrapCell(std::string_view text, double width, double size) {
  return WrapWords(text, CharBudget(width, size, 0.5, 6));
}

std::vector<std::string> WrapDemoPrescription(std::string_view text) {
  constexpr std::size_t kLimit = 48;
  std::vector<std::string> cuts;
  for (const std::string& word : SplitOnWhitespace(text)) {
    if (word.empty()) continue;
    const std::vector<char32_t> runes = Runes(word);
    // Cutting first keeps each piece within 48 characters: a word of 100 becomes pieces of 48, 48
    // and 4. Lines after the second are dropped below.
    for (std::size_t i = 0; i < runes.size(); i += kLimit) {
      cuts.push_back(ToUtf8(runes, i, std::min(runes.size(), i + kLimit)));
    }
  }
  std::vector<std::string> lines = JoinWords(cuts, kLimit);
  if (lines.size() > 2) lines.resize(2);
  return lines;
}

errs::Result<std::string> Deflate(std::string_view data) {
  // compressBound gives the worst-case size, so the buffer suffices for incompressible data too.
  // compress2 reads size as the capacity and overwrites it with the length used, which the final
  // resize applies.
  uLongf size = compressBound(static_cast<uLong>(data.size()));
  std::string out(size, '\0');
  const int rc =
      compress2(reinterpret_cast<Bytef*>(out.data()), &size,
                reinterpret_cast<const Bytef*>(data.data()), static_cast<uLong>(data.size()), 6);
  if (rc != Z_OK) return errs::Fail(errs::Errorf("page: deflate failed with zlib status %d", rc));
  out.resize(size);
  return out;
}

}  // namespace kalvento::documents::page
