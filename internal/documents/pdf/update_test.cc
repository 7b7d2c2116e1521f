/*
 * Checks updates at three levels: the exact bytes for a small input with known offsets, fragments
 * of the output for grouping and trailer keys, and whole files that are reopened with the reader
 * and passed to qpdf. Inputs come from the PdfFile builder, from SimpleDocument, or from qpdf when
 * a certain kind of cross-reference section is needed.
 */
#include "internal/documents/pdf/update.h"

#include <gtest/gtest.h>

#include <string>

#include "internal/documents/pdf/pdf_test_support.h"
#include "internal/documents/pdf/reader.h"

namespace kalvento::documents::pdf {
namespace {

using testing::PdfFile;
using testing::Refusal;

// Object n holds the number 10n, so object 5 is written as 50. The numbers keep the order given,
// which lets a test pass them unsorted.
std::vector<PDFIndirect> Numbers(std::initializer_list<std::int64_t> numbers) {
  std::vector<PDFIndirect> out;
  for (std::int64_t n : numbers) out.push_back({n, MakeNumber(static_cast<double>(n) * 10)});
  return out;
}

TEST(Update, WritesTheWorkedExampleByteForByte) {
  // A classic input of 9000 bytes whose table stands at 5123.
  PdfFile f;
  f.Add(1, "<< /Type /Catalog /Pages 2 0 R >>");
  f.Add(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  f.Add(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] >>");
  // A comment line pads the file until the table starts at exactly 5123. The 2 accounts for the
  // percent sign and the newline around the filler.
  f.Raw("%" + std::string(5123 - f.size() - 2, 'p') + "\n");
  ASSERT_EQ(f.Xref("/Size 12 /Root 1 0 R"), 5123);
  const std::string end = "startxref\n5123\n%%EOF\n";
  // The same padding again, this time leaving room for the closing lines, so that the finished
  // input is 9000 bytes long.
  f.Raw("%" + std::string(9000 - f.size() - end.size() - 2, 'q') + "\n");
  const std::string input = f.Finish(5123);
  ASSERT_EQ(input.size(), 9000u);

  PDFDict page;
  page.Set("Type", MakeName("Page"));
  auto out =
      AppendPDFUpdate(input, {{13, MakeString("(x)")}, {7, MakeDict(page)}, {12, MakeRef(1)}});
  ASSERT_TRUE(out) << out.error().Message();
  // The offsets follow from the text lengths: object 7 takes 30 bytes, object 12 takes 22 and
  // object 13 takes 20, so the table starts at 9072. The objects were passed as 13, 7, 12 and come
  // out sorted. /Size is 14, one above the highest number.
  const std::string want = input +
                           "7 0 obj\n<</Type/Page>>\nendobj\n"  // 9000
                           "12 0 obj\n1 0 R\nendobj\n"          // 9030
                           "13 0 obj\n(x)\nendobj\n"            // 9052
                           "xref\n7 1\n0000009000 00000 n \n12 2\n0000009030 00000 n \n"
                           "0000009052 00000 n \n"
                           "trailer<</Root 1 0 R/Size 14/Prev 5123>>\n"
                           "startxref\n9072\n%%EOF\n";
  EXPECT_EQ(*out, want);
}

TEST(Update, GroupsRunsWhateverTheOrder) {
  const std::string input = testing::SimpleDocument(1);
  auto a = AppendPDFUpdate(input, Numbers({5, 6, 9}));
  auto b = AppendPDFUpdate(input, Numbers({9, 5, 6}));
  ASSERT_TRUE(a && b);
  EXPECT_EQ(*a, *b);
  const std::string tail = a->substr(input.size());
  EXPECT_NE(tail.find("xref\n5 2\n"), std::string::npos) << tail;
  // The second run's header has to come straight after an entry of the first, which shows that 9
  // was not joined to 5 and 6.
  EXPECT_NE(tail.find(" n \n9 1\n"), std::string::npos) << tail;
}

TEST(Update, EmptyListsAndLineEnds) {
  const std::string input = testing::SimpleDocument(1);
  EXPECT_EQ(*AppendPDFUpdate(input, {}), input);
  // An empty list does not skip reading the input.
  EXPECT_EQ(Refusal(AppendPDFUpdate("not a pdf", {})), "the first bytes are not a PDF header");

  std::string bare = input;
  // Without the final newline, the first new object would share a line with %%EOF. The result must
  // gain exactly one newline here, and none when the input already ends in one.
  bare.pop_back();  // ends in "%%EOF"
  auto out = AppendPDFUpdate(bare, Numbers({20}));
  ASSERT_TRUE(out);
  EXPECT_TRUE(out->starts_with(bare + "\n20 0 obj\n"));
  out = AppendPDFUpdate(input, Numbers({20}));
  EXPECT_TRUE(out->starts_with(input + "20 0 obj\n"));
}

TEST(Update, CarriesTrailerKeysAndNumbersAboveEveryEntry) {
  // /Size 3 understates the objects; /Info and /ID are carried, /Extra not.
  PdfFile f;
  f.Add(1, "<< /Type /Catalog /Pages 2 0 R >>");
  f.Add(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  f.Add(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] >>");
  f.Add(40, "<< /Title (t) >>");
  const std::string input =
      f.Finish(f.Xref("/Size 3 /Extra 1 /ID [<01><02>] /Info 40 0 R /Root 1 0 R"));
  auto doc = ReadPDF(input);
  ASSERT_TRUE(doc);
  // The highest object is 40, so the next free number is 41, whatever /Size claims.
  EXPECT_EQ((*doc)->NextObjectNumber(), 41);
  auto out = AppendPDFUpdate(input, Numbers({3}));
  ASSERT_TRUE(out);
  // The keys appear in the order of CarriedTrailerKeys, not in that of the input, where /ID came
  // first. Replacing object 3 adds no number, so /Size is 41.
  EXPECT_NE(out->find("trailer<</Root 1 0 R/Info 40 0 R/ID[<01><02>]/Size 41/Prev "),
            std::string::npos);

  const std::string encrypted = testing::SimpleDocument(1);
  std::string with_encrypt = encrypted;
  // 11 is the length of the text being replaced. An /Encrypt key in the trailer is enough for a
  // refusal.
  with_encrypt.replace(with_encrypt.find("/Root 1 0 R"), 11, "/Root 1 0 R /Encrypt 3 0 R");
  EXPECT_EQ(Refusal(AppendPDFUpdate(with_encrypt, Numbers({3}))), "the document is encrypted");
}

// Runs the same edit on a file with a classic table and on one with a cross-reference stream, as
// qpdf uses such a stream when it generates object streams. The edit replaces the second page and
// adds one object.
TEST(Update, ResultsReopenWithTheNewObjectsAndPassQpdf) {
  const testing::Scratch scratch;
  const std::string source = testing::SimpleDocument(2);
  for (std::string_view options : {"--object-streams=disable", "--object-streams=generate"}) {
    const std::string input = testing::Qpdf(scratch, source, options);
    auto doc = ReadPDF(input);
    ASSERT_TRUE(doc);
    const std::int64_t page = (*(*doc)->Pages())[1];
    const std::int64_t next = (*doc)->NextObjectNumber();
    PDFDict replaced = (*(*doc)->DictAt(page)).As<PDFDict>()->Clone();
    replaced.Set("MediaBox",
                 MakeArray({MakeNumber(0), MakeNumber(0), MakeNumber(100), MakeNumber(50)}));
    // The replaced page points to an object added by the same update, so Rotation gives 90 only if
    // both new entries are found.
    replaced.Set("Rotate", MakeRef(next));
    auto out = AppendPDFUpdate(input, {{page, MakeDict(replaced)}, {next, MakeNumber(90)}});
    ASSERT_TRUE(out) << out.error().Message();
    EXPECT_TRUE(out->starts_with(input));
    EXPECT_TRUE(testing::QpdfChecks(scratch, *out)) << options;

    auto reopened = ReadPDF(*out);
    ASSERT_TRUE(reopened) << reopened.error().Message();
    EXPECT_EQ((*reopened)->MediaBox(page)->x1, 100);
    EXPECT_EQ(*(*reopened)->Rotation(page), 90);
    EXPECT_EQ((*reopened)->Pages()->size(), 2u);
    const bool stream = options != "--object-streams=disable";
    EXPECT_EQ((*reopened)->xref_is_stream(), stream);
    const PDFDict& trailer = (*reopened)->trailer();
    if (stream) {
      // The new stream takes the first free number and counts itself.
      const std::int64_t size = next + 1;
      EXPECT_EQ(trailer.Get("Size").As<PDFNumber>()->value, size + 1);
      // The carried keys were set first, so /Root opens the stream's dictionary. The leading
      // newline keeps the number from matching the tail of a longer one, and is the reason for the
      // 1 added to the position below.
      EXPECT_NE(out->find(format::Sprintf("\n%d 0 obj\n<</Root", size)), std::string::npos);
      EXPECT_EQ(
          (*reopened)->entries().at(size).offset,
          static_cast<std::int64_t>(out->find(format::Sprintf("\n%d 0 obj\n<</Root", size)) + 1));
    } else {
      // A classic table is not an object and takes no number, so only the added object raises
      // /Size.
      EXPECT_EQ(trailer.Get("Size").As<PDFNumber>()->value, next + 1);
    }
  }
}

}  // namespace
}  // namespace kalvento::documents::pdf
