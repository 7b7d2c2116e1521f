#include "internal/documents/pdf/reader.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>

#include "internal/documents/pdf/pdf_test_support.h"

namespace kalvento::documents::pdf {
namespace {

using testing::Deflate;
using testing::PdfFile;
using testing::Refusal;
using testing::StreamBody;

// Catalog 1, page tree 2, one page 3 with the given extra entries.
PdfFile OnePage(std::string_view page = "/MediaBox [0 0 595 842]") {
  PdfFile f;
  f.Add(1, "<< /Type /Catalog /Pages 2 0 R >>");
  f.Add(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  f.Add(3, format::Sprintf("<< /Type /Page /Parent 2 0 R %s >>", page));
  return f;
}

std::string OnePageFile(std::string_view page = "/MediaBox [0 0 595 842]") {
  PdfFile f = OnePage(page);
  return f.Finish(f.Xref("/Size 4 /Root 1 0 R"));
}

// Opens bytes kept for the whole test run: a document views its input.
std::unique_ptr<PDFDocument> Open(std::string bytes) {
  static auto* kept = new std::deque<std::string>();
  kept->push_back(std::move(bytes));
  auto doc = ReadPDF(kept->back());
  EXPECT_TRUE(doc.has_value()) << doc.error().Message();
  return doc ? std::move(*doc) : nullptr;
}

TEST(Reader, RefusesWhatItCannotOpen) {
  const std::string good = OnePageFile();
  std::string far = good;
  far.append(3000, ' ');
  std::string last_unreadable = good + "startxref\nabc\n";
  PdfFile outside = OnePage();
  outside.Xref("/Size 4 /Root 1 0 R");
  const struct {
    std::string name;
    std::string bytes;
    std::string want;
  } cases[] = {
      {"bytes before the header", " " + good, "the first bytes are not a PDF header"},
      {"seven bytes", "%PDF-1.", "the first bytes are not a PDF header"},
      {"startxref too far from the end", far, "the file names no cross-reference section"},
      {"the last startxref unreadable", last_unreadable,
       "the file names no cross-reference section"},
      {"startxref outside the file", outside.Finish(99999),
       "no cross-reference section names a /Root"},
  };
  for (const auto& c : cases) EXPECT_EQ(Refusal(ReadPDF(c.bytes)), c.want) << c.name;
}

TEST(Reader, ReadsSectionChainsOnce) {
  // Newest section 2 replaces object 3 and names itself and section 1 as
  // /Prev; section 1 names the newer one.
  PdfFile f = OnePage();
  const std::int64_t x1 = f.Xref("/Size 4 /Root 1 0 R /Prev 999999");
  f.Add(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 200] >>");
  const std::int64_t x2 = f.size();
  f.Xref(format::Sprintf("/Size 4 /Prev %d /XRefStm %d /Extra 1", x1, x2));
  auto doc = Open(f.Finish(x2));
  ASSERT_NE(doc, nullptr);
  EXPECT_EQ(doc->MediaBox(3)->x1, 100);
  EXPECT_EQ(doc->trailer().keys(),
            (std::vector<std::string>{"Size", "Prev", "XRefStm", "Extra", "Root"}));
  EXPECT_FALSE(doc->xref_is_stream());

  // A chain of 300 updates that each point to the one before: cut without
  // error, so the oldest (holding the catalog) is never reached.
  PdfFile chain = OnePage();
  std::int64_t prev = chain.Xref("/Size 4 /Root 1 0 R");
  for (int i = 0; i < 300; ++i) prev = chain.Xref(format::Sprintf("/Size 4 /Prev %d", prev));
  EXPECT_EQ(Refusal(ReadPDF(chain.Finish(prev))), "no cross-reference section names a /Root");
}

TEST(Reader, BrokenOlderSectionsAreIgnoredNewestOnesFail) {
  PdfFile f = OnePage();
  const std::int64_t broken = f.size();
  f.Raw("xref\n0 1\nzz\n");
  const std::int64_t newest = f.Xref(format::Sprintf("/Size 4 /Root 1 0 R /Prev %d", broken));
  ASSERT_NE(Open(f.Finish(newest)), nullptr);
  EXPECT_EQ(Refusal(ReadPDF(f.Finish(broken))), "a cross-reference entry has no offset");
}

TEST(Reader, ClassicTableFailures) {
  const struct {
    std::string table;
    std::string want;
  } cases[] = {
      {"xref\ntrailer\n[1]", "the trailer is not a dictionary"},
      {"xref\n", "a cross-reference subsection has no first object number"},
      {"xref\n0", "a cross-reference subsection has no length"},
      {"xref\n0 1\n", "a cross-reference entry has no offset"},
      {"xref\n0 1\n10", "a cross-reference entry has no generation"},
      {"xref\n0 1\n10 0", "a cross-reference entry has no kind"},
      {"junk", "no object begins at the offset the table names"},
      {"9 0 obj 5 endobj", "the cross-reference section is neither a table nor a stream"},
  };
  // The table stands last in the file, after the "startxref" that names it.
  const std::string head = "%PDF-1.7\nstartxref\n";
  const std::string tail = "\n%%EOF\n";
  const std::string offset = std::to_string(head.size() + 2 + tail.size());
  ASSERT_EQ(offset.size(), 2u);
  for (const auto& c : cases) {
    EXPECT_EQ(Refusal(ReadPDF(head + offset + tail + c.table)), c.want) << c.table;
  }
}

TEST(Reader, NewerFreeEntriesKeepOlderDefinitions) {
  PdfFile f = OnePage();
  const std::int64_t x1 = f.Xref("/Size 4 /Root 1 0 R");
  const std::int64_t x2 = f.Xref(format::Sprintf("/Size 4 /Prev %d", x1), {{3, 'f'}});
  auto doc = Open(f.Finish(x2));
  ASSERT_NE(doc, nullptr);
  EXPECT_EQ(doc->MediaBox(3)->y1, 842);
}

// A hybrid file: objects 3 and 4 are free in the classic table; the stream
// that /XRefStm names puts 3 into object stream 5 and lists 1 as in use at
// a wrong offset, which the classic table's entry overrides.
struct HybridFile {
  std::string bytes;
  std::int64_t catalog_offset = 0;
};
HybridFile Hybrid() {
  const std::string body = "3 0 << /Type /Page /Parent 2 0 R /MediaBox [0 0 300 400] >>";
  PdfFile f;
  const std::int64_t o1 = f.Add(1, "<< /Type /Catalog /Pages 2 0 R >>");
  const std::int64_t o2 = f.Add(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  const std::int64_t o5 =
      f.Add(5, StreamBody("/Type /ObjStm /N 1 /First 4 /Filter /FlateDecode", Deflate(body)));
  const std::int64_t xs = f.XrefStream(6, "/Size 7 /Index [1 1 3 1]", {{1, 7, 0}, {2, 5, 0}});
  const std::int64_t x = f.size();
  f.Raw(format::Sprintf(
      "xref\n0 1\n0000000000 65535 f \n1 2\n%010d 00000 n \n%010d 00000 n \n3 2\n0000000000 00001 "
      "f \n"
      "0000000000 00001 f \n5 1\n%010d 00000 n \ntrailer\n<< /Size 7 /Root 1 0 R /XRefStm %d >>\n",
      o1, o2, o5, xs));
  return {f.Finish(x), o1};
}

TEST(Reader, HybridFilesFindObjectsInTheirStreams) {
  const HybridFile hybrid = Hybrid();
  auto doc = Open(hybrid.bytes);
  ASSERT_NE(doc, nullptr);
  EXPECT_FALSE(doc->xref_is_stream());
  auto pages = doc->Pages();
  ASSERT_TRUE(pages) << pages.error().Message();
  EXPECT_EQ(*pages, std::vector<std::int64_t>{3});
  EXPECT_EQ(doc->MediaBox(3)->x1, 300);
  EXPECT_FALSE(doc->entries().at(1).compressed);
  EXPECT_EQ(doc->entries().at(1).offset, hybrid.catalog_offset);
}

TEST(Reader, ResolvesReferencesAndTheirLimits) {
  PdfFile f = OnePage("/MediaBox 9 0 R /Rotate 20 0 R");
  f.Add(20, "21 0 R");
  f.Add(21, "22 0 R");
  f.Add(22, "90");
  f.Add(30, "30 0 R");
  for (int i = 40; i < 80; ++i) f.Add(i, format::Sprintf("%d 0 R", i + 1));
  f.Add(80, "1");
  auto doc = Open(f.Finish(f.Xref("/Size 81 /Root 1 0 R")));
  ASSERT_NE(doc, nullptr);
  EXPECT_EQ(*doc->Rotation(3), 90);
  EXPECT_EQ(doc->Object(9)->kind(), PDFValue::Kind::kNull);
  EXPECT_EQ(Refusal(doc->MediaBox(3)), "/MediaBox is not a rectangle");
  EXPECT_EQ(doc->Object(30)->As<PDFRef>()->number, 30);
  EXPECT_EQ(Refusal(doc->Resolve(MakeRef(30))), "a reference chain never ends");
  EXPECT_EQ(Refusal(doc->Resolve(MakeRef(40))), "a reference chain never ends");
  EXPECT_EQ(doc->Resolve(MakeRef(50))->As<PDFNumber>()->value, 1);
}

TEST(Reader, ReadsStreamBodies) {
  const struct {
    std::string name;
    std::string object;
    std::string want;
  } cases[] = {
      {"exact length", "<< /Length 3 >>\nstream\nabc\nendstream", "abc"},
      {"wrong length", "<< /Length 7 >>\nstream\nabc\nendstream", "abc"},
      {"missing length, CR LF", "<< >>\nstream\r\nabc\r\nendstream", "abc"},
      {"unresolvable length", "<< /Length 99 0 R /X 1 >>\nstream\nab\n\nendstream", "ab\n"},
      {"length names the stream", "<< /Length 3 0 R >>\nstream\nabcd\nendstream", "abcd"},
  };
  for (const auto& c : cases) {
    PdfFile g;
    g.Add(1, "<< /Type /Catalog /Pages 2 0 R >>");
    g.Add(3, c.object);
    auto doc = Open(g.Finish(g.Xref("/Size 4 /Root 1 0 R")));
    ASSERT_NE(doc, nullptr);
    auto value = doc->Object(3);
    ASSERT_TRUE(value) << c.name << ": " << value.error().Message();
    ASSERT_NE(value->As<PDFStream>(), nullptr) << c.name;
    EXPECT_EQ(value->As<PDFStream>()->raw, c.want) << c.name;
  }
}

TEST(Reader, StreamWithoutEndIsRefused) {
  PdfFile g;
  g.Add(1, "<< >>");
  g.Add(3, "<< >>\nstream\nabc");
  auto doc = Open(g.Finish(g.Xref("/Root 1 0 R")));
  ASSERT_NE(doc, nullptr);
  EXPECT_EQ(Refusal(doc->Object(3)), "a stream is never closed");
}

TEST(Reader, DecodesFiltersAndPredictors) {
  std::string text;
  for (std::uint32_t x = 1; text.size() < 20000; x = x * 1103515245 + 12345)
    text.push_back(static_cast<char>('a' + (x >> 16) % 26));
  std::string cut = Deflate(text);
  cut.resize(cut.size() / 2);
  const struct {
    std::string name;
    std::string dict;
    std::string data;
    std::string want;  // the decoded bytes or "error: detail"
  } cases[] = {
      {"Fl", "/Filter /Fl", Deflate("hello"), "hello"},
      {"array", "/Filter [/FlateDecode 7]", Deflate("hello"), "hello"},
      {"a second filter", "/Filter [/FlateDecode /ASCIIHexDecode]", Deflate("hello"),
       "error: stream filter \"ASCIIHexDecode\" is not one this driver decodes"},
      {"corrupt", "/Filter /FlateDecode", "xyz",
       "error: a stream could not be inflated: zlib: incorrect header check"},
      {"PNG Up rows", "/DecodeParms << /Predictor 12 /Columns 2 >>",
       std::string("\x02\x01\x02\x02\x01\x01\x00\x05", 8), std::string("\x01\x02\x02\x03", 4)},
      {"PNG Sub, Average and Paeth", "/DecodeParms << /Predictor 15 /Columns 2 >>",
       std::string("\x01\x01\x01\x03\x02\x02\x04\x01\x01\x09", 10),
       std::string("\x01\x02\x02\x04\x03\x05", 6)},
      {"unknown row type", "/DecodeParms << /Predictor 12 /Columns 2 >>",
       std::string("\x07\x01\x02", 3), std::string("\x01\x02", 2)},
      {"array parameters are not undone", "/DecodeParms [<< /Predictor 12 >>]", "abc", "abc"},
      {"TIFF", "/DecodeParms << /Predictor 2 >>", "abc",
       "error: the TIFF predictor is not one this driver undoes"},
      {"overflowing row", "/DecodeParms << /Predictor 12 /Columns 9e18 /Colors 9e18 >>", "abc",
       "error: the predictor's row length overflows"},
  };
  for (const auto& c : cases) {
    PdfFile f;
    f.Add(1, "<< >>");
    f.Add(3, StreamBody(c.dict, c.data));
    auto doc = Open(f.Finish(f.Xref("/Root 1 0 R")));
    ASSERT_NE(doc, nullptr);
    auto decoded = doc->DecodeStream(*doc->Object(3)->As<PDFStream>());
    EXPECT_EQ(decoded ? *decoded : "error: " + Refusal(decoded), c.want) << c.name;
  }
  // A stream cut off inside gives what came out before the cut.
  auto partial = Inflate(cut);
  ASSERT_TRUE(partial);
  EXPECT_GT(partial->size(), 0u);
  EXPECT_LT(partial->size(), text.size());
  EXPECT_TRUE(text.starts_with(*partial));
  auto over = Inflate(Deflate(std::string(2000, 'a')), 1000);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), kErrInflateCeiling);
}

TEST(Reader, InflatingIsBoundedPerDocument) {
  PdfFile f;
  f.Add(1, "<< >>");
  f.Add(3, StreamBody("/Filter /FlateDecode", Deflate(std::string(10 << 20, '\0'))));
  auto doc = Open(f.Finish(f.Xref("/Root 1 0 R")));
  ASSERT_NE(doc, nullptr);
  const PDFValue stream = *doc->Object(3);
  int decoded = 0;
  while (doc->DecodeStream(*stream.As<PDFStream>()) && decoded < 100) ++decoded;
  EXPECT_EQ(decoded, 25);
  EXPECT_EQ(Refusal(doc->DecodeStream(*stream.As<PDFStream>())),
            "the document inflates to more than 262144000 bytes in all");
}

TEST(Reader, CrossReferenceStreamsWithPredictors) {
  // /W [1 2 1] rows with /Predictor 12 /Columns 4: records of five bytes.
  PdfFile f = OnePage();
  const std::string body = f.bytes();
  auto offset = [&](int n) { return body.find(format::Sprintf("%d 0 obj", n)); };
  std::string rows;
  std::string previous(4, '\0');
  for (std::uint64_t v : {offset(1), offset(2), offset(3)}) {
    const std::string row = {'\x01', static_cast<char>(v >> 8), static_cast<char>(v), '\0'};
    rows.push_back('\x02');
    for (int i = 0; i < 4; ++i) rows.push_back(static_cast<char>(row[i] - previous[i]));
    previous = row;
  }
  const std::int64_t at = f.Add(
      9, StreamBody("/Type /XRef /W [1 2 1] /Index [1 3] /Size 10 /Root 1 0 R /Filter /FlateDecode "
                    "/DecodeParms << /Predictor 12 /Columns 4 >>",
                    Deflate(rows)));
  auto doc = Open(f.Finish(at));
  ASSERT_NE(doc, nullptr);
  EXPECT_TRUE(doc->xref_is_stream());
  EXPECT_EQ(doc->MediaBox(3)->y1, 842);
  EXPECT_EQ(doc->trailer().Get("Type").As<PDFName>()->value, "XRef");

  const struct {
    std::string dict;
    std::string want;
  } failures[] = {
      {"/W [1 2]", "a cross-reference stream without a usable /W"},
      {"/W [1 -2 1] /Size 1", "a cross-reference stream with a negative /W"},
      {"/W [1 2 1]", "a cross-reference stream without /Size"},
      {"/W [0 0 0] /Size 1", "a cross-reference stream with zero-width rows"},
      {"/W [1 2 1] /Index [0 5]", "a cross-reference stream ends inside its table"},
  };
  for (const auto& c : failures) {
    PdfFile g;
    const std::int64_t x = g.Add(1, StreamBody(c.dict + " /Root 1 0 R", "abcdefgh"));
    EXPECT_EQ(Refusal(ReadPDF(g.Finish(x))), c.want) << c.dict;
  }
}

// Object stream 5 holding objects 3 and 4 after a header of the given text.
std::string WithObjectStream(std::string_view dict, std::string_view header,
                             std::string_view objects, std::string_view extra_row = "") {
  PdfFile f;
  f.Add(1, "<< /Type /Catalog /Pages 2 0 R >>");
  f.Add(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  f.Add(5, StreamBody(dict, std::string(header) + std::string(objects)));
  const std::string b = f.bytes();
  auto at = [&](int n) {
    return static_cast<std::uint64_t>(b.find(format::Sprintf("%d 0 obj", n)));
  };
  std::vector<std::array<std::uint64_t, 3>> rows = {
      {1, at(1), 0}, {1, at(2), 0}, {2, 5, 0}, {2, 5, 1}, {1, at(5), 0}};
  if (!extra_row.empty()) rows[4] = {2, 6, 0};  // the container itself compressed
  const std::int64_t x = f.XrefStream(6, "/Index [1 5] /Size 7 /Root 1 0 R", rows);
  return f.Finish(x);
}

TEST(Reader, ObjectStreams) {
  const std::string objects = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 20] >> 42";
  const std::string header = format::Sprintf("3 0 4 %d ", objects.find("42"));
  auto doc = Open(WithObjectStream(format::Sprintf("/Type /ObjStm /N 2 /First %d", header.size()),
                                   header, objects));
  ASSERT_NE(doc, nullptr);
  EXPECT_EQ(doc->MediaBox(3)->y1, 20);
  EXPECT_EQ(doc->Object(4)->As<PDFNumber>()->value, 42);
  EXPECT_EQ(doc->object_stream_decodes(), 1u);

  const struct {
    std::string name;
    std::string dict;
    std::string header;
    std::string extra;
    std::string want;
  } cases[] = {
      {"indirect N", "/N 9 0 R /First 9", header, "", "object stream 5 has no entry 0"},
      {"First past the data", "/N 2 /First 900", header, "", "object stream 5 has no entry 0"},
      {"negative First", "/N 2 /First -1", header, "", "object stream 5 has a negative /First"},
      {"malformed header", "/N 2 /First 4", "3 x ", "", "object stream 5 has a malformed header"},
      {"negative offset", "/N 2 /First 6", "3 -2 ", "",
       "object stream 5 points before its own body"},
      {"offset past the body", "/N 2 /First 8", "3 9999 ", "",
       "object stream 5 points past its own body"},
      {"container compressed", "/N 2 /First 9", header, "x",
       "object stream 5 is itself inside an object stream"},
  };
  for (const auto& c : cases) {
    auto d = Open(WithObjectStream(c.dict, c.header, objects, c.extra));
    ASSERT_NE(d, nullptr) << c.name;
    EXPECT_EQ(Refusal(d->Object(3)), c.want) << c.name;
  }
  PdfFile f;
  const std::int64_t o1 = f.Add(1, "<< >>");
  const std::int64_t o5 = f.Add(5, "7");
  const std::int64_t x = f.XrefStream(
      6, "/Index [1 1 3 1 5 1] /Size 7 /Root 1 0 R",
      {{1, static_cast<std::uint64_t>(o1), 0}, {2, 5, 0}, {1, static_cast<std::uint64_t>(o5), 0}});
  auto d = Open(f.Finish(x));
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(Refusal(d->Object(3)), "object stream 5 is not a stream");
}

TEST(Reader, ObjectsOutliveTheObjectStreamTheyCameFrom) {
  PdfFile f;
  const auto o1 = static_cast<std::uint64_t>(f.Add(1, "<< >>"));
  const auto o5 = static_cast<std::uint64_t>(f.Add(
      5, StreamBody("/N 1 /First 4 /Filter /FlateDecode", Deflate("3 0 [(kept string) <4142>]"))));
  const auto o7 = static_cast<std::uint64_t>(
      f.Add(7, StreamBody("/N 1 /First 4 /Filter /FlateDecode", Deflate("4 0 (another one)"))));
  const std::int64_t x = f.XrefStream(8, "/Index [1 1 3 2 5 1 7 1] /Size 9 /Root 1 0 R",
                                      {{1, o1, 0}, {2, 5, 0}, {2, 7, 0}, {1, o5, 0}, {1, o7, 0}});
  auto doc = Open(f.Finish(x));
  ASSERT_NE(doc, nullptr);
  const PDFValue three = *doc->Object(3);
  EXPECT_EQ(testing::Written(*doc->Object(4)), "(another one)");
  EXPECT_EQ(doc->object_stream_decodes(), 2u);
  EXPECT_EQ(testing::Written(three), "[(kept string)<4142>]");
}

TEST(Reader, NestedObjectParsesAreBounded) {
  // Each stream's /Length names the next stream, 2000 deep: the parse stops
  // after a fixed depth and every stream still reads through the search for
  // "endstream".
  PdfFile f;
  f.Add(1, "<< >>");
  for (int i = 10; i < 2010; ++i) {
    f.Add(i, format::Sprintf("<< /Length %d 0 R >>\nstream\nab\nendstream", i + 1));
  }
  auto doc = Open(f.Finish(f.Xref("/Root 1 0 R")));
  ASSERT_NE(doc, nullptr);
  auto value = doc->Object(10);
  ASSERT_TRUE(value) << value.error().Message();
  EXPECT_EQ(value->As<PDFStream>()->raw, "ab");
}

TEST(Reader, PageTree) {
  PdfFile f;
  f.Add(1, "<< /Type /Catalog /Pages 2 0 R >>");
  f.Add(2,
        "<< /Type /Pages /Kids [4 0 R 3 0 R 4 0 R 5 0 R] /Rotate -90 /MediaBox [612 792 0 0] >>");
  f.Add(3, "<< /Type /Pages /Parent 2 0 R /Rotate 450 >>");  // no Kids: a page
  f.Add(4, "<< /Type /Page /Parent 2 0 R /Rotate /R >>");
  f.Add(5, "<< /Type /Pages /Parent 2 0 R /Kids 6 0 R >>");
  f.Add(6, "[7 0 R 8 0 R]");
  f.Add(7, "<< /Parent 5 0 R /Rotate 45 /MediaBox [0 0 0 792] >>");
  f.Add(8, "<< /Parent 5 0 R /MediaBox [0 0 1] >>");
  auto doc = Open(f.Finish(f.Xref("/Root 1 0 R")));
  ASSERT_NE(doc, nullptr);
  ASSERT_EQ(*doc->Pages(), (std::vector<std::int64_t>{4, 3, 7, 8}));
  EXPECT_EQ(*doc->Rotation(4), 0);
  EXPECT_EQ(*doc->Rotation(3), 90);
  EXPECT_EQ(*doc->Rotation(7), 0);
  EXPECT_EQ(*doc->Rotation(8), 270);
  const PDFRect box = *doc->MediaBox(4);
  EXPECT_EQ((std::array<double, 4>{box.x0, box.y0, box.x1, box.y1}),
            (std::array<double, 4>{0, 0, 612, 792}));
  EXPECT_EQ(Refusal(doc->MediaBox(7)), "/MediaBox has no area");
  EXPECT_EQ(Refusal(doc->MediaBox(8)), "/MediaBox is not a rectangle");
  EXPECT_EQ(
      Refusal(doc->RectangleOf(
          MakeArray({MakeNumber(1), MakeName("x"), MakeNumber(2), MakeNumber(3)}), "CropBox")),
      "/CropBox carries something that is not a number");

  const struct {
    std::string name;
    std::string catalog;
    std::string tree;
    std::string want;
  } cases[] = {
      {"catalog not a dictionary", "[1]", "<< >>", "the document catalog is not a dictionary"},
      {"no page tree", "<< >>", "<< >>", "the catalog names no page tree"},
      {"direct page tree", "<< /Pages << /Kids [] >> >>", "<< >>",
       "the page tree is not an indirect object"},
      {"direct kid", "<< /Pages 2 0 R >>", "<< /Kids [<< >>] >>",
       "a page tree entry is not an indirect object"},
      {"kids not an array", "<< /Pages 2 0 R >>", "<< /Kids 5 >>", "/Kids is not an array"},
      {"no pages", "<< /Pages 2 0 R >>", "<< /Kids [] >>", "the document has no pages"},
      {"not a dictionary", "<< /Pages 2 0 R >>", "<< /Kids [9 0 R] >>",
       "object 9 is not a dictionary"},
  };
  for (const auto& c : cases) {
    PdfFile g;
    g.Add(1, c.catalog);
    g.Add(2, c.tree);
    auto d = Open(g.Finish(g.Xref("/Root 1 0 R")));
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(Refusal(d->Pages()), c.want) << c.name;
  }
}

TEST(Reader, OpensQpdfRewrites) {
  const testing::Scratch scratch;
  const std::string source = testing::SimpleDocument(3, {"0 0 595 842", "0 0 300 200"});
  for (std::string_view options :
       {"--object-streams=disable", "--object-streams=generate",
        "--object-streams=generate --compress-streams=y --decode-level=none"}) {
    const std::string rewritten = testing::Qpdf(scratch, source, options);
    auto doc = Open(rewritten);
    ASSERT_NE(doc, nullptr) << options;
    auto pages = doc->Pages();
    ASSERT_TRUE(pages) << pages.error().Message();
    ASSERT_EQ(pages->size(), 3u) << options;
    EXPECT_EQ(doc->MediaBox((*pages)[0])->y1, 842);
    EXPECT_EQ(doc->MediaBox((*pages)[2])->x1, 300);
    auto resources = doc->Inherited((*pages)[1], "Resources");
    ASSERT_TRUE(resources);
    EXPECT_NE(resources->As<PDFDict>(), nullptr);
    const bool streams = options != "--object-streams=disable";
    EXPECT_EQ(doc->xref_is_stream(), streams) << options;
    if (streams) {
      EXPECT_NE(rewritten.find("/Predictor 12"), std::string::npos);
      EXPECT_EQ(doc->object_stream_decodes(), 1u);
    }
  }
}

}  // namespace
}  // namespace kalvento::documents::pdf
