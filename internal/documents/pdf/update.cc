/*
 * Writes the new objects into a buffer of their own, noting where each will stand in the joined
 * file, then adds a cross-reference section of the same kind as the input's newest one. The steps
 * depend on their order: sorting comes before grouping into runs, and the section's offset is
 * known only once the last object is written. Offsets count from the start of the whole result, so
 * each includes the length of the input in front. The input and the update are joined at the end.
 */
#include "internal/documents/pdf/update.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>

#include "internal/documents/pdf/reader.h"
#include "internal/documents/pdfwriter/xref.h"
#include "internal/platform/format/format.h"

namespace kalvento::documents::pdf {
namespace {

using OffsetTable = std::map<std::int64_t, std::int64_t>;

// A stretch of consecutive object numbers, from first to first + count - 1. Both kinds of
// cross-reference section list their entries by such stretches.
struct Run {
  std::int64_t first = 0;
  std::int64_t count = 0;
};

// Needs ascending numbers, as only the last run can grow. 5, 6, 9 gives {5, 2} and {9, 1}.
std::vector<Run> Runs(const std::vector<std::int64_t>& sorted) {
  std::vector<Run> runs;
  for (std::int64_t number : sorted) {
    if (!runs.empty() && number == runs.back().first + runs.back().count) {
      ++runs.back().count;
    } else {
      runs.push_back({number, 1});
    }
  }
  return runs;
}

// /Root, /Encrypt, /Info and /ID as the merged trailer has them.
PDFDict CarriedTrailerKeys(const PDFDocument& doc) {
  PDFDict carried;
  // The order of this list is the order in the output, because the dictionary keeps insertion
  // order. Keys outside it are dropped; /Size and /Prev are set afresh by the section writers.
  for (std::string_view key : {"Root", "Encrypt", "Info", "ID"}) {
    if (doc.trailer().Has(key)) carried.Set(key, doc.trailer().Get(key));
  }
  return carried;
}

// Writes the table and its trailer. The index `at` runs through the sorted numbers in step with
// the runs, so each offset lands under its own number. Each number needs an entry in offsets, or
// at() throws.
void WriteClassicSection(std::string& out, const std::vector<std::int64_t>& sorted,
                         const OffsetTable& offsets, std::int64_t size, std::int64_t prev,
                         PDFDict trailer) {
  std::vector<pdfwriter::XrefRun> table;
  std::size_t at = 0;
  for (const Run& run : Runs(sorted)) {
    pdfwriter::XrefRun& written = table.emplace_back(pdfwriter::XrefRun{run.first, {}});
    for (std::int64_t i = 0; i < run.count; ++i)
      written.offsets.push_back(offsets.at(sorted[at++]));
  }
  pdfwriter::AppendXrefTable(out, table);
  trailer.Set("Size", MakeNumber(static_cast<double>(size)));
  trailer.Set("Prev", MakeNumber(static_cast<double>(prev)));
  out.append("trailer");
  WriteDictTo(out, trailer);
  out.push_back('\n');
}

// Writes the section as a stream object, which needs a number and an entry of its own. It takes
// `size`, which is above all numbers in use, so appending it keeps the list ascending. The
// caller's offset table gains that entry too, while `sorted` is a copy.
void WriteCrossReferenceStream(std::string& out, std::vector<std::int64_t> sorted,
                               OffsetTable& offsets, std::int64_t size, std::int64_t prev,
                               std::int64_t section_offset, PDFDict dict) {
  offsets[size] = section_offset;
  sorted.push_back(size);
  std::vector<PDFValue> index;
  for (const Run& run : Runs(sorted)) {
    index.push_back(MakeNumber(static_cast<double>(run.first)));
    index.push_back(MakeNumber(static_cast<double>(run.count)));
  }
  std::string data;
  for (std::int64_t number : sorted) {
    const auto offset = static_cast<std::uint32_t>(offsets.at(number));
    // Each entry takes seven bytes, matching the widths 1, 4, 2 in /W: type 1 for an object in
    // plain form, the offset with its high byte first, and generation 0. Offset 9000 is written as
    // 01 00 00 23 28 00 00.
    data.push_back('\x01');
    for (int shift = 24; shift >= 0; shift -= 8) data.push_back(static_cast<char>(offset >> shift));
    data.append(2, '\0');
  }
  dict.Set("Type", MakeName("XRef"));
  // One more than `size`, because this stream now holds the highest number.
  dict.Set("Size", MakeNumber(static_cast<double>(size + 1)));
  dict.Set("Index", MakeArray(std::move(index)));
  dict.Set("W", MakeArray({MakeNumber(1), MakeNumber(4), MakeNumber(2)}));
  dict.Set("Prev", MakeNumber(static_cast<double>(prev)));
  dict.Set("Length", MakeNumber(static_cast<double>(data.size())));
  out.append(format::Sprintf("%d 0 obj\n", size));
  WriteValueTo(out, MakeStream(std::move(dict), data));
  out.append("\nendobj\n");
}

}  // namespace

errs::Result<std::string> AppendPDFUpdate(std::string_view input,
                                          std::vector<PDFIndirect> objects) {
  // The input is read even when there is nothing to append, so bytes that are no PDF are refused
  // with an empty list as well.
  KV_ASSIGN_OR_RETURN(std::unique_ptr<PDFDocument> doc, ReadPDF(input));
  if (doc->trailer().Has("Encrypt")) {
    return errs::Fail(errs::Errorf("%w: the document is encrypted", kErrNotRewritable));
  }
  if (objects.empty()) return std::string(input);
  // Sorting gives Runs the ascending numbers it needs and makes the result independent of the
  // caller's order.
  std::sort(objects.begin(), objects.end(),
            [](const PDFIndirect& a, const PDFIndirect& b) { return a.number < b.number; });
  // The update is written on its own and joined to the input once: copying
  // a large document is the main cost of a rewrite.
  const bool newline = !input.ends_with('\n');
  // Where the update's first byte will stand in the result. An input of 9000 bytes gives 9000 if
  // it ends in a newline, and 9001 if one has to be added.
  const auto base = static_cast<std::int64_t>(input.size() + (newline ? 1 : 0));
  std::string update;
  OffsetTable offsets;
  std::vector<std::int64_t> sorted;
  for (const PDFIndirect& object : objects) {
    offsets[object.number] = base + static_cast<std::int64_t>(update.size());
    sorted.push_back(object.number);
    update.append(format::Sprintf("%d 0 obj\n", object.number));
    WriteValueTo(update, object.value);
    update.append("\nendobj\n");
  }
  // One above the highest number in the input or in the update. The list is not empty here, so
  // back() has an element to return.
  const std::int64_t size = std::max(doc->NextObjectNumber(), sorted.back() + 1);
  // Taken before the section is written, so it points at the section's first byte. Both /startxref
  // and the stream's entry for itself use it.
  const std::int64_t section_offset = base + static_cast<std::int64_t>(update.size());
  if (doc->xref_is_stream()) {
    WriteCrossReferenceStream(update, sorted, offsets, size, doc->startxref(), section_offset,
                              CarriedTrailerKeys(*doc));
  } else {
    WriteClassicSection(update, sorted, offsets, size, doc->startxref(), CarriedTrailerKeys(*doc));
  }
  pdfwriter::AppendStartxref(update, section_offset);
  update.push_back('\n');
  std::string out;
  out.reserve(static_cast<std::size_t>(base) + update.size());
  out.append(input);
  if (newline) out.push_back('\n');
  out.append(update);
  return out;
}

}  // namespace kalvento::documents::pdf
