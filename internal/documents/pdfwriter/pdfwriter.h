#pragma once

// The lowest layer of the system's PDF toolkit: numbered objects into a
// complete PDF 1.4 file (header, objects, cross-reference table, trailer),
// and the catalog / pages-tree / page skeletons around content streams.
// Pure functions; the text, number and date helpers live beside this header
// (text.h, number.h, date.h).

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kalvento::documents::pdfwriter {

// One numbered PDF object; the body is written unchanged between the object
// header and "endobj".
struct Object {
  int id = 0;
  std::string body;
};

// One page of AssemblePages (points).
struct Page {
  double width = 0;
  double height = 0;
  std::string stream;
};

// One page with its own media box, resources and extra objects (numbered from
// 5 upwards and referred to from the resources).
struct SinglePage {
  std::string media_box;  // placed between the brackets of /MediaBox
  std::string resources;  // placed inside the page's /Resources dictionary
  std::string content;    // content stream of AssembleSinglePage
  std::vector<Object> objects;
};

// F1 Helvetica-Bold and F2 Helvetica, standard fonts in WinAnsiEncoding.
inline constexpr std::string_view kFontResources =
    "/Font<</F1<</Type/Font/Subtype/Type1/BaseFont/Helvetica-Bold/Encoding/WinAnsiEncoding>>"
    "/F2<</Type/Font/Subtype/Type1/BaseFont/Helvetica/Encoding/WinAnsiEncoding>>>>";

// The file of the objects, written in ascending id order. Ids other than
// exactly 1..N (gaps, duplicates) are a programming fault (errs::Panic).
std::string Assemble(std::vector<Object> objects);

// One page per entry with the fonts of kFontResources: catalog 1, pages tree
// 2, page p's content stream 2p+1 and page object 2p+2.
std::string AssemblePages(std::span<const Page> pages);
std::string AssemblePage(const Page& page);

// Page object 3, content stream 4 (the record's content), then the record's
// objects (5, 6, ...).
std::string AssembleSinglePage(const SinglePage& page);

// One page per stream, all sharing the record's media box, resources and
// extra objects (5..n+4); page 1 is object 3 with stream 4, page p >= 2 is
// object n+2p+1 with stream n+2p+2. The record's content is not used; an
// empty list of streams is a programming fault.
std::string AssemblePageStreams(std::span<const std::string> streams, const SinglePage& page);

// A stream object: "<<" entries "/Length n>>\nstream\n" data "\nendstream\n".
Object StreamObject(int id, std::string_view entries, std::string_view data);
Object DictObject(int id, std::string_view dict);

// "0 0 " + Coord(width) + " " + Coord(height).
std::string MediaBoxOf(double width, double height);

}  // namespace kalvento::documents::pdfwriter
