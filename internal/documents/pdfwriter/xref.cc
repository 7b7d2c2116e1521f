/*
 * Appends the classic cross-reference table and the closing startxref lines of a PDF to the
 * caller's string; offsets are written as given, never computed here.
 */
#include "internal/documents/pdfwriter/xref.h"

#include <cstdio>

namespace kalvento::documents::pdfwriter {
namespace {

// Ten digits with leading zeros, then the in-use marker: 20 bytes per entry.
void AppendEntry(std::string& out, std::int64_t offset) {
  // Ten digits, the ten bytes after them and the terminating NUL take 21 bytes.
  char buf[24];
  const int n =
      std::snprintf(buf, sizeof buf, "%010lld 00000 n \n", static_cast<long long>(offset));
  out.append(buf, static_cast<std::size_t>(n));
}

}  // namespace

void AppendXrefTable(std::string& out, std::span<const XrefRun> runs) {
  out += "xref\n";
  for (const XrefRun& run : runs) {
    const bool free_head = run.first == 0;
    out += std::to_string(run.first);
    out += ' ';
    // Three offsets under first 0, for objects 1 to 3, give "0 4".
    out += std::to_string(run.offsets.size() + (free_head ? 1 : 0));
    out += '\n';
    if (free_head) out += "0000000000 65535 f \n";
    for (const std::int64_t offset : run.offsets) AppendEntry(out, offset);
  }
}

void AppendStartxref(std::string& out, std::int64_t offset) {
  out += "startxref\n";
  out += std::to_string(offset);
  out += "\n%%EOF";
}

}  // namespace kalvento::documents::pdfwriter
