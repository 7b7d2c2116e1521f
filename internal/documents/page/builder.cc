#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "internal/documents/page/page.h"
#include "internal/documents/pdfwriter/number.h"
#include "internal/documents/pdfwriter/text.h"
#include "internal/documents/pngdecode/pngdecode.h"
#include "internal/platform/format/format.h"

namespace kalvento::documents::page {
namespace {

std::string Num(double v) { return pdfwriter::Coord(v); }

constexpr std::string_view kStreamPrelude = "0 0 0 RG 0.7 w\nBT\n";

std::string JoinNonEmpty(std::initializer_list<std::string_view> parts, std::string_view sep) {
  std::string out;
  for (std::string_view p : parts) {
    if (p.empty()) continue;
    if (!out.empty()) out += sep;
    out += p;
  }
  return out;
}

std::string Address(const Pharmacy& p) {
  const std::string place = JoinNonEmpty({p.zip, p.city}, " ");
  return JoinNonEmpty({p.street, place}, ", ");
}

// The colour planes laid onto white paper: c * a + 255 * (255 - a), rounded.
std::string OntoWhite(const pngdecode::Image& image) {
  if (image.alpha.empty()) return image.rgb;
  std::string out = image.rgb;
  for (std::size_t i = 0; i < image.alpha.size(); ++i) {
    const unsigned a = static_cast<unsigned char>(image.alpha[i]);
    for (std::size_t k = 0; k < 3; ++k) {
      const unsigned c = static_cast<unsigned char>(out[3 * i + k]);
      out[3 * i + k] = static_cast<char>((c * a + 255 * (255 - a) + 127) / 255);
    }
  }
  return out;
}

std::string Hex(std::string_view data) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(data.size() * 2);
  for (unsigned char c : data) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

}  // namespace

Builder Builder::New(bool sample) {
  Builder b;
  if (sample) b.ops_.push_back(A4SampleWatermarkOperation());
  return b;
}

void Builder::Txt(std::string_view text, std::string_view font, double x, double y, double size) {
  ops_.push_back(format::Sprintf("/%s %s Tf 1 0 0 1 %s %s Tm (%s) Tj", font, Num(size), Num(x),
                                 Num(y), pdfwriter::Escape(text)));
}

void Builder::GrayTxt(std::string_view text, std::string_view font, double x, double y,
                      double size) {
  ops_.push_back(
      format::Sprintf("ET 0.5 0.5 0.5 rg BT /%s %s Tf 1 0 0 1 %s %s Tm (%s) Tj ET 0 0 0 rg BT",
                      font, Num(size), Num(x), Num(y), pdfwriter::Escape(text)));
}

void Builder::Ctr(std::string_view text, std::string_view font, double y, double size) {
  Txt(text, font, CenterX(width_, text, size), y, size);
}

void Builder::Line(double x1, double y1, double x2, double y2, double line_width) {
  ops_.push_back(format::Sprintf("ET %s w %s %s m %s %s l S BT", Num(line_width), Num(x1), Num(y1),
                                 Num(x2), Num(y2)));
}

void Builder::Rect(double x, double y, double width, double height, double line_width) {
  ops_.push_back(format::Sprintf("ET %s w %s %s %s %s re S BT", Num(line_width), Num(x), Num(y),
                                 Num(width), Num(height)));
}

void Builder::Box(double x, double y) {
  ops_.push_back(
      format::Sprintf("ET %s w %s %s %s %s re S BT", Num(0.7), Num(x), Num(y - 1), Num(7), Num(7)));
}

void Builder::Check(double x, double y) {
  ops_.push_back(format::Sprintf("ET %s w %s %s m %s %s l %s %s l S BT", Num(1.1), Num(x), Num(y),
                                 Num(x + 2.5), Num(y - 2.5), Num(x + 7), Num(y + 4)));
}

double Builder::Para(std::string_view text, std::string_view font, double x, double y, double size,
                     double width) {
  for (const std::string& line : Wrap(text, width, size)) {
    Txt(line, font, x, y, size);
    y -= Leading(size);
  }
  return y;
}

double Builder::FieldTable(std::string_view fields, std::string_view font, std::string_view value,
                           bool strip_full_stops, double y, double names_x, double values_x,
                           double size, double line_pitch) {
  const std::string_view f = font.empty() ? "F2" : font;
  const std::string_view v = value.empty() ? "entspricht" : value;
  const std::vector<std::string> lines =
      strip_full_stops ? FieldLinesWithoutTrailingPeriod(fields) : FieldLines(fields);
  for (const std::string& line : lines) {
    Txt(line, f, names_x, y, size);
    Txt(v, f, values_x, y, size);
    y -= line_pitch;
  }
  return y;
}

void Builder::Head(const Pharmacy& pharmacy, std::string_view overline, std::string_view title,
                   std::string_view subtitle) {
  Ctr(overline, "F2", 806, 8);
  Ctr(title, "F1", 788, 15);
  Ctr(subtitle, "F2", 772, 9);
  Line(170, 782, 425, 782, 1);
  Ctr(pharmacy.name.empty() ? "Apotheke" : pharmacy.name, "F1", 753, 9);
  const std::string address = Address(pharmacy);
  if (!address.empty()) Ctr(address, "F2", 743, 8);
}

bool Builder::PNG(std::string_view png, double x, double y, double max_width, double max_height) {
  if (!(max_width > 0) || !(max_height > 0) || std::isinf(max_width) || std::isinf(max_height)) {
    return false;
  }
  auto image = pngdecode::Decode(png);
  if (!image) return false;
  auto compressed = Deflate(OntoWhite(*image));
  if (!compressed) return false;
  const double scale = std::min(max_width / image->width, max_height / image->height);
  ops_.push_back(format::Sprintf(
      "ET q %s 0 0 %s %s %s cm BI /W %d /H %d /CS /RGB /BPC 8 /F [/ASCIIHexDecode /FlateDecode] "
      "ID\n%s>\nEI Q BT",
      Num(image->width * scale), Num(image->height * scale), Num(x), Num(y), image->width,
      image->height, Hex(*compressed)));
  return true;
}

void Builder::Op(std::string op) { ops_.push_back(std::move(op)); }

std::string Builder::Build() const {
  std::string text(kStreamPrelude);
  for (std::size_t i = 0; i < ops_.size(); ++i) {
    if (i > 0) text += '\n';
    text += ops_[i];
  }
  text += "\nET";
  return pdfwriter::EncodeLatin1(text);
}

pdfwriter::Page Builder::Page() const { return {width_, height_, Build()}; }

std::string SampleWatermarkOperation(double size, double x, double y) {
  return format::Sprintf("ET 0.92 0.92 0.92 rg BT /%s %s Tf %s %s %s Tm (MUSTER) Tj ET 0 0 0 rg BT",
                         "F2", Num(size), "0.94 -0.34 0.34 0.94", Num(x), Num(y));
}

std::string DemoWatermarkOperationAt(double size, double x, double y) {
  return format::Sprintf("ET 0.94 0.94 0.94 rg BT /%s %s Tf %s %s %s Tm (DEMO) Tj ET 0 0 0 rg BT",
                         "F1", Num(size), "0.94 -0.34 0.34 0.94", Num(x), Num(y));
}

std::string A4SampleWatermarkOperation() { return SampleWatermarkOperation(90, 130, 330); }
std::string LabelSampleWatermarkOperation() { return SampleWatermarkOperation(44, 90, 40); }
std::string DemoWatermarkOperation() { return DemoWatermarkOperationAt(82, 118, 270); }

double EstimateWidth(std::string_view text, double size) {
  return static_cast<double>(pdfwriter::TextLength(text)) * size * 0.5;
}

double CenterX(double page_width, std::string_view text, double size) {
  return (page_width - EstimateWidth(text, size)) * 0.5;
}

double Leading(double size) { return size + 2.5; }
double ProtocolLeading(double size) { return size + 3; }

std::string Heading(std::string_view custom, std::string_view fallback) {
  return std::string(custom.empty() ? fallback : custom);
}

}  // namespace kalvento::documents::page
