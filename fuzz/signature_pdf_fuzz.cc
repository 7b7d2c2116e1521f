// A drawn signature's picture into a PDF page: any bytes go to
// page::Builder::PNG, which draws exactly the pictures the PNG decoder
// reads. A drawn picture is an inline image of hex digits whose inflated
// data holds three bytes per pixel of the decoded size, scaled into its box;
// the assembled file keeps its structure (header, every cross-reference
// entry at its object, the stream length, startxref at the table, end
// marker). Canonical drawn signatures take the same road.

#include <zlib.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "fuzz/fuzz_support.h"
#include "internal/documents/page/page.h"
#include "internal/documents/pdfwriter/pdfwriter.h"
#include "internal/documents/pngdecode/pngdecode.h"
#include "internal/domain/signatures/drawing.h"
#include "internal/platform/encoding/base64.h"

namespace kalvento::fuzz {
namespace {

namespace page = documents::page;
namespace pdfwriter = documents::pdfwriter;
namespace pngdecode = documents::pngdecode;

std::string Inflate(std::string_view data, std::size_t expected) {
  std::string out(expected + 1, '\0');
  uLongf size = static_cast<uLongf>(out.size());
  const int rc =
      uncompress(reinterpret_cast<Bytef*>(out.data()), &size,
                 reinterpret_cast<const Bytef*>(data.data()), static_cast<uLong>(data.size()));
  if (rc != Z_OK) return "<inflate failed>";
  out.resize(size);
  return out;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The inline image operator of one drawn picture.
void CheckImageOperator(const std::string& op, const pngdecode::Image& image, double max_width,
                        double max_height) {
  double w = 0, h = 0, x = 0, y = 0;
  int pw = 0, ph = 0, used = 0;
  const int got = std::sscanf(op.c_str(), "ET q %lf 0 0 %lf %lf %lf cm BI /W %d /H %d%n", &w, &h,
                              &x, &y, &pw, &ph, &used);
  KV_FUZZ_CHECK(got == 6, op.substr(0, 120));
  KV_FUZZ_CHECK(pw == image.width && ph == image.height, op.substr(0, 120));
  // Kept in proportion inside the box (the numbers are rounded for the page).
  KV_FUZZ_CHECK(w <= max_width + 0.01 && h <= max_height + 0.01, op.substr(0, 120));
  const std::string_view rest = std::string_view(op).substr(static_cast<std::size_t>(used));
  constexpr std::string_view kMiddle = " /CS /RGB /BPC 8 /F [/ASCIIHexDecode /FlateDecode] ID\n";
  constexpr std::string_view kEnd = ">\nEI Q BT";
  KV_FUZZ_CHECK(rest.starts_with(kMiddle) && rest.ends_with(kEnd), op.substr(0, 120));
  const std::string_view hex =
      rest.substr(kMiddle.size(), rest.size() - kMiddle.size() - kEnd.size());
  KV_FUZZ_CHECK(hex.size() % 2 == 0, "odd hex");
  std::string bytes;
  bytes.reserve(hex.size() / 2);
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const int hi = HexValue(hex[i]), lo = HexValue(hex[i + 1]);
    KV_FUZZ_CHECK(hi >= 0 && lo >= 0, hex.substr(i, 2));
    bytes.push_back(static_cast<char>(hi << 4 | lo));
  }
  const std::size_t pixels = static_cast<std::size_t>(image.width) * image.height;
  KV_FUZZ_CHECK(Inflate(bytes, 3 * pixels).size() == 3 * pixels, "inflated size");
}

// The file's skeleton: header, objects where the table says, stream length,
// startxref and the end marker.
void CheckFile(const std::string& pdf, std::size_t stream_size) {
  KV_FUZZ_CHECK(pdf.starts_with("%PDF-1.4\n") && pdf.ends_with("\n%%EOF"), pdf.substr(0, 40));
  const std::size_t start = pdf.rfind("startxref\n");
  KV_FUZZ_CHECK(start != std::string::npos, "startxref");
  const std::size_t xref = std::stoul(pdf.substr(start + 10));
  KV_FUZZ_CHECK(pdf.compare(xref, 5, "xref\n") == 0, "xref offset");
  int first = 0, count = 0, used = 0;
  KV_FUZZ_CHECK(std::sscanf(pdf.c_str() + xref, "xref\n%d %d\n%n", &first, &count, &used) == 2,
                "xref head");
  KV_FUZZ_CHECK(first == 0 && count >= 2, "xref range");
  std::size_t entry = xref + static_cast<std::size_t>(used);
  for (int id = 0; id < count; ++id, entry += 20) {
    KV_FUZZ_CHECK(entry + 20 <= pdf.size(), "xref entry");
    if (id == 0) continue;
    const std::size_t at = std::stoul(pdf.substr(entry, 10));
    const std::string head = std::to_string(id) + " 0 obj";
    KV_FUZZ_CHECK(pdf.compare(at, head.size(), head) == 0, head);
  }
  const std::string length = "/Length " + std::to_string(stream_size) + ">>\nstream\n";
  KV_FUZZ_CHECK(pdf.find(length) != std::string::npos, length);
}

void Draw(std::string_view png, double max_width, double max_height) {
  auto image = pngdecode::Decode(png);
  page::Builder b = page::Builder::New(false);
  b.Txt("Unterschrift", "F2", 40, 100, 9);
  const bool drawn = b.PNG(png, 225, 90, max_width, max_height);
  KV_FUZZ_CHECK(drawn == image.has_value(), image ? "decoded, not drawn" : "drawn, not decoded");
  if (drawn) CheckImageOperator(b.Ops().back(), *image, max_width, max_height);
  const pdfwriter::Page p = b.Page();
  CheckFile(pdfwriter::AssemblePage(p), p.stream.size());
}

}  // namespace
}  // namespace kalvento::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kalvento;
  fuzz::Input in(data, size);
  const std::uint8_t box = in.Byte();
  const std::string_view png = in.Rest();
  // The boxes of the documents that draw signatures, and a tiny one.
  static constexpr double kBoxes[][2] = {{200, 23}, {155, 18}, {200, 25}, {130, 25}, {0.5, 0.5}};
  const auto& b = kBoxes[box % 5];
  fuzz::Draw(png, b[0], b[1]);

  // As a drawn signature: only its canonical picture is drawn.
  if (png.size() <= domain::signatures::kMaxPNGBytes) {
    auto drawing = domain::signatures::ParseDrawing(encoding::kStdBase64.Encode(png));
    if (drawing) {
      auto canonical = domain::signatures::PNG(*drawing);
      KV_FUZZ_CHECK(canonical.has_value(), "canonical drawing has no PNG");
      fuzz::Draw(*canonical, b[0], b[1]);
    }
  }
  return 0;
}
