#pragma once

// The toolkit's reader: opens a PDF held in memory, merges its
// cross-reference data (classic tables, cross-reference streams, hybrid
// files, chains of updates), hands out objects by number (also from object
// streams) and answers what the rewrites ask about pages. It is lazy and
// read-only: objects are parsed on demand and cached, and the input bytes,
// which the document views and never copies, must outlive it.
//
// Every failure wraps kErrNotRewritable. A document belongs to the one task
// that rewrites it; nothing is locked.

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "internal/documents/pdf/syntax.h"
#include "internal/platform/errs/errs.h"

namespace kalvento::documents::pdf {

// One cross-reference entry of an object in use.
struct XrefEntry {
  std::int64_t offset = 0;     // for an object stored on its own
  std::int64_t container = 0;  // for one inside an object stream
  std::int64_t index = 0;
  bool compressed = false;
};

// A normalised rectangle in PDF points: x0 <= x1, y0 <= y1.
struct PDFRect {
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

// Limits that the format leaves open and hostile files would exploit.
inline constexpr int kMaxNestedObjectParses = 64;
inline constexpr std::int64_t kInflateCeiling = 52'428'800;
// All inflating for one document together; past it a file that makes the
// reader inflate the same large streams again and again is refused.
inline constexpr std::int64_t kMaxInflatedPerDocument = 5 * kInflateCeiling;

class PDFDocument {
 public:
  // The one way to open a document.
  static errs::Result<std::unique_ptr<PDFDocument>> Read(std::string_view raw);

  // The value itself, or what the chain of references leads to.
  errs::Result<PDFValue> Resolve(const PDFValue& value);
  // The object's parsed value; PDF null for a number without an entry.
  errs::Result<PDFValue> Object(std::int64_t number);
  // The object, which must be a dictionary (the value holds a PDFDict).
  errs::Result<PDFValue> DictAt(std::int64_t number);
  errs::Result<PDFValue> Catalog();
  // The pages in document order, never empty on success.
  errs::Result<std::vector<std::int64_t>> Pages();
  // The key's value on the page or its nearest ancestor, resolved; absent
  // when no node on the way has it.
  errs::Result<PDFValue> Inherited(std::int64_t page, std::string_view key);
  errs::Result<PDFRect> MediaBox(std::int64_t page);
  // 0, 90, 180 or 270.
  errs::Result<int> Rotation(std::int64_t page);
  // The page's /Contents as a list of values (references, as a rule).
  errs::Result<std::vector<PDFValue>> ContentRefs(std::int64_t page);
  // The first object number that the file neither declares nor lists.
  std::int64_t NextObjectNumber() const;

  errs::Result<std::string> DecodeStream(const PDFStream& stream);
  errs::Result<PDFRect> RectangleOf(const PDFValue& value, std::string_view key);

  std::string_view raw() const { return raw_; }
  const std::map<std::int64_t, XrefEntry>& entries() const { return entries_; }
  const PDFDict& trailer() const { return trailer_; }
  std::int64_t startxref() const { return startxref_; }
  bool xref_is_stream() const { return xref_is_stream_; }
  // How many times an object stream was decoded so far.
  std::size_t object_stream_decodes() const { return object_stream_decodes_; }

 private:
  explicit PDFDocument(std::string_view raw) : raw_(raw) {}

  errs::Result<void> ReadSections();
  errs::Result<PDFDict> ReadSection(std::int64_t offset);
  errs::Result<PDFDict> ReadClassicTable(std::string_view input);
  errs::Result<PDFDict> ReadCrossReferenceStream(std::int64_t offset);
  void MergeTrailer(const PDFDict& section);
  void Record(std::int64_t number, const XrefEntry& entry);
  errs::Result<PDFValue> ParseIndirectAt(std::int64_t offset);
  errs::Result<PDFValue> ReadStreamBody(PDFDict dict, std::string_view input);
  errs::Result<PDFValue> ObjectFromStream(std::int64_t container, std::int64_t index);

  std::string_view raw_;
  std::map<std::int64_t, XrefEntry> entries_;
  PDFDict trailer_;
  std::int64_t startxref_ = -1;
  bool xref_is_stream_ = false;
  std::map<std::int64_t, PDFValue> cache_;
  std::set<std::int64_t> resolving_;
  // The last decoded object stream: the objects of one page tree usually
  // share a few, so taking them one after another inflates each once.
  // Objects taken from it own their strings, so it may be dropped.
  std::int64_t last_container_ = -1;
  std::string last_stream_;
  std::size_t object_stream_decodes_ = 0;
  // Bytes inflated for this document so far, against kMaxInflatedPerDocument.
  std::int64_t inflated_ = 0;
};

inline errs::Result<std::unique_ptr<PDFDocument>> ReadPDF(std::string_view raw) {
  return PDFDocument::Read(raw);
}

// Decoding steps, exposed for their tests.
errs::Result<std::string> Inflate(std::string_view data, std::int64_t ceiling = kInflateCeiling);
errs::Result<std::string> ApplyPredictor(std::string data, const PDFValue& params);
std::int64_t LastStartxref(std::string_view raw);
// A PDF number used as an integer: truncated toward zero, clamped to the
// 64-bit range (not-a-number gives 0).
std::int64_t TruncateToInt(double value);

}  // namespace kalvento::documents::pdf
