#include "internal/documents/pdf/stamp.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "internal/documents/pdf/fit.h"
#include "internal/documents/pdf/update.h"
#include "internal/documents/pdfwriter/metrics.h"
#include "internal/platform/textfold/textfold.h"
#include "internal/platform/utf8/utf8.h"

namespace kalvento::documents::pdf {
namespace {

// The characters beyond U+0020 to U+007E measured with their glyph's width
// (every other counts kDefaultWidth), with the byte WinAnsi gives them.
struct Measured {
  char32_t code_point;
  unsigned char winansi;
};
constexpr Measured kMeasured[] = {
    {U'Ä', 0xC4}, {U'Ö', 0xD6}, {U'Ü', 0xDC}, {U'ä', 0xE4}, {U'ö', 0xF6},
    {U'ü', 0xFC}, {U'ß', 0xDF}, {U'§', 0xA7}, {U'€', 0x80}, {U'–', 0x96},
};

constexpr int kDefaultWidth = 556;
constexpr double kFontShare = 0.085;   // of the page diagonal
constexpr double kMaxFontSize = 96;    // points
constexpr double kMaxTextShare = 0.9;  // of the page diagonal
constexpr double kCos30 = 0.8660254;
constexpr double kSin30 = 0.5;

// A copy of the dictionary under key (resolved), or an empty one.
errs::Result<PDFDict> SubDictionary(PDFDocument& doc, const PDFDict& resources,
                                    std::string_view key) {
  KV_ASSIGN_OR_RETURN(PDFValue value, doc.Resolve(resources.Get(key)));
  if (const PDFDict* dict = value.As<PDFDict>()) return dict->Clone();
  return PDFDict();
}

errs::Result<PDFDict> StampedResources(PDFDocument& doc, std::int64_t page, std::int64_t font,
                                       std::int64_t state) {
  KV_ASSIGN_OR_RETURN(PDFValue inherited, doc.Inherited(page, "Resources"));
  PDFDict resources;
  if (const PDFDict* dict = inherited.As<PDFDict>()) resources = dict->Clone();
  KV_ASSIGN_OR_RETURN(PDFDict fonts, SubDictionary(doc, resources, "Font"));
  fonts.Set(kWatermarkFont, MakeRef(font));
  resources.Set("Font", MakeDict(std::move(fonts)));
  KV_ASSIGN_OR_RETURN(PDFDict states, SubDictionary(doc, resources, "ExtGState"));
  states.Set(kWatermarkAlpha, MakeRef(state));
  resources.Set("ExtGState", MakeDict(std::move(states)));
  return resources;
}

std::vector<char32_t> CodePoints(std::string_view text) {
  std::vector<char32_t> out;
  while (!text.empty()) {
    const utf8::Rune r = utf8::DecodeRune(text);
    out.push_back(r.valid ? r.value : utf8::kRuneError);
    text.remove_prefix(r.size);
  }
  return out;
}

}  // namespace

int StampGlyphWidth(char32_t c) {
  constexpr auto kBold = pdfwriter::Font::kHelveticaBold;
  if (c >= 0x20 && c <= 0x7E) return pdfwriter::GlyphWidth(kBold, static_cast<unsigned char>(c));
  for (const Measured& m : kMeasured) {
    if (m.code_point == c) return pdfwriter::GlyphWidth(kBold, m.winansi);
  }
  return kDefaultWidth;
}

PDFDict StampFontObject() {
  PDFDict font;
  font.Set("Type", MakeName("Font"));
  font.Set("Subtype", MakeName("Type1"));
  font.Set("BaseFont", MakeName("Helvetica-Bold"));
  font.Set("Encoding", MakeName("WinAnsiEncoding"));
  return font;
}

PDFDict StampStateObject() {
  PDFDict state;
  state.Set("Type", MakeName("ExtGState"));
  state.Set("ca", MakeNumber(0.35));
  state.Set("CA", MakeNumber(0.35));
  return state;
}

std::string EscapePDFText(std::string_view text) {
  std::string out;
  for (char32_t c : CodePoints(text)) {
    if (c == U'(' || c == U')' || c == U'\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(c));
    } else if (c >= 0x20 && c <= 0xFF) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('?');
    }
  }
  return out;
}

std::string StampOperators(std::string_view text, const PDFRect& box) {
  const double diagonal = std::hypot(box.x1 - box.x0, box.y1 - box.y0);
  double size = std::min(kFontShare * diagonal, kMaxFontSize);
  double units = 0;
  for (char32_t c : CodePoints(text)) units += StampGlyphWidth(c);
  if (units * size / 1000 > kMaxTextShare * diagonal) {
    size *= (kMaxTextShare * diagonal) / (units * size / 1000);
  }
  const double cx = box.x0 + (box.x1 - box.x0) * 0.5;
  const double cy = box.y0 + 0.5 * (box.y1 - box.y0);
  std::string out = "q\n/";
  out.append(kWatermarkAlpha).append(" gs\n0.85 0.1 0.15 rg\n");
  for (double v : {kCos30, kSin30, -kSin30, kCos30, cx, cy})
    out.append(FormatPDFNumber(v)).push_back(' ');
  out.append("cm\nBT /").append(kWatermarkFont).push_back(' ');
  out.append(FormatPDFNumber(size)).append(" Tf ");
  out.append(FormatPDFNumber(-(units * size / 1000) * 0.5)).push_back(' ');
  out.append(FormatPDFNumber(-size * 0.5)).append(" Td (");
  out.append(EscapePDFText(text)).append(") Tj ET\nQ");
  return out;
}

errs::Result<std::string> OverlayPDF(std::string_view input, bool stamp_resources,
                                     const OperatorBuilder& build) {
  KV_ASSIGN_OR_RETURN(std::unique_ptr<PDFDocument> doc, ReadPDF(input));
  KV_ASSIGN_OR_RETURN(std::vector<std::int64_t> pages, doc->Pages());
  std::int64_t n = doc->NextObjectNumber();
  if (n > kMaxFirstNewObject) {
    return errs::Fail(
        errs::Errorf("%w: object numbers leave no room for new objects", kErrNotRewritable));
  }
  std::vector<PDFIndirect> objects;
  const std::int64_t font = n;
  const std::int64_t state = n + 1;
  if (stamp_resources) {
    objects.push_back({font, MakeDict(StampFontObject())});
    objects.push_back({state, MakeDict(StampStateObject())});
    n += 2;
  }
  // Stream bytes are views: the texts stay here until the update is written.
  std::vector<std::string> texts;
  texts.reserve(pages.size() * 3);
  for (std::int64_t page : pages) {
    KV_ASSIGN_OR_RETURN(PDFRect box, doc->MediaBox(page));
    KV_ASSIGN_OR_RETURN(std::vector<PDFValue> contents, doc->ContentRefs(page));
    std::vector<PDFValue> new_contents{MakeRef(n)};
    new_contents.insert(new_contents.end(), contents.begin(), contents.end());
    new_contents.push_back(MakeRef(n + 1));
    new_contents.push_back(MakeRef(n + 2));
    KV_ASSIGN_OR_RETURN(PDFValue old_page, doc->DictAt(page));
    PDFDict dict = old_page.As<PDFDict>()->Clone();
    if (stamp_resources) {
      KV_ASSIGN_OR_RETURN(PDFDict resources, StampedResources(*doc, page, font, state));
      dict.Set("Resources", MakeDict(std::move(resources)));
    }
    dict.Set("Contents", MakeArray(std::move(new_contents)));
    for (std::string text : {std::string("q"), std::string("Q"),
                             build(box.x0, box.y0, box.x1 - box.x0, box.y1 - box.y0)}) {
      texts.push_back(std::move(text));
      PDFDict stream;
      stream.Set("Length", MakeNumber(static_cast<double>(texts.back().size())));
      objects.push_back({n++, MakeStream(std::move(stream), texts.back())});
    }
    objects.push_back({page, MakeDict(std::move(dict))});
  }
  return AppendPDFUpdate(input, std::move(objects));
}

errs::Result<std::string> StampPDF(std::string_view input, std::string_view text) {
  const std::string upper = textfold::Upper(textfold::TrimSpace(text));
  if (upper.empty()) return std::string(input);
  return OverlayPDF(input, true, [&](double x, double y, double width, double height) {
    return StampOperators(upper, PDFRect{x, y, x + width, y + height});
  });
}

}  // namespace kalvento::documents::pdf
