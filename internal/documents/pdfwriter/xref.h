#pragma once

// The cross-reference part of a PDF file, as both the writer of whole files
// (Assemble) and the incremental update of an existing one write it.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace kalvento::documents::pdfwriter {

// One subsection of a classic cross-reference table: the number of its
// first object and the byte offsets of its objects in number order.
struct XrefRun {
  std::int64_t first = 0;
  std::vector<std::int64_t> offsets;
};

// "xref" and a line feed, then per subsection "first count" and a line feed
// and one 20-byte in-use entry per object ("0000000123 00000 n " and a line
// feed). A subsection that starts at object 0 opens with the head of the
// free list ("0000000000 65535 f "), which its count includes, and its
// offsets are those of objects 1, 2, ...
void AppendXrefTable(std::string& out, std::span<const XrefRun> runs);

// "startxref", a line feed, the section's offset, a line feed and "%%EOF".
void AppendStartxref(std::string& out, std::int64_t offset);

}  // namespace kalvento::documents::pdfwriter
