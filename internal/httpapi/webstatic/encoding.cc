#include "internal/httpapi/webstatic/encoding.h"

#include <optional>

#include "internal/platform/enumtable/enumtable.h"

namespace kalvento::httpapi::webstatic {
namespace {

constexpr std::string_view kSpace = " \t";

// The plain form has no coding name.
constexpr auto kCodings = enumtable::Of<Coding>({
    {Coding::kIdentity, enumtable::kUnnamed},
    {Coding::kGzip, "gzip"},
    {Coding::kBrotli, "br"},
});

std::string_view Trim(std::string_view s) {
  const std::size_t first = s.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  const std::size_t last = s.find_last_not_of(kSpace);
  return s.substr(first, last - first + 1);
}

bool EqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    char y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// A quality value "0", "1", "0.xyz" or "1.000" in thousandths; nullopt for
// anything else.
std::optional<int> ParseQuality(std::string_view text) {
  if (text.empty() || text.size() > 5 || (text[0] != '0' && text[0] != '1')) return std::nullopt;
  int value = (text[0] - '0') * 1000;
  if (text.size() == 1) return value;
  if (text[1] != '.') return std::nullopt;
  int scale = 100;
  for (std::size_t i = 2; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    value += (text[i] - '0') * scale;
    scale /= 10;
  }
  if (value > 1000) return std::nullopt;
  return value;
}

struct Qualities {
  std::optional<int> brotli, gzip, identity, any;
};

Qualities Read(std::string_view header) {
  Qualities q;
  while (!header.empty()) {
    const std::size_t comma = header.find(',');
    std::string_view member = header.substr(0, comma);
    header = comma == std::string_view::npos ? std::string_view() : header.substr(comma + 1);
    const std::size_t semi = member.find(';');
    const std::string_view coding = Trim(member.substr(0, semi));
    if (coding.empty()) continue;
    int quality = 1000;
    bool valid = true;
    if (semi != std::string_view::npos) {
      // Only the q parameter is known; any other makes the member unusable.
      std::string_view params = member.substr(semi + 1);
      while (valid && !params.empty()) {
        const std::size_t next = params.find(';');
        const std::string_view param = Trim(params.substr(0, next));
        params = next == std::string_view::npos ? std::string_view() : params.substr(next + 1);
        const std::size_t eq = param.find('=');
        if (eq == std::string_view::npos || !EqualFold(Trim(param.substr(0, eq)), "q")) {
          valid = false;
          break;
        }
        const std::optional<int> parsed = ParseQuality(Trim(param.substr(eq + 1)));
        if (!parsed) {
          valid = false;
          break;
        }
        quality = *parsed;
      }
    }
    if (!valid) continue;
    if (EqualFold(coding, "br")) {
      q.brotli = quality;
    } else if (EqualFold(coding, "gzip") || EqualFold(coding, "x-gzip")) {
      q.gzip = quality;
    } else if (EqualFold(coding, "identity")) {
      q.identity = quality;
    } else if (coding == "*") {
      q.any = quality;
    }
  }
  return q;
}

}  // namespace

Coding ChooseCoding(std::string_view accept_encoding, StoredForms stored) {
  if (Trim(accept_encoding).empty() || (!stored.gzip && !stored.brotli)) {
    return Coding::kIdentity;
  }
  const Qualities q = Read(accept_encoding);
  const int brotli = stored.brotli ? q.brotli.value_or(q.any.value_or(0)) : 0;
  const int gzip = stored.gzip ? q.gzip.value_or(q.any.value_or(0)) : 0;
  // The plain form competes only with the quality the header names for it:
  // left unnamed it is merely acceptable, and any accepted coding beats it.
  const int identity = q.identity.value_or(0);
  if (brotli > 0 && brotli >= gzip && brotli >= identity) return Coding::kBrotli;
  if (gzip > 0 && gzip >= identity) return Coding::kGzip;
  return Coding::kIdentity;
}

std::string_view CodingName(Coding coding) { return kCodings.Name(coding); }

}  // namespace kalvento::httpapi::webstatic
