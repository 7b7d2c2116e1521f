#include "internal/documents/qr/qr.h"

#include <array>
#include <cstdlib>
#include <string>
#include <vector>

#include "internal/documents/pdfwriter/number.h"
#include "internal/documents/pdfwriter/pdfwriter.h"
#include "internal/documents/pdfwriter/text.h"
#include "internal/platform/format/format.h"
#include "internal/platform/textfold/textfold.h"
#include "internal/platform/utf8/utf8.h"

namespace kalvento::documents::qr {
namespace {

struct VersionInfo {
  int size;
  int data_codewords;
  int ec_codewords;
  std::array<int, 2> alignment;  // centres; none for version 1
};
constexpr std::array<VersionInfo, 3> kVersions = {{
    {21, 16, 10, {0, 0}},
    {25, 28, 16, {6, 18}},
    {29, 44, 26, {6, 22}},
}};

constexpr std::string_view kAlphanumeric = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ $%*+-./:";

// GF(256) over x^8 + x^4 + x^3 + x^2 + 1: exponents repeated once so that a
// sum of two logarithms indexes without reduction.
struct Galois {
  std::array<std::uint8_t, 512> exp{};
  std::array<int, 256> log{};
  Galois() {
    int x = 1;
    for (int i = 0; i < 255; ++i) {
      exp[i] = static_cast<std::uint8_t>(x);
      log[x] = i;
      x <<= 1;
      if (x & 0x100) x ^= 0x11D;
    }
    for (int i = 255; i < 512; ++i) exp[i] = exp[i - 255];
  }
};
const Galois& GaloisTables() {
  static const Galois tables;
  return tables;
}

std::uint8_t GfMul(std::uint8_t a, std::uint8_t b) {
  if (a == 0 || b == 0) return 0;
  const Galois& g = GaloisTables();
  return g.exp[g.log[a] + g.log[b]];
}

class BitStream {
 public:
  void Put(unsigned value, int n) {
    for (int i = n - 1; i >= 0; --i) bits_.push_back(((value >> i) & 1) != 0);
  }
  std::size_t size() const { return bits_.size(); }
  const std::vector<bool>& bits() const { return bits_; }

 private:
  std::vector<bool> bits_;
};

errs::Result<std::vector<int>> AlphanumericValues(std::string_view upper) {
  std::vector<int> values;
  std::size_t i = 0;
  while (i < upper.size()) {
    const utf8::Rune r = utf8::DecodeRune(upper.substr(i));
    i += r.size;
    const std::size_t at =
        r.value < 0x80 ? kAlphanumeric.find(static_cast<char>(r.value)) : std::string_view::npos;
    if (at == std::string_view::npos) {
      return errs::Fail(errs::Errorf("%w: %q", kErrCharacter, r.value));
    }
    values.push_back(static_cast<int>(at));
  }
  return values;
}

errs::Result<int> VersionFor(std::size_t n) {
  const std::size_t bits = 4 + 9 + 11 * (n / 2) + (n % 2 == 1 ? 6 : 0);
  for (std::size_t v = 0; v < kVersions.size(); ++v) {
    if (static_cast<std::size_t>(kVersions[v].data_codewords) * 8 >= bits) {
      return static_cast<int>(v + 1);
    }
  }
  return errs::Fail(errs::Errorf("%w: %d characters", kErrTooLong, n));
}

std::vector<std::uint8_t> DataCodewords(const std::vector<int>& values, int capacity) {
  BitStream s;
  s.Put(0b0010, 4);
  s.Put(static_cast<unsigned>(values.size()), 9);
  for (std::size_t i = 0; i + 1 < values.size(); i += 2) {
    s.Put(static_cast<unsigned>(values[i] * 45 + values[i + 1]), 11);
  }
  if (values.size() % 2 == 1) s.Put(static_cast<unsigned>(values.back()), 6);
  const std::size_t capacity_bits = static_cast<std::size_t>(capacity) * 8;
  const std::size_t terminator = std::min<std::size_t>(4, capacity_bits - s.size());
  s.Put(0, static_cast<int>(terminator));
  s.Put(0, static_cast<int>((8 - s.size() % 8) % 8));
  std::vector<std::uint8_t> out;
  out.reserve(static_cast<std::size_t>(capacity));
  for (std::size_t i = 0; i < s.size(); i += 8) {
    unsigned byte = 0;
    for (std::size_t k = 0; k < 8; ++k) byte = (byte << 1) | (s.bits()[i + k] ? 1 : 0);
    out.push_back(static_cast<std::uint8_t>(byte));
  }
  for (bool even = true; out.size() < static_cast<std::size_t>(capacity); even = !even) {
    out.push_back(even ? 0xEC : 0x11);
  }
  return out;
}

// The generator polynomial (x - α^0)(x - α^1)...(x - α^(degree-1)), highest
// coefficient (1) left out.
std::vector<std::uint8_t> GeneratorPolynomial(int degree) {
  std::vector<std::uint8_t> g(static_cast<std::size_t>(degree), 0);
  g.back() = 1;
  std::uint8_t root = 1;
  for (int i = 0; i < degree; ++i) {
    for (std::size_t j = 0; j < g.size(); ++j) {
      g[j] = GfMul(g[j], root);
      if (j + 1 < g.size()) g[j] ^= g[j + 1];
    }
    root = GfMul(root, 2);
  }
  return g;
}

std::vector<std::uint8_t> ErrorCorrectionCodewords(const std::vector<std::uint8_t>& data,
                                                   int degree) {
  const std::vector<std::uint8_t> g = GeneratorPolynomial(degree);
  std::vector<std::uint8_t> rem(static_cast<std::size_t>(degree), 0);
  for (std::uint8_t b : data) {
    const std::uint8_t factor = b ^ rem.front();
    rem.erase(rem.begin());
    rem.push_back(0);
    for (std::size_t i = 0; i < rem.size(); ++i) rem[i] ^= GfMul(g[i], factor);
  }
  return rem;
}

struct Plan {
  int version;
  std::vector<std::uint8_t> codewords;
};

errs::Result<Plan> AllCodewords(std::string_view text) {
  const std::string upper = textfold::Upper(text);
  KV_ASSIGN_OR_RETURN(const std::vector<int> values, AlphanumericValues(upper));
  KV_ASSIGN_OR_RETURN(const int version, VersionFor(values.size()));
  const VersionInfo& info = kVersions[static_cast<std::size_t>(version - 1)];
  std::vector<std::uint8_t> codewords = DataCodewords(values, info.data_codewords);
  const std::vector<std::uint8_t> ec = ErrorCorrectionCodewords(codewords, info.ec_codewords);
  codewords.insert(codewords.end(), ec.begin(), ec.end());
  return Plan{version, std::move(codewords)};
}

// The matrix while it is built: x is the column, y the row.
class Grid {
 public:
  explicit Grid(int size)
      : size_(size),
        dark_(static_cast<std::size_t>(size * size), false),
        reserved_(static_cast<std::size_t>(size * size), false) {}

  int size() const { return size_; }
  bool dark(int x, int y) const { return dark_[Index(x, y)]; }
  bool reserved(int x, int y) const { return reserved_[Index(x, y)]; }
  void SetFunction(int x, int y, bool dark) {
    dark_[Index(x, y)] = dark;
    reserved_[Index(x, y)] = true;
  }
  void Set(int x, int y, bool dark) { dark_[Index(x, y)] = dark; }
  void Flip(int x, int y) { dark_[Index(x, y)] = !dark_[Index(x, y)]; }

 private:
  std::size_t Index(int x, int y) const { return static_cast<std::size_t>(y * size_ + x); }
  int size_;
  std::vector<bool> dark_;
  std::vector<bool> reserved_;
};

// A finder with its separator, centred at (cx, cy).
void PlaceFinder(Grid& g, int cx, int cy) {
  for (int dy = -4; dy <= 4; ++dy) {
    for (int dx = -4; dx <= 4; ++dx) {
      const int x = cx + dx;
      const int y = cy + dy;
      if (x < 0 || y < 0 || x >= g.size() || y >= g.size()) continue;
      const int dist = std::max(std::abs(dx), std::abs(dy));
      g.SetFunction(x, y, dist != 2 && dist != 4);
    }
  }
}

void PlaceAlignment(Grid& g, int cx, int cy) {
  for (int dy = -2; dy <= 2; ++dy) {
    for (int dx = -2; dx <= 2; ++dx) {
      g.SetFunction(cx + dx, cy + dy, std::max(std::abs(dx), std::abs(dy)) != 1);
    }
  }
}

void PlaceTiming(Grid& g) {
  for (int i = 0; i < g.size(); ++i) {
    g.SetFunction(6, i, i % 2 == 0);
    g.SetFunction(i, 6, i % 2 == 0);
  }
}

bool CollidesWithFinder(int cx, int cy, int size) {
  return (cx == 6 && cy == 6) || (cx == 6 && cy == size - 7) || (cx == size - 7 && cy == 6);
}

// The 15 format bits of level M (00) and the mask: BCH(15,5), then XOR
// 101010000010010.
unsigned FormatInfo(int mask) {
  const unsigned data = (0b00u << 3) | static_cast<unsigned>(mask);
  unsigned rem = data;
  for (int i = 0; i < 10; ++i) rem = (rem << 1) ^ (((rem >> 9) & 1) * 0x537);
  return ((data << 10) | (rem & 0x3FF)) ^ 0x5412;
}

void FormatModules(Grid& g, int mask) {
  const unsigned bits = FormatInfo(mask);
  auto bit = [bits](int i) { return ((bits >> i) & 1) != 0; };
  const int n = g.size();
  for (int i = 0; i <= 5; ++i) g.SetFunction(8, i, bit(i));
  g.SetFunction(8, 7, bit(6));
  g.SetFunction(8, 8, bit(7));
  g.SetFunction(7, 8, bit(8));
  for (int i = 9; i < 15; ++i) g.SetFunction(14 - i, 8, bit(i));
  for (int i = 0; i < 8; ++i) g.SetFunction(n - 1 - i, 8, bit(i));
  for (int i = 8; i < 15; ++i) g.SetFunction(8, n - 15 + i, bit(i));
  g.SetFunction(8, n - 8, true);  // the dark module
}

Grid FunctionPatterns(int version) {
  const VersionInfo& info = kVersions[static_cast<std::size_t>(version - 1)];
  Grid g(info.size);
  PlaceTiming(g);
  PlaceFinder(g, 3, 3);
  PlaceFinder(g, info.size - 4, 3);
  PlaceFinder(g, 3, info.size - 4);
  if (version > 1) {
    for (int cy : info.alignment) {
      for (int cx : info.alignment) {
        if (!CollidesWithFinder(cx, cy, info.size)) PlaceAlignment(g, cx, cy);
      }
    }
  }
  FormatModules(g, 0);  // reserves the format areas and the dark module
  return g;
}

// The zigzag from the bottom right, two columns at a time, skipping the
// vertical timing column; modules left over stay light.
void PlaceData(Grid& g, const std::vector<std::uint8_t>& codewords) {
  const std::size_t total = codewords.size() * 8;
  std::size_t i = 0;
  const int n = g.size();
  for (int right = n - 1; right >= 1; right -= 2) {
    if (right == 6) right = 5;
    for (int vert = 0; vert < n; ++vert) {
      for (int j = 0; j < 2; ++j) {
        const int x = right - j;
        const bool upward = ((right + 1) & 2) == 0;
        const int y = upward ? n - 1 - vert : vert;
        if (g.reserved(x, y) || i >= total) continue;
        g.Set(x, y, ((codewords[i >> 3] >> (7 - (i & 7))) & 1) != 0);
        ++i;
      }
    }
  }
}

bool MaskCondition(int mask, int x, int y) {
  switch (mask) {
    case 0:
      return (x + y) % 2 == 0;
    case 1:
      return y % 2 == 0;
    case 2:
      return x % 3 == 0;
    case 3:
      return (x + y) % 3 == 0;
    case 4:
      return (x / 3 + y / 2) % 2 == 0;
    case 5:
      return x * y % 2 + x * y % 3 == 0;
    case 6:
      return (x * y % 2 + x * y % 3) % 2 == 0;
    default:
      return ((x + y) % 2 + x * y % 3) % 2 == 0;
  }
}

Grid MaskedCandidate(const Grid& base, int mask) {
  Grid g = base;
  for (int y = 0; y < g.size(); ++y) {
    for (int x = 0; x < g.size(); ++x) {
      if (!g.reserved(x, y) && MaskCondition(mask, x, y)) g.Flip(x, y);
    }
  }
  FormatModules(g, mask);
  return g;
}

// The four penalty rules: runs of five or more, 2 x 2 blocks, finder-like
// 1:1:3:1:1 patterns beside four light modules (the quiet zone counts as
// light), and the distance of the dark share from one half.
int PenaltyScore(const Grid& g) {
  const int n = g.size();
  int score = 0;
  for (int pass = 0; pass < 2; ++pass) {
    auto at = [&](int line, int k) { return pass == 0 ? g.dark(k, line) : g.dark(line, k); };
    for (int line = 0; line < n; ++line) {
      int run = 1;
      for (int k = 1; k <= n; ++k) {
        if (k < n && at(line, k) == at(line, k - 1)) {
          ++run;
          continue;
        }
        if (run >= 5) score += 3 + (run - 5);
        run = 1;
      }
      auto light = [&](int from, int to) {
        for (int k = std::max(from, 0); k < std::min(to, n); ++k) {
          if (at(line, k)) return false;
        }
        return true;
      };
      for (int k = 0; k + 7 <= n; ++k) {
        if (at(line, k) && !at(line, k + 1) && at(line, k + 2) && at(line, k + 3) &&
            at(line, k + 4) && !at(line, k + 5) && at(line, k + 6) &&
            (light(k - 4, k) || light(k + 7, k + 11))) {
          score += 40;
        }
      }
    }
  }
  int dark = 0;
  for (int y = 0; y < n; ++y) {
    for (int x = 0; x < n; ++x) {
      if (g.dark(x, y)) ++dark;
      if (x + 1 < n && y + 1 < n) {
        const bool c = g.dark(x, y);
        if (g.dark(x + 1, y) == c && g.dark(x, y + 1) == c && g.dark(x + 1, y + 1) == c) {
          score += 3;
        }
      }
    }
  }
  const int total = n * n;
  score += std::abs(dark * 20 - total * 10) / total * 10;
  return score;
}

}  // namespace

bool Code::Dark(int row, int column) const {
  if (row < 0 || column < 0 || row >= size || column >= size) return false;
  return modules[static_cast<std::size_t>(row)][static_cast<std::size_t>(column)];
}

int BestMaskIndex(std::span<const int> scores) {
  int best = 0;
  for (std::size_t i = 1; i < scores.size(); ++i) {
    if (scores[i] < scores[static_cast<std::size_t>(best)]) best = static_cast<int>(i);
  }
  return best;
}

errs::Result<std::vector<std::uint8_t>> Codewords(std::string_view text) {
  KV_ASSIGN_OR_RETURN(Plan plan, AllCodewords(text));
  return std::move(plan.codewords);
}

errs::Result<Code> Encode(std::string_view text) {
  KV_ASSIGN_OR_RETURN(const Plan plan, AllCodewords(text));
  Grid base = FunctionPatterns(plan.version);
  PlaceData(base, plan.codewords);
  std::vector<Grid> candidates;
  std::array<int, 8> scores{};
  for (int mask = 0; mask < 8; ++mask) {
    candidates.push_back(MaskedCandidate(base, mask));
    scores[static_cast<std::size_t>(mask)] = PenaltyScore(candidates.back());
  }
  const Grid& g = candidates[static_cast<std::size_t>(BestMaskIndex(scores))];
  Code code;
  code.version = plan.version;
  code.size = g.size();
  code.modules.assign(static_cast<std::size_t>(g.size()),
                      std::vector<bool>(static_cast<std::size_t>(g.size()), false));
  for (int y = 0; y < g.size(); ++y) {
    for (int x = 0; x < g.size(); ++x) {
      code.modules[static_cast<std::size_t>(y)][static_cast<std::size_t>(x)] = g.dark(x, y);
    }
  }
  return code;
}

std::string OrderPayload(std::string_view order_number) {
  return "KALVENTO:ORDER:" + textfold::Upper(order_number);
}

std::string BatchProductionPayload(std::string_view batch_number) {
  return "KALVENTO:DEFEKTUR:" + std::string(batch_number);
}

errs::Result<std::string> PDF(std::string_view text, int module_size, std::string_view caption) {
  KV_ASSIGN_OR_RETURN(const Code code, Encode(text));
  const int m = module_size > 0 ? module_size : 6;
  const int width = (code.size + 8) * m;
  const int height = width + (caption.empty() ? 0 : 18);
  std::string ops;
  for (int i = 0; i < code.size; ++i) {
    for (int k = 0; k < code.size; ++k) {
      if (!code.Dark(i, k)) continue;
      if (!ops.empty()) ops += '\n';
      ops += format::Sprintf("%d %d %d %d re f", m * (k + 4), height - m * (i + 5), m, m);
    }
  }
  if (!caption.empty()) {
    ops += '\n';
    ops += format::Sprintf("BT /F1 %d Tf 1 0 0 1 %d %d Tm (%s) Tj ET", 10, 4 * m, 6,
                           pdfwriter::Escape(caption));
  }
  pdfwriter::SinglePage page;
  page.media_box = pdfwriter::MediaBoxOf(width, height);
  page.resources = std::string(pdfwriter::kFontResources);
  page.content = pdfwriter::EncodeLatin1(ops);
  return pdfwriter::AssembleSinglePage(page);
}

}  // namespace kalvento::documents::qr
