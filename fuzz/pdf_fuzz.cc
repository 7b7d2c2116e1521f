// The documents' PDF toolkit over any bytes: the reader, the page questions,
// the fit and the stamp either refuse a document or produce one that starts
// with the input and opens again with the same pages; a value the lexer
// reads is written back in a form that reads the same.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "internal/documents/pdf/fit.h"
#include "internal/documents/pdf/reader.h"
#include "internal/documents/pdf/stamp.h"
#include "internal/documents/pdf/syntax.h"

namespace kalvento::fuzz {
namespace {

namespace pdf = documents::pdf;

std::string Written(const pdf::PDFValue& value) {
  std::string out;
  pdf::WriteValueTo(out, value);
  return out;
}

void Lex(std::string_view input) {
  auto parsed = pdf::ParsePDFValue(input);
  if (!parsed) {
    KV_FUZZ_CHECK(errs::Is(parsed.error(), pdf::kErrNotRewritable), parsed.error().Message());
    return;
  }
  const std::string once = Written(parsed->value);
  auto again = pdf::ParsePDFValue(once);
  KV_FUZZ_CHECK(again.has_value(), once);
  KV_FUZZ_CHECK(Written(again->value) == once, once);
}

// The pages of a rewritten document: it must open and list as many pages.
void Reopens(std::string_view input, const std::string& output, std::size_t pages) {
  KV_FUZZ_CHECK(
      output.size() >= input.size() && std::string_view(output).substr(0, input.size()) == input,
      "the input is not a prefix of the output");
  auto doc = pdf::ReadPDF(output);
  KV_FUZZ_CHECK(doc.has_value(), doc.error().Message());
  auto listed = (*doc)->Pages();
  KV_FUZZ_CHECK(listed.has_value() && listed->size() == pages, "the pages changed");
}

void Document(std::string_view input, double width, double height, double floor) {
  auto doc = pdf::ReadPDF(input);
  if (!doc) {
    KV_FUZZ_CHECK(errs::Is(doc.error(), pdf::kErrNotRewritable), doc.error().Message());
    return;
  }
  auto pages = (*doc)->Pages();
  if (!pages) return;
  bool usable = true;
  for (std::int64_t page : *pages) {
    auto box = (*doc)->MediaBox(page);
    auto rotation = (*doc)->Rotation(page);
    if (box) {
      KV_FUZZ_CHECK(box->x0 <= box->x1 && box->y0 <= box->y1, "a box is not normalised");
    }
    if (rotation) {
      KV_FUZZ_CHECK(*rotation == 0 || *rotation == 90 || *rotation == 180 || *rotation == 270,
                    "rotation");
    }
    usable = usable && box && rotation;
  }
  auto fitted = pdf::FitPDFToMedia(input, width, height, floor);
  if (fitted) {
    Reopens(input, *fitted, pages->size());
  } else {
    KV_FUZZ_CHECK(errs::Is(fitted.error(), pdf::kErrNotRewritable) ||
                      errs::Is(fitted.error(), pdf::kErrIllegible),
                  fitted.error().Message());
  }
  auto stamped = pdf::StampPDF(input, "Muster (Ä€)");
  if (stamped) {
    Reopens(input, *stamped, pages->size());
  } else {
    KV_FUZZ_CHECK(errs::Is(stamped.error(), pdf::kErrNotRewritable), stamped.error().Message());
  }
  KV_FUZZ_CHECK(!usable || fitted || !errs::Is(fitted.error(), pdf::kErrIllegible) || floor > 0,
                "refused as illegible without a floor");
}

}  // namespace
}  // namespace kalvento::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kalvento;
  fuzz::Input in(data, size);
  const std::uint8_t mode = in.Byte();
  if (mode % 8 == 0) {
    fuzz::Lex(in.Rest());
    return 0;
  }
  const double width = 50 + in.Byte() * 4;
  const double height = 50 + in.Byte() * 4;
  const double floor = (mode & 0x10) != 0 ? 0.5 : 0;
  fuzz::Document(in.Rest(), width, height, floor);
  return 0;
}
