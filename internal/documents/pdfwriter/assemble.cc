/*
 * Builds whole PDF files in memory from numbered objects. Assemble alone writes the header,
 * objects, cross-reference table and trailer; the page functions choose ids, make the bodies and
 * hand it the list. In the page skeletons object 1 is the catalog and object 2 the page tree, and
 * fixed strings refer to them by those numbers. Wrong numbering by a caller surfaces as a panic in
 * Assemble.
 */
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "internal/documents/pdfwriter/number.h"
#include "internal/documents/pdfwriter/pdfwriter.h"
#include "internal/documents/pdfwriter/xref.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/format/format.h"

namespace kalvento::documents::pdfwriter {
namespace {

void AppendInt(std::string& out, long long v) { out += std::to_string(v); }

// Both views come without their outer brackets, which are added here. The parent is fixed as
// object 2, so the page tree must keep that id.
std::string PageDict(std::string_view media_box, int contents_id, std::string_view resources) {
  std::string out = "<</Type/Page/Parent 2 0 R/MediaBox[";
  out += media_box;
  out += "]/Contents ";
  AppendInt(out, contents_id);
  out += " 0 R/Resources<<";
  out += resources;
  out += ">>>>";
  return out;
}

std::string PagesTree(std::span<const int> page_ids) {
  std::string out = "<</Type/Pages/Kids[";
  for (std::size_t i = 0; i < page_ids.size(); ++i) {
    if (i > 0) out += ' ';
    AppendInt(out, page_ids[i]);
    out += " 0 R";
  }
  out += "]/Count ";
  AppendInt(out, static_cast<long long>(page_ids.size()));
  out += ">>";
  return out;
}

constexpr std::string_view kCatalog = "<</Type/Catalog/Pages 2 0 R>>";

}  // namespace

// Takes the list by value because it sorts it. A body follows "0 obj" without a space, so it has
// to begin with a delimiter such as <<.
std::string Assemble(std::vector<Object> objects) {
  std::sort(objects.begin(), objects.end(),
            [](const Object& a, const Object& b) { return a.id < b.id; });
  const std::size_t n = objects.size();
  // Once sorted, index i must hold id i + 1, which catches gaps, duplicates and ids below 1 alike:
  // 1, 2, 4 fails at position 3. The offsets collected below carry no ids and rely on this.
  for (std::size_t i = 0; i < n; ++i) {
    if (objects[i].id != static_cast<int>(i + 1)) {
      throw errs::Panic(
          format::Sprintf("pdfwriter: object ids must be 1..%d without gaps, got %d at position %d",
                          n, objects[i].id, i + 1));
    }
  }
  std::size_t size = 64 + 20 * (n + 1);
  for (const Object& o : objects) size += o.body.size() + 24;
  std::string out;
  out.reserve(size);
  out += "%PDF-1.4\n";
  XrefRun all{.first = 0, .offsets = {}};
  all.offsets.reserve(n);
  for (const Object& o : objects) {
    all.offsets.push_back(static_cast<std::int64_t>(out.size()));
    AppendInt(out, o.id);
    out += " 0 obj";
    out += o.body;
    out += "endobj\n";
  }
  // Taken before the table is appended, because startxref has to point at the xref keyword.
  const std::size_t xref = out.size();
  AppendXrefTable(out, std::span(&all, 1));
  out += "trailer<</Size ";
  AppendInt(out, static_cast<long long>(n + 1));
  out += "/Root 1 0 R>>\n";
  AppendStartxref(out, static_cast<std::int64_t>(xref));
  return out;
}

std::string AssemblePages(std::span<const Page> pages) {
  std::vector<Object> objects;
  objects.reserve(2 + 2 * pages.size());
  objects.push_back(DictObject(1, kCatalog));
  std::vector<int> page_ids;
  page_ids.reserve(pages.size());
  // Page i, counted from 0, has its stream at 2i + 3 and its page object at 2i + 4. This must
  // agree with stream_id + 1 below, or the tree would point at the wrong objects.
  for (std::size_t i = 0; i < pages.size(); ++i) page_ids.push_back(static_cast<int>(2 * i + 4));
  objects.push_back(DictObject(2, PagesTree(page_ids)));
  for (std::size_t i = 0; i < pages.size(); ++i) {
    const int stream_id = static_cast<int>(2 * i + 3);
    objects.push_back(StreamObject(stream_id, "", pages[i].stream));
    objects.push_back(DictObject(
        stream_id + 1,
        PageDict(MediaBoxOf(pages[i].width, pages[i].height), stream_id, kFontResources)));
  }
  return Assemble(std::move(objects));
}

std::string AssemblePage(const Page& page) { return AssemblePages(std::span(&page, 1)); }

std::string AssembleSinglePage(const SinglePage& page) {
  return AssemblePageStreams(std::span(&page.content, 1), page);
}

// Makes one page per stream, all sharing the media box, resources and extra objects of page;
// page.content is not read. The extra objects must be numbered from 5 without gaps, as page 1 and
// its stream take 3 and 4.
std::string AssemblePageStreams(std::span<const std::string> streams, const SinglePage& page) {
  if (streams.empty()) throw errs::Panic("pdfwriter: page streams cannot be empty");
  const int extra = static_cast<int>(page.objects.size());
  // Page 1 is object 3 with stream 4; later pages follow the extra objects.
  auto page_id = [extra](int p) { return p == 1 ? 3 : extra + 2 * p + 1; };
  // With extra objects 5 and 6, page 2 is object 2 + 4 + 1 = 7 and page 3 is 9, each followed by
  // its stream.
  std::vector<int> page_ids;
  page_ids.reserve(streams.size());
  for (std::size_t p = 1; p <= streams.size(); ++p)
    page_ids.push_back(page_id(static_cast<int>(p)));
  std::vector<Object> objects;
  objects.reserve(2 + extra + 2 * streams.size());
  objects.push_back(DictObject(1, kCatalog));
  objects.push_back(DictObject(2, PagesTree(page_ids)));
  for (std::size_t i = 0; i < streams.size(); ++i) {
    const int id = page_ids[i];
    objects.push_back(DictObject(id, PageDict(page.media_box, id + 1, page.resources)));
    objects.push_back(StreamObject(id + 1, "", streams[i]));
  }
  objects.insert(objects.end(), page.objects.begin(), page.objects.end());
  return Assemble(std::move(objects));
}

// entries come without << and >> and must not hold /Length, which is added here. The newline
// before endstream is not counted in it.
Object StreamObject(int id, std::string_view entries, std::string_view data) {
  std::string body;
  body.reserve(entries.size() + data.size() + 48);
  body += "<<";
  body += entries;
  body += "/Length ";
  AppendInt(body, static_cast<long long>(data.size()));
  body += ">>\nstream\n";
  body += data;
  body += "\nendstream\n";
  return {id, std::move(body)};
}

Object DictObject(int id, std::string_view dict) { return {id, std::string(dict)}; }

std::string MediaBoxOf(double width, double height) {
  return "0 0 " + Coord(width) + " " + Coord(height);
}

}  // namespace kalvento::documents::pdfwriter
