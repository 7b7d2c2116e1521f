#include <algorithm>
#include <cmath>
#include <string>
#include <string_view>
#include <vector>

#include "internal/documents/page/page.h"
#include "internal/documents/pdfwriter/metrics.h"
#include "internal/platform/utf8/utf8.h"

namespace kalvento::documents::page {
namespace {

constexpr std::string_view kCut = "...";

pdfwriter::Font FontOf(std::string_view font) {
  return font == "F1" ? pdfwriter::Font::kHelveticaBold : pdfwriter::Font::kHelvetica;
}

// Two decimals, rounded down, so that a size computed to fit still fits.
double Down(double size) { return std::floor(size * 100) / 100; }

// The byte offsets between code points, the ends excluded.
std::vector<std::size_t> Boundaries(std::string_view text) {
  std::vector<std::size_t> out;
  std::size_t at = 0;
  while (at < text.size()) {
    at += std::max<std::size_t>(1, utf8::DecodeRune(text.substr(at)).size);
    if (at < text.size()) out.push_back(at);
  }
  return out;
}

bool IsSeparator(char c) { return c == ' ' || c == '-' || c == '/' || c == '.' || c == '_'; }

std::string_view Trimmed(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

struct Split {
  std::string first;
  std::string second;
  double widest = 0;  // in points at size 1
};

// Where the two lines come out most even; a split after a separator is taken
// when its wider line is at most a quarter wider than the best split's.
Split EvenSplit(std::string_view text, pdfwriter::Font font) {
  Split best, best_at_separator;
  best.widest = best_at_separator.widest = HUGE_VAL;
  for (const std::size_t at : Boundaries(text)) {
    Split s{std::string(Trimmed(text.substr(0, at))), std::string(Trimmed(text.substr(at))), 0};
    s.widest =
        std::max(pdfwriter::ShownWidth(s.first, font, 1), pdfwriter::ShownWidth(s.second, font, 1));
    if (s.widest < best.widest) best = s;
    if (IsSeparator(text[at - 1]) && s.widest < best_at_separator.widest) best_at_separator = s;
  }
  return best_at_separator.widest <= best.widest * 1.25 ? best_at_separator : best;
}

// The longest start of text (whole code points) whose width, with `tail`
// after it, stays within `width` at `size`.
std::size_t FittingPrefix(std::string_view text, std::string_view tail, pdfwriter::Font font,
                          double size, double width) {
  std::size_t fits = 0;
  for (const std::size_t at : Boundaries(text)) {
    if (pdfwriter::ShownWidth(std::string(text.substr(0, at)) + std::string(tail), font, size) >
        width) {
      break;
    }
    fits = at;
  }
  return fits;
}

std::vector<std::string_view> Words(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t at = 0;
  while (at < text.size()) {
    while (at < text.size() && text[at] == ' ') ++at;
    const std::size_t end = std::min(text.find(' ', at), text.size());
    if (end > at) out.push_back(text.substr(at, end - at));
    at = end;
  }
  return out;
}

std::vector<std::string> Pack(std::string_view text, pdfwriter::Font font, double size,
                              double width) {
  std::vector<std::string> lines;
  std::string line;
  for (std::string_view word : Words(text)) {
    const std::string joined = line.empty() ? std::string(word) : line + " " + std::string(word);
    if (pdfwriter::ShownWidth(joined, font, size) <= width) {
      line = joined;
      continue;
    }
    if (!line.empty()) lines.push_back(std::move(line));
    line.clear();
    // A word wider than the column is broken where it has to be.
    while (pdfwriter::ShownWidth(word, font, size) > width) {
      const std::size_t n = std::max<std::size_t>(1, FittingPrefix(word, "", font, size, width));
      lines.emplace_back(word.substr(0, n));
      word.remove_prefix(std::min(n, word.size()));
    }
    line = std::string(word);
  }
  if (!line.empty()) lines.push_back(std::move(line));
  return lines;
}

}  // namespace

void Builder::TxtIn(std::string_view text, std::string_view font, double x, double y, double size,
                    double width) {
  const pdfwriter::Font f = FontOf(font);
  const double natural = pdfwriter::ShownWidth(text, f, size);
  if (natural <= width) {
    Txt(text, font, x, y, size);
    return;
  }
  const double shrunk = Down(size * width / natural);
  if (shrunk >= kMinCellSize) {
    Txt(text, font, x, y, shrunk);
    return;
  }
  Split lines = EvenSplit(text, f);
  double small = std::min(kMinCellSize, Down(width / lines.widest));
  if (small < kMinWrappedSize) {
    small = kMinWrappedSize;
    const std::size_t first = FittingPrefix(text, "", f, small, width);
    lines.first = std::string(Trimmed(text.substr(0, first)));
    const std::string_view rest = Trimmed(text.substr(first));
    if (pdfwriter::ShownWidth(rest, f, small) <= width) {
      lines.second = std::string(rest);
    } else {
      lines.second = std::string(rest.substr(0, FittingPrefix(rest, kCut, f, small, width)));
      lines.second += kCut;
    }
  }
  const double half = Down(0.55 * small);
  Txt(lines.first, font, x, y + half, small);
  Txt(lines.second, font, x, y - half, small);
}

FittedLines FitLines(std::string_view text, std::string_view font, double size, double width,
                     int max_lines, double min_size) {
  const pdfwriter::Font f = FontOf(font);
  // A text that fits stays as it is, its spacing included.
  if (pdfwriter::ShownWidth(text, f, size) <= width) return {{std::string(text)}, size};
  const auto limit = static_cast<std::size_t>(std::max(1, max_lines));
  // Tenths of a point, from the size down.
  for (double s = size; s >= min_size - 1e-9; s = std::round((s - 0.1) * 10) / 10) {
    std::vector<std::string> lines = Pack(text, f, s, width);
    if (lines.size() <= limit) return {std::move(lines), s};
  }
  std::vector<std::string> lines = Pack(text, f, min_size, width);
  lines.resize(limit);
  std::string& last = lines.back();
  last = last.substr(0, FittingPrefix(last, kCut, f, min_size, width)) + std::string(kCut);
  return {std::move(lines), min_size};
}

}  // namespace kalvento::documents::page
