/*
 * Checks PDF assembly in two ways: exact bytes and substrings pin down the layout and the object
 * numbers, and finished files go through the qpdf and pdfinfo helpers of the fixtures. Numbering
 * faults are expected as a thrown errs::Panic.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/documents/pdfwriter/pdfwriter.h"
#include "internal/documents/pdfwriter/pdfwriter_test_support.h"
#include "internal/platform/errs/errs.h"

namespace kalvento::documents::pdfwriter {
namespace {

using ::testing::HasSubstr;

// The header is 9 bytes long, so the table starts at 9. /Size 1 counts the free entry of object 0,
// which is written even when there are no objects.
TEST(AssembleTest, EmptyListWritesOnlyTheFreeEntry) {
  EXPECT_EQ(Assemble({}),
            "%PDF-1.4\nxref\n0 1\n0000000000 65535 f \ntrailer<</Size 1/Root 1 0 R>>\n"
            "startxref\n9\n%%EOF");
}

TEST(AssembleTest, SortsObjectsAndPointsTheTableAtThem) {
  const std::vector<Object> objects = {{2, "<<b>>"}, {1, "<<a>>"}};
  const std::string pdf = Assemble(objects);
  // Each object takes 19 bytes after the 9 of the header, hence the offsets 9 and 28 and the table
  // at 47.
  EXPECT_EQ(pdf,
            "%PDF-1.4\n1 0 obj<<a>>endobj\n2 0 obj<<b>>endobj\nxref\n0 3\n"
            "0000000000 65535 f \n0000000009 00000 n \n0000000028 00000 n \n"
            "trailer<</Size 3/Root 1 0 R>>\nstartxref\n47\n%%EOF");
  EXPECT_EQ(objects[0].id, 2);  // the caller's list is left as it was
}

// Positions in the messages count from 1 in the sorted list, and the first mismatch is the one
// reported.
TEST(AssembleTest, GapsAndDuplicatesAreProgrammingFaults) {
  struct Case {
    const char* name;
    std::vector<int> ids;
    const char* message;
  };
  const Case cases[] = {
      {"gap", {1, 2, 4}, "pdfwriter: object ids must be 1..3 without gaps, got 4 at position 3"},
      {"duplicate", {1, 1}, "pdfwriter: object ids must be 1..2 without gaps, got 1 at position 2"},
      {"zero", {0}, "pdfwriter: object ids must be 1..1 without gaps, got 0 at position 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Object> objects;
    for (int id : c.ids) objects.push_back({id, ""});
    try {
      errs::Discard(errs::Result<std::string>(Assemble(objects)));
      // Reached only when Assemble returns, so a missing panic fails the case instead of passing
      // unnoticed.
      ADD_FAILURE() << "no panic";
    } catch (const errs::Panic& p) {
      EXPECT_STREQ(p.what(), c.message);
    }
  }
}

TEST(AssembleTest, SkeletonsNumberTheirObjects) {
  EXPECT_THAT(AssemblePages({}), HasSubstr("2 0 obj<</Type/Pages/Kids[]/Count 0>>endobj\n"));
  const Page pages[] = {{595, 842, "A"}, {420, 150.5, "B"}};
  const std::string two = AssemblePages(pages);
  EXPECT_THAT(two, HasSubstr("2 0 obj<</Type/Pages/Kids[4 0 R 6 0 R]/Count 2>>endobj\n"
                             "3 0 obj<</Length 1>>\nstream\nA\nendstream\nendobj\n"
                             "4 0 obj<</Type/Page/Parent 2 0 R/MediaBox[0 0 595 842]/Contents 3 0 "
                             "R/Resources<<" +
                             std::string(kFontResources) + ">>>>endobj\n"));
  EXPECT_THAT(two, HasSubstr("/MediaBox[0 0 420 150.5]/Contents 5 0 R"));

  // The extra objects start at 5 because 3 and 4 are the page and its stream.
  SinglePage single{MediaBoxOf(10, 20), "/R", "C", {{5, "<<x>>"}, {6, "<<y>>"}}};
  const std::string one = AssembleSinglePage(single);
  EXPECT_THAT(one, HasSubstr("3 0 obj<</Type/Page/Parent 2 0 R/MediaBox[0 0 10 20]/Contents 4 0 "
                             "R/Resources<</R>>>>endobj\n4 0 obj<</Length 1>>\nstream\nC\n"));

  // Two extra objects move page 2 to 2 + 2 * 2 + 1 = 7 and page 3 to 9. The content C of single
  // plays no part here.
  const std::string streams[] = {"P1", "P2", "P3"};
  const std::string many = AssemblePageStreams(streams, single);
  EXPECT_THAT(many, HasSubstr("/Kids[3 0 R 7 0 R 9 0 R]/Count 3"));
  EXPECT_THAT(many,
              HasSubstr("9 0 obj<</Type/Page/Parent 2 0 R/MediaBox[0 0 10 20]/Contents 10 0 R"));
  EXPECT_THAT(many, HasSubstr("10 0 obj<</Length 2>>\nstream\nP3\n"));
  EXPECT_THROW(errs::Discard(errs::Result<std::string>(AssemblePageStreams({}, single))),
               errs::Panic);
  // Extra objects numbered wrongly show as the gap fault.
  single.objects = {{6, ""}};
  // The ids are now 1, 2, 3, 4 and 6, so position 5 does not match.
  EXPECT_THROW(errs::Discard(errs::Result<std::string>(AssembleSinglePage(single))), errs::Panic);
}

TEST(AssembleTest, FilesPassTheReaderCheck) {
  namespace fx = fixtures;
  const std::string text = "BT /F2 12 Tf 1 0 0 1 20 20 Tm (Seite) Tj ET";
  const Page pages[] = {{595, 842, text}, {420, 150, text}};
  const std::string many_pages = AssemblePages(pages);
  EXPECT_EQ(fx::QpdfCheck(many_pages).status, 0);
  EXPECT_EQ(fx::PdfInfo(many_pages, "Pages"), "2");
  EXPECT_EQ(fx::QpdfCheck(AssemblePages({})).status, 0);

  // The image is object 5, the first id after page 1 and its stream. One pixel of 8-bit gray is
  // one byte of data.
  SinglePage single{
      MediaBoxOf(200, 100),
      std::string(kFontResources) + "/XObject<</Im0 5 0 R>>",
      text,
      {StreamObject(
          5,
          "/Type/XObject/Subtype/Image/Width 1/Height 1/ColorSpace/DeviceGray/BitsPerComponent 8",
          "\x80")}};
  // q and Q confine the scaling to the image, so the text after it keeps its own size.
  single.content = "q 10 0 0 10 5 5 cm /Im0 Do Q " + text;
  EXPECT_EQ(fx::QpdfCheck(AssembleSinglePage(single)).status, 0);
  // Pages 1 and 3 both draw /Im0 from the one object 5, through the resources that every page
  // repeats.
  const std::string streams[] = {single.content, text, single.content};
  const std::string shared = AssemblePageStreams(streams, single);
  EXPECT_EQ(fx::QpdfCheck(shared).status, 0);
  EXPECT_EQ(fx::PdfInfo(shared, "Pages"), "3");
  EXPECT_EQ(fx::PdfInfo(shared, "Page size"), "200 x 100 pts");
  const std::vector<Object> objects = {DictObject(1, "<</Type/Catalog/Pages 2 0 R>>"),
                                       DictObject(2, "<</Type/Pages/Kids[]/Count 0>>")};
  EXPECT_EQ(fx::QpdfCheck(Assemble(objects)).status, 0);
}

// The newline before endstream stays out of /Length: abc gives 3, and no data gives 0 with an
// empty line.
TEST(StreamObjectTest, CountsTheDataAlone) {
  EXPECT_EQ(StreamObject(7, "", "").body, "<</Length 0>>\nstream\n\nendstream\n");
  const Object o = StreamObject(5, "/Filter/FlateDecode", "abc");
  EXPECT_EQ(o.id, 5);
  EXPECT_EQ(o.body, "<</Filter/FlateDecode/Length 3>>\nstream\nabc\nendstream\n");
}

}  // namespace
}  // namespace kalvento::documents::pdfwriter
