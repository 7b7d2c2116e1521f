#pragma once

// Small PDFs made byte by byte for the toolkit's tests, and qpdf's checks of
// them (the scratch folder and the tool runner are the printer tests').

#include <gtest/gtest.h>
#include <zlib.h>

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "devices/printer/printer_test_support.h"
#include "internal/documents/pdf/errors.h"
#include "internal/documents/pdf/syntax.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/format/format.h"

namespace kalvento::documents::pdf::testing {

using devices::printer::testing::Run;
using devices::printer::testing::Scratch;
using devices::printer::testing::ToolRun;

// The written text of a value, for comparing dictionaries.
inline std::string Written(const PDFValue& value) {
  std::string out;
  WriteValueTo(out, value);
  return out;
}

// A file written object by object, its cross-reference data pointing at the
// offsets the objects really have.
class PdfFile {
 public:
  explicit PdfFile(std::string header = "%PDF-1.7\n") : bytes_(std::move(header)) {}

  // "number 0 obj", the body, "endobj"; returns the object's offset.
  std::int64_t Add(std::int64_t number, std::string_view body) {
    const auto offset = static_cast<std::int64_t>(bytes_.size());
    bytes_ += format::Sprintf("%d 0 obj\n", number);
    bytes_.append(body);
    bytes_ += "\nendobj\n";
    pending_[number] = offset;
    return offset;
  }
  void Raw(std::string_view bytes) { bytes_.append(bytes); }

  // A classic table of the objects added since the last section, with the
  // trailer's inner text; returns the table's offset.
  std::int64_t Xref(std::string_view trailer, const std::map<std::int64_t, char>& kinds = {}) {
    const auto offset = static_cast<std::int64_t>(bytes_.size());
    bytes_ += "xref\n";
    for (const auto& [number, at] : pending_) {
      bytes_ += format::Sprintf("%d 1\n%010d 00000 n \n", number, at);
    }
    for (const auto& [number, kind] : kinds) {
      bytes_ += format::Sprintf("%d 1\n0000000000 65535 %c \n", number, kind);
    }
    bytes_ += "trailer\n<< ";
    bytes_.append(trailer);
    bytes_ += " >>\n";
    pending_.clear();
    return offset;
  }

  // A cross-reference stream object with rows of the given widths; its
  // dictionary's inner text holds /Index, /Size, /Root and the like.
  std::int64_t XrefStream(std::int64_t number, std::string_view dict,
                          const std::vector<std::array<std::uint64_t, 3>>& rows,
                          std::array<int, 3> w = {1, 4, 2}) {
    std::string data;
    for (const auto& row : rows) {
      for (int f = 0; f < 3; ++f) {
        for (int k = w[f] - 1; k >= 0; --k) data.push_back(static_cast<char>(row[f] >> (8 * k)));
      }
    }
    pending_.clear();
    return Add(number, format::Sprintf("<< /Type /XRef /W [%d %d %d] %s /Length %d >>\nstream\n",
                                       w[0], w[1], w[2], dict, data.size()) +
                           data + "\nendstream");
  }

  std::string Finish(std::int64_t startxref) const {
    return bytes_ + format::Sprintf("startxref\n%d\n%%%%EOF\n", startxref);
  }
  std::int64_t size() const { return static_cast<std::int64_t>(bytes_.size()); }
  const std::string& bytes() const { return bytes_; }

 private:
  std::string bytes_;
  std::map<std::int64_t, std::int64_t> pending_;
};

inline std::string Deflate(std::string_view data) {
  uLongf size = compressBound(static_cast<uLong>(data.size()));
  std::string out(size, '\0');
  compress2(reinterpret_cast<Bytef*>(out.data()), &size,
            reinterpret_cast<const Bytef*>(data.data()), static_cast<uLong>(data.size()), 9);
  out.resize(size);
  return out;
}

// A stream object's body with the exact /Length.
inline std::string StreamBody(std::string_view dict, std::string_view data) {
  return format::Sprintf("<< %s /Length %d >>\nstream\n", dict, data.size()) + std::string(data) +
         "\nendstream";
}

// A document of `pages` pages with the given media boxes (one per page,
// the last repeated), resources inherited from the page tree root and a
// line of text on each page.
inline std::string SimpleDocument(int pages,
                                  const std::vector<std::string>& boxes = {"0 0 595 842"},
                                  std::string_view page_extra = "") {
  PdfFile f;
  f.Add(1, "<< /Type /Catalog /Pages 2 0 R >>");
  std::string kids;
  for (int i = 0; i < pages; ++i) kids += format::Sprintf("%d 0 R ", 10 + 2 * i);
  f.Add(2, format::Sprintf(
               "<< /Type /Pages /Kids [%s] /Count %d /Resources << /Font << /F1 3 0 R >> >> >>",
               kids, pages));
  f.Add(3, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  for (int i = 0; i < pages; ++i) {
    const std::string& box = boxes[std::min<std::size_t>(i, boxes.size() - 1)];
    f.Add(10 + 2 * i,
          format::Sprintf("<< /Type /Page /Parent 2 0 R /MediaBox [%s] /Contents %d 0 R %s >>", box,
                          11 + 2 * i, page_extra));
    f.Add(11 + 2 * i,
          StreamBody("", format::Sprintf("BT /F1 12 Tf 20 20 Td (Seite %d) Tj ET", i + 1)));
  }
  return f.Finish(f.Xref(format::Sprintf("/Size %d /Root 1 0 R", 10 + 2 * pages)));
}

// qpdf rewrites a document with the given options (e.g.
// "--object-streams=generate"); ids are fixed so the bytes repeat.
inline std::string Qpdf(const Scratch& scratch, std::string_view input, std::string_view options) {
  const std::string in = scratch.Write("qpdf-in.pdf", input);
  const ToolRun run =
      Run(format::Sprintf("qpdf --static-id %s %s %s", options, in, scratch.Path("qpdf-out.pdf")));
  EXPECT_LE(run.status, 3) << run.output;  // 3: warnings only
  return scratch.Read("qpdf-out.pdf");
}

// qpdf --check passes without warnings.
inline ::testing::AssertionResult QpdfChecks(const Scratch& scratch, std::string_view pdf) {
  const ToolRun run = Run("qpdf --check " + scratch.Write("check.pdf", pdf));
  if (run.status == 0 && run.output.find("WARNING") == std::string::npos) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << run.output;
}

// The detail of a failure that wraps the not-rewritable sentinel, or a
// description of what else came back.
template <class T>
std::string Refusal(const errs::Result<T>& result) {
  if (result) return "<success>";
  if (!errs::Is(result.error(), kErrNotRewritable))
    return "<other: " + result.error().Message() + ">";
  const std::string text = result.error().Message();
  const std::string prefix = kErrNotRewritable.Message() + ": ";
  return text.starts_with(prefix) ? text.substr(prefix.size()) : text;
}

}  // namespace kalvento::documents::pdf::testing
