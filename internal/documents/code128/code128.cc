#include "internal/documents/code128/code128.h"

#include <array>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "internal/documents/pdfwriter/number.h"
#include "internal/documents/pdfwriter/pdfwriter.h"
#include "internal/documents/pdfwriter/text.h"
#include "internal/platform/format/format.h"
#include "internal/platform/utf8/utf8.h"

namespace kalvento::documents::code128 {
namespace {

// Bar and space widths of the symbol values 0..106 (106 the stop pattern,
// seven elements ending with the termination bar); each value is 11
// modules wide.
constexpr std::array<std::string_view, 107> kPatterns = {
    "212222", "222122", "222221", "121223", "121322", "131222", "122213", "122312",  "132212",
    "221213", "221312", "231212", "112232", "122132", "122231", "113222", "123122",  "123221",
    "223211", "221132", "221231", "213212", "223112", "312131", "311222", "321122",  "321221",
    "312212", "322112", "322211", "212123", "212321", "232121", "111323", "131123",  "131321",
    "112313", "132113", "132311", "211313", "231113", "231311", "112133", "112331",  "132131",
    "113123", "113321", "133121", "313121", "211331", "231131", "213113", "213311",  "213131",
    "311123", "311321", "331121", "312113", "312311", "332111", "314111", "221411",  "431111",
    "111224", "111422", "121124", "121421", "141122", "141221", "112214", "112412",  "122114",
    "122411", "142112", "142211", "241211", "221114", "413111", "241112", "134111",  "111242",
    "121142", "121241", "114212", "124112", "124211", "411212", "421112", "421211",  "212141",
    "214121", "412121", "111143", "111341", "131141", "114113", "114311", "411113",  "411311",
    "113141", "114131", "311141", "411131", "211412", "211214", "211232", "2331112",
};
constexpr int kStartB = 104;
constexpr int kStop = 106;

void AppendWidths(std::vector<int>& out, int value) {
  for (char c : kPatterns[static_cast<std::size_t>(value)]) out.push_back(c - '0');
}

errs::Result<std::vector<int>> Codewords(std::string_view text) {
  std::vector<int> values = {kStartB};
  std::size_t i = 0;
  while (i < text.size()) {
    const utf8::Rune r = utf8::DecodeRune(text.substr(i));
    i += r.size;
    if (r.value < 32 || r.value > 126) {
      return errs::Fail(errs::Error(std::make_shared<UnsupportedCharacterError>(r.value)));
    }
    values.push_back(static_cast<int>(r.value) - 32);
  }
  long long sum = kStartB;
  for (std::size_t k = 1; k < values.size(); ++k) sum += static_cast<long long>(k) * values[k];
  values.push_back(static_cast<int>(sum % 103));
  return values;
}

double OrDefault(double v, double fallback) { return v == 0 || std::isnan(v) ? fallback : v; }

std::string Fixed2(double x) { return pdfwriter::FixedPlain(2, x); }

}  // namespace

std::string UnsupportedCharacterError::Message() const {
  std::string c;
  utf8::AppendRune(c, char_);
  return "Zeichen \"" + c + "\" ist in Code-128-Subset B nicht darstellbar.";
}

errs::Result<std::vector<int>> Elements(std::string_view text) {
  KV_ASSIGN_OR_RETURN(const std::vector<int> values, Codewords(text));
  std::vector<int> out;
  out.reserve(6 * values.size() + 7);
  for (int v : values) AppendWidths(out, v);
  AppendWidths(out, kStop);
  return out;
}

errs::Result<int> WidthModules(std::string_view text) {
  KV_ASSIGN_OR_RETURN(const std::vector<int> elements, Elements(text));
  int sum = 0;
  for (int e : elements) sum += e;
  return sum;
}

errs::Result<Bars> Rects(std::string_view text, double x, double y, double module_width,
                         double bar_height) {
  KV_ASSIGN_OR_RETURN(const std::vector<int> elements, Elements(text));
  Bars out;
  out.ops.reserve(elements.size() / 2 + 2);
  out.ops.push_back("0 0 0 rg");
  double pos = x + 10 * module_width;
  int modules = 0;
  const std::string y_text = Fixed2(y);
  const std::string h_text = Fixed2(bar_height);
  for (std::size_t i = 0; i < elements.size(); ++i) {
    const double w = elements[i] * module_width;
    if (i % 2 == 0) {
      std::string op = Fixed2(pos);
      op += ' ';
      op += y_text;
      op += ' ';
      op += Fixed2(w);
      op += ' ';
      op += h_text;
      op += " re f";
      out.ops.push_back(std::move(op));
    }
    pos += w;
    modules += elements[i];
  }
  out.width = (modules + 20) * module_width;
  return out;
}

errs::Result<std::string> PDF(std::string_view text, bool hide_caption, double module_width,
                              double bar_height) {
  module_width = OrDefault(module_width, 1.1);
  bar_height = OrDefault(bar_height, 60);
  KV_ASSIGN_OR_RETURN(const int modules, WidthModules(text));
  const double caption = hide_caption ? 0 : 16;
  KV_ASSIGN_OR_RETURN(Bars bars, Rects(text, 8, 8 + caption, module_width, bar_height));
  if (!hide_caption) {
    bars.ops.push_back(format::Sprintf("BT /F1 %d Tf 1 0 0 1 %d %d Tm (%s) Tj ET", 11, 8, 10,
                                       pdfwriter::EscapeMinimal(text)));
  }
  std::string content;
  for (std::size_t i = 0; i < bars.ops.size(); ++i) {
    if (i > 0) content += '\n';
    content += bars.ops[i];
  }
  const std::string width = Fixed2((modules + 20) * module_width + 16);
  const std::string height = Fixed2(caption + 16 + bar_height);
  // Plain Helvetica without an encoding: the caption holds only characters
  // 32..126.
  pdfwriter::SinglePage page;
  page.media_box = "0 0 " + width + " " + height;
  page.resources = "/Font<</F1<</Type/Font/Subtype/Type1/BaseFont/Helvetica>>>>";
  page.content = std::move(content);
  return pdfwriter::AssembleSinglePage(page);
}

}  // namespace kalvento::documents::code128
