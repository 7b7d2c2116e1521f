/*
 * Tests the fitter by building small PDFs in memory, fitting them and reading the result back with
 * the toolkit's own reader. The checks cover the matrix text, the rewritten page dictionaries,
 * untouched pages and the kinds of failure. One test also passes the output to qpdf and pdfinfo,
 * so it needs both tools installed.
 */
#include "internal/documents/pdf/fit.h"

#include <gtest/gtest.h>

#include <string>

#include "internal/documents/pdf/pdf_test_support.h"

namespace kalvento::documents::pdf {
namespace {

using testing::PdfFile;
using testing::Refusal;

// A point is 1/72 inch and an inch is 25.4 mm, so A6 comes to about 297.64 by 419.53 points.
constexpr double kPointsPerMillimetre = 72 / 25.4;
const double kA6Width = 105 * kPointsPerMillimetre;
const double kA6Height = 148 * kPointsPerMillimetre;

// The fitted document reopened, with the bytes it views.
struct Fitted {
  std::string bytes;
  std::unique_ptr<PDFDocument> doc;
};

// A minimum scale of 0 switches the legibility floor off. If fitting or reading fails, doc stays
// null, which is why callers assert on it before use.
Fitted FitAndOpen(const std::string& input, double width, double height) {
  Fitted f;
  auto out = FitPDFToMedia(input, width, height, 0);
  EXPECT_TRUE(out) << out.error().Message();
  if (!out) return f;
  // The original bytes must be an untouched prefix, because the change is appended as an
  // incremental update.
  EXPECT_TRUE(out->starts_with(input));
  // The bytes reach their final owner before parsing, since the document keeps views into them.
  f.bytes = std::move(*out);
  auto doc = ReadPDF(f.bytes);
  EXPECT_TRUE(doc) << doc.error().Message();
  if (doc) f.doc = std::move(*doc);
  return f;
}

// The decoded text of the page's content streams, joined by line feeds.
std::string Contents(PDFDocument& doc, std::int64_t page) {
  std::string out;
  const std::vector<PDFValue> refs = *doc.ContentRefs(page);
  for (const PDFValue& ref : refs) {
    auto stream = doc.Resolve(ref);
    if (!out.empty()) out.push_back('\n');
    out += *doc.DecodeStream(*stream->As<PDFStream>());
  }
  return out;
}

TEST(Fit, DocumentsThatFitComeBackUnchanged) {
  const std::string input = testing::SimpleDocument(3);
  // The media differs from the 595 by 842 page by 0.004 and 0.005 points, both inside the
  // tolerance of 0.01.
  auto out = FitPDFToMedia(input, 595.004, 841.995, 0);
  ASSERT_TRUE(out);
  EXPECT_EQ(*out, input);
}

TEST(Fit, AsAPrintJobsFitterLeavesWhatItCannotRewrite) {
  const std::string input = testing::SimpleDocument(1);
  auto fitted = FitForPrinting(input, kA6Width, kA6Height, 0);
  ASSERT_TRUE(fitted) << fitted.error().Message();
  ASSERT_TRUE(fitted->has_value());
  EXPECT_EQ(**fitted, *FitPDFToMedia(input, kA6Width, kA6Height, 0));

  // A header with nothing readable behind it is a success without a value, not an error.
  auto unreadable = FitForPrinting("%PDF-1.7\nnot a document", kA6Width, kA6Height, 0);
  ASSERT_TRUE(unreadable) << unreadable.error().Message();
  EXPECT_FALSE(unreadable->has_value());

  // The A4 page needs a factor of about 0.498, just under this floor of 0.5.
  auto illegible = FitForPrinting(input, kA6Width, kA6Height, 0.5);
  ASSERT_FALSE(illegible);
  EXPECT_TRUE(errs::Is(illegible.error(), kErrIllegible)) << illegible.error().Message();
}

// The height decides the scale: 419.53 / 842 is 0.498251, while 297.64 / 595 would allow 0.500232.
TEST(Fit, ScalesTheA6ExampleToTheMedia) {
  const std::string input = testing::SimpleDocument(1);
  Fitted f = FitAndOpen(input, kA6Width, kA6Height);
  ASSERT_NE(f.doc, nullptr);
  const std::int64_t page = (*f.doc->Pages())[0];
  // Three streams joined: the new opening one, the page's own and the new closing one.
  EXPECT_EQ(Contents(*f.doc, page),
            "q 0.498251 0 0 0.498251 0 0 cm\nBT /F1 12 Tf 20 20 Td (Seite 1) Tj ET\nQ");
  const PDFDict& dict = *f.doc->DictAt(page)->As<PDFDict>();
  EXPECT_EQ(testing::Written(dict.Get("MediaBox")), "[0 0 297.637795 419.527559]");
  EXPECT_EQ(testing::Written(dict.Get("Rotate")), "0");
  EXPECT_EQ(testing::Written(dict.Get("Parent")), "2 0 R");
  // The resources the page inherited now stand in the page.
  EXPECT_EQ(testing::Written(dict.Get("Resources")), "<</Font<</F1 3 0 R>>>>");
}

// Each case isolates one part of the matrix. For the enlarged page the ratios are 200 / 100 and
// 400 / 100, so the factor is 2 and the upper half of the media stays blank. The -90 case must
// take the 270 branch, and its box off the origin shows in the offsets 615 and -10.
TEST(Fit, MatricesTurnAndPlaceThePage) {
  const struct {
    std::string name;
    std::string box;
    std::string extra;
    double width, height;
    std::string want;
  } cases[] = {
      {"turned upright", "0 0 842 595", "/Rotate 90", 595, 842, "q 0 -1 1 0 0 842 cm"},
      {"upside down", "0 0 595 842", "/Rotate 180", 595, 842, "q -1 0 0 -1 595 842 cm"},
      {"turned the other way", "10 20 852 615", "/Rotate -90", 595, 842, "q 0 1 -1 0 615 -10 cm"},
      {"enlarged, blank strip on top", "0 0 100 100", "", 200, 400, "q 2 0 0 2 0 0 cm"},
      {"moved to the origin, blank strip on the right", "50 60 150 260", "", 400, 200,
       "q 1 0 0 1 -50 -60 cm"},
  };
  for (const auto& c : cases) {
    const std::string input = testing::SimpleDocument(1, {c.box}, c.extra);
    Fitted f = FitAndOpen(input, c.width, c.height);
    ASSERT_NE(f.doc, nullptr) << c.name;
    const std::int64_t page = (*f.doc->Pages())[0];
    const std::string contents = Contents(*f.doc, page);
    // The matrix operator is a stream of its own, so it is the first line of the joined text.
    EXPECT_EQ(contents.substr(0, contents.find('\n')), c.want) << c.name;
    // The matrix already turns the page; a /Rotate left in place would turn it a second time.
    EXPECT_EQ(*f.doc->Rotation(page), 0) << c.name;
  }
}

// The three pages are A4, A6 within rounding, and A4 landscape. The second must keep its single
// stream without the q and Q around it. The third is limited by its width: 297.64 / 842 is
// 0.353489.
TEST(Fit, FitsEveryPageAndLeavesThoseThatFit) {
  const testing::Scratch scratch;
  const std::string input =
      testing::SimpleDocument(3, {"0 0 595 842", "0 0 297.637795 419.527559", "0 0 842 595"});
  Fitted f = FitAndOpen(input, kA6Width, kA6Height);
  ASSERT_NE(f.doc, nullptr);
  const std::vector<std::int64_t> pages = *f.doc->Pages();
  ASSERT_EQ(pages.size(), 3u);
  EXPECT_EQ(Contents(*f.doc, pages[1]), "BT /F1 12 Tf 20 20 Td (Seite 2) Tj ET");
  EXPECT_TRUE(Contents(*f.doc, pages[2]).starts_with("q 0.353489 0 0 0.353489 0 0 cm\n"));
  EXPECT_TRUE(testing::QpdfChecks(scratch, f.bytes));
  const testing::ToolRun info =
      testing::Run("pdfinfo -f 1 -l 3 " + scratch.Write("fit.pdf", f.bytes));
  EXPECT_NE(info.output.find("Pages:           3"), std::string::npos) << info.output;
  for (int p = 1; p <= 3; ++p) {
    EXPECT_NE(info.output.find(format::Sprintf("Page    %d size:  297.638 x 419.528 pts", p)),
              std::string::npos)
        << info.output;
  }
}

// The page has neither contents nor resources, so the new array holds just the two added streams
// and no /Resources entry appears. Objects 1 to 3 are taken, which makes the new numbers 4 and 5.
TEST(Fit, DropsAnnotationsAndPageBoxesButKeepsInheritedOnes) {
  PdfFile f;
  f.Add(1, "<< /Type /Catalog /Pages 2 0 R >>");
  f.Add(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 /CropBox [0 0 50 50] >>");
  f.Add(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] /Annots [] /TrimBox [0 0 9 9] >>");
  const std::string input = f.Finish(f.Xref("/Size 4 /Root 1 0 R"));
  Fitted out = FitAndOpen(input, 50, 50);
  ASSERT_NE(out.doc, nullptr);
  EXPECT_EQ(testing::Written(*out.doc->DictAt(3)),
            "<</Type/Page/Parent 2 0 R/MediaBox[0 0 50 50]/Rotate 0/Contents[4 0 R 5 0 R]>>");
  EXPECT_EQ(Contents(*out.doc, 3), "q 0.5 0 0 0.5 0 0 cm\nQ");
  // The /CropBox stands in the page tree node, which the rewrite does not touch.
  EXPECT_EQ(testing::Written(*out.doc->Inherited(3, "CropBox")), "[0 0 50 50]");
}

TEST(Fit, Refusals) {
  // The second page would be enlarged, so the first alone causes the refusal of the whole
  // document.
  const std::string input = testing::SimpleDocument(2, {"0 0 595 842", "0 0 100 100"});
  auto floor = FitPDFToMedia(input, kA6Width, kA6Height, 0.5);
  ASSERT_FALSE(floor);
  EXPECT_TRUE(errs::Is(floor.error(), kErrIllegible));
  // If this error also wrapped kErrNotRewritable, FitForPrinting would let the job go out unfitted
  // instead of refusing it.
  EXPECT_FALSE(errs::Is(floor.error(), kErrNotRewritable));
  EXPECT_EQ(
      floor.error().Message(),
      "printer: fitting this document to the media would shrink it past legibility: 595 × 842 onto "
      "297.6377952755906 × 419.52755905511816 is a factor of 0.498251, and the floor is 0.5");

  // The input is no PDF either, so this message shows that the media size is checked before
  // anything is read.
  auto size = FitPDFToMedia("not even a PDF", 0, 297, 0);
  ASSERT_FALSE(size);
  EXPECT_EQ(size.error().Message(), "printer: {0 297} is not a physical page size");
  EXPECT_FALSE(errs::Is(size.error(), kErrNotRewritable));

  EXPECT_EQ(Refusal(FitPDFToMedia("%PDF-1.7 but nothing else", 100, 100, 0)),
            "the file names no cross-reference section");
  // An encrypted document is not rewritten: the failure wraps the sentinel,
  // so the job prints it as it came.
  std::string encrypted = input;
  // The longer trailer does not upset the file: the objects and the cross-reference table come
  // before it, so the recorded offsets still hold. Object 3 is really the font; the /Encrypt entry
  // alone brings the refusal.
  encrypted.replace(encrypted.find("/Root 1 0 R"), 11, "/Root 1 0 R /Encrypt 3 0 R");
  EXPECT_EQ(Refusal(FitPDFToMedia(encrypted, kA6Width, kA6Height, 0)), "the document is encrypted");
}

}  // namespace
}  // namespace kalvento::documents::pdf
