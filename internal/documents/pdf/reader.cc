/*
 * Turns the raw bytes of a PDF into an object table, a merged trailer and parsed objects. Read()
 * takes the offset after the last startxref, and ReadSections() follows the sections from there
 * back through /Prev, filling entries_ and trailer_, where the first value stored wins. Later
 * queries go through Object(), which parses at a file offset or inside a decoded object stream and
 * caches the result. Parsing can come back to Object() through Resolve(), for instance for a
 * stream's /Length, so resolving_ stops loops. DecodeStream() serves cross-reference streams and
 * object streams alike, and the page queries build on DictAt() and Resolve().
 */
#include "internal/documents/pdf/reader.h"

#include <zlib.h>

#include <charconv>
#include <cmath>
#include <deque>
#include <limits>
#include <string>

#include "internal/platform/format/format.h"

namespace kalvento::documents::pdf {
namespace {

constexpr std::size_t kStartxrefWindow = 2048;
// Counts queue entries taken, skipped offsets included. Sections still queued after that are left
// unread without an error.
constexpr int kMaxSectionTurns = 256;
constexpr int kMaxReferenceLookups = 32;
// Inner nodes count too. Once Pages() has visited this many, it passes over the remaining entries
// without an error.
constexpr std::size_t kMaxPageTreeNodes = 4096;

// The %w keeps kErrNotRewritable in the chain. Callers that need arguments in the message call
// Errorf themselves with the same prefix.
errs::Error Refuse(std::string detail) { return errs::Errorf("%w: %s", kErrNotRewritable, detail); }

// The regular token at the start as a signed decimal integer.
bool ReadInteger(std::string_view& input, std::int64_t& out) {
  // The whole token has to be a number: "12abc" is refused and input stays where it was, though
  // out may already hold 12. Callers must not use out after a false return.
  const std::size_t n = RegularTokenLength(input);
  std::string_view token = input.substr(0, n);
  // from_chars takes a minus sign but no plus sign, so the plus is removed by hand. The checks
  // around it keep "+-5" and "++5" from passing as numbers.
  if (token.starts_with('+')) {
    token.remove_prefix(1);
    if (token.starts_with('-')) return false;
  }
  if (token.empty() || token.front() == '+') return false;
  auto [ptr, ec] = std::from_chars(token.data(), token.data() + token.size(), out);
  if (ec != std::errc() || ptr != token.data() + token.size()) return false;
  input.remove_prefix(n);
  return true;
}

// A direct number's integer value, or nothing.
bool DirectInt(const PDFValue& value, std::int64_t& out) {
  // References are not followed here, and out keeps its old value on failure. NextObjectNumber()
  // and others rely on the return value to tell a missing key from a zero.
  const PDFNumber* n = value.As<PDFNumber>();
  if (n == nullptr) return false;
  out = TruncateToInt(n->value);
  return true;
}

// One item that is not a direct number fails the whole array. The caller decides what that means:
// ReadCrossReferenceStream() refuses a bad /W but replaces a bad /Index with the default range.
errs::Result<std::vector<std::int64_t>> IntArrayFrom(const PDFDict& dict, std::string_view key) {
  const PDFValue value = dict.Get(key);
  if (value.absent()) return errs::Fail(errs::Errorf("%w: /%s is absent", kErrNotRewritable, key));
  const PDFArray* array = value.As<PDFArray>();
  if (array == nullptr) {
    return errs::Fail(errs::Errorf("%w: /%s is not an array", kErrNotRewritable, key));
  }
  std::vector<std::int64_t> out;
  for (const PDFValue& item : array->items) {
    std::int64_t v = 0;
    if (!DirectInt(item, v)) {
      return errs::Fail(
          errs::Errorf("%w: /%s carries something that is not a number", kErrNotRewritable, key));
    }
    out.push_back(v);
  }
  return out;
}

// Picks the neighbour closest to a + b - c. With a=10, b=20, c=12 the estimate is 18, the
// distances are 8, 2 and 6, and b is returned. Ties go to a, then b, then c; PNG fixes that order,
// so swapping the tests would corrupt rows. The sum needs int because it can run from -255 to 510.
std::uint8_t Paeth(std::uint8_t a, std::uint8_t b, std::uint8_t c) {
  const int p = int{a} + int{b} - int{c};
  const int pa = std::abs(p - a);
  const int pb = std::abs(p - b);
  const int pc = std::abs(p - c);
  if (pa <= pb && pa <= pc) return a;
  if (pb <= pc) return b;
  return c;
}

// Works in place from left to right: row[i - bpp] must already be decoded when it is read, and
// prev must be the finished row above. The first bpp bytes have no left neighbour and use 0.
void UndoPNGRow(std::uint8_t type, std::uint8_t* row, const std::uint8_t* prev, std::size_t len,
                std::size_t bpp) {
  for (std::size_t i = 0; i < len; ++i) {
    const std::uint8_t left = i >= bpp ? row[i - bpp] : 0;
    const std::uint8_t up = prev[i];
    const std::uint8_t upper_left = i >= bpp ? prev[i - bpp] : 0;
    switch (type) {
      case 1:
        row[i] = static_cast<std::uint8_t>(row[i] + left);
        break;
      case 2:
        row[i] = static_cast<std::uint8_t>(row[i] + up);
        break;
      case 3:
        // The sum is made in int so that its ninth bit survives: left 200 and up 100 give 150,
        // where an 8-bit sum would give 22.
        row[i] = static_cast<std::uint8_t>(row[i] + ((int{left} + int{up}) >> 1));
        break;
      case 4:
        row[i] = static_cast<std::uint8_t>(row[i] + Paeth(left, up, upper_left));
        break;
      default:
        return;  // type 0 adds nothing; unknown types leave the row as it is
    }
  }
}

// The value with every string holding its own bytes, so that it outlives
// the decoded data it was read from.
PDFValue Detached(const PDFValue& value) {
  // ObjectFromStream() needs this because its results go into cache_, while last_stream_ is
  // overwritten when another container is decoded. Strings can sit at any depth, hence the
  // recursion through arrays and dictionaries.
  if (const PDFString* s = value.As<PDFString>()) return MakeOwnedString(s->raw);
  if (const PDFArray* array = value.As<PDFArray>()) {
    std::vector<PDFValue> items;
    items.reserve(array->items.size());
    for (const PDFValue& item : array->items) items.push_back(Detached(item));
    return MakeArray(std::move(items));
  }
  if (const PDFDict* dict = value.As<PDFDict>()) {
    PDFDict copy;
    for (const std::string& key : dict->keys()) copy.Set(key, Detached(dict->Get(key)));
    return MakeDict(std::move(copy));
  }
  return value;
}

}  // namespace

std::int64_t TruncateToInt(double value) {
  if (std::isnan(value)) return 0;
  // The bound is 2^63, one more than the largest 64-bit integer, and converting a double outside
  // the range is undefined in C++. The two comparisons also catch the infinities.
  if (value >= 9.2233720368547758e18) return std::numeric_limits<std::int64_t>::max();
  if (value <= -9.2233720368547758e18) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(value);
}

std::int64_t LastStartxref(std::string_view raw) {
  const std::string_view window =
      raw.size() > kStartxrefWindow ? raw.substr(raw.size() - kStartxrefWindow) : raw;
  // The last match counts, since an updated file carries one startxref per update. A keyword that
  // begins before the window is not found, and -1 is returned as for a file without one.
  const std::size_t at = window.rfind("startxref");
  if (at == std::string_view::npos) return -1;
  std::string_view rest = SkipPDFSpace(window.substr(at + 9));
  std::int64_t offset = 0;
  if (!ReadInteger(rest, offset)) return -1;
  return offset;
}

errs::Result<std::string> Inflate(std::string_view data, std::int64_t ceiling) {
  if (data.size() < 2) {
    return errs::Fail(errs::Errorf("zlib: the stream is too short for its header"));
  }
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return errs::Fail(errs::Errorf("zlib: cannot start inflating"));
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  // avail_in is a uInt, narrower than size_t on 64-bit platforms, so the input is handed over in
  // pieces of at most 1 GiB. fed counts the bytes already handed over.
  z.avail_in = static_cast<uInt>(std::min<std::size_t>(data.size(), 1u << 30));
  std::size_t fed = z.avail_in;
  std::string out;
  char chunk[64 * 1024];
  errs::Error failure;
  for (;;) {
    if (z.avail_in == 0 && fed < data.size()) {
      const std::size_t more = std::min<std::size_t>(data.size() - fed, 1u << 30);
      z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data() + fed));
      z.avail_in = static_cast<uInt>(more);
      fed += more;
    }
    z.next_out = reinterpret_cast<Bytef*>(chunk);
    z.avail_out = sizeof chunk;
    const int rc = inflate(&z, Z_NO_FLUSH);
    out.append(chunk, sizeof chunk - z.avail_out);
    // Checked after each chunk, so memory use passes the ceiling by at most one 64 KiB chunk
    // before the loop stops. Output of exactly the ceiling is accepted.
    if (static_cast<std::int64_t>(out.size()) > ceiling) {
      failure = kErrInflateCeiling;
      break;
    }
    if (rc == Z_STREAM_END) break;
    if (rc == Z_OK) continue;
    // No progress with all input taken: the stream ended early, and what
    // came out so far is the result.
    if (rc == Z_BUF_ERROR) break;
    // Also reached when the stream asks for a preset dictionary, which is not supplied here.
    failure = errs::Errorf("zlib: %s", z.msg != nullptr ? z.msg : "corrupt data");
    break;
  }
  // Frees zlib's state on success and failure alike, which is why the loop leaves by break and
  // keeps its error in failure instead of returning.
  inflateEnd(&z);
  if (failure) return errs::Fail(failure);
  return out;
}

errs::Result<std::string> ApplyPredictor(std::string data, const PDFValue& params) {
  const PDFDict* dict = params.As<PDFDict>();
  if (dict == nullptr) return data;
  std::int64_t predictor = 0;
  // Missing parameters and a predictor of 1 or less mean the data is already plain. Values above 2
  // are all treated as PNG, because each row names its own filter in its first byte.
  if (!DirectInt(dict->Get("Predictor"), predictor) || predictor <= 1) return data;
  if (predictor == 2) {
    return errs::Fail(Refuse("the TIFF predictor is not one this driver undoes"));
  }
  // A missing, non-numeric or non-positive parameter takes its default, so the products below are
  // at least 1 and record is at least 2.
  auto param = [&](std::string_view key, std::int64_t fallback) {
    std::int64_t v = 0;
    return DirectInt(dict->Get(key), v) && v >= 1 ? v : fallback;
  };
  const std::int64_t columns = param("Columns", 1);
  const std::int64_t colors = param("Colors", 1);
  const std::int64_t bits = param("BitsPerComponent", 8);
  std::int64_t pixel_bits = 0;
  std::int64_t row_bits = 0;
  // The three numbers come from the file and can be huge. The margin of 8 leaves room for the + 7
  // used in rounding up to bytes.
  if (__builtin_mul_overflow(colors, bits, &pixel_bits) ||
      __builtin_mul_overflow(pixel_bits, columns, &row_bits) ||
      row_bits > std::numeric_limits<std::int64_t>::max() - 8) {
    return errs::Fail(Refuse("the predictor's row length overflows"));
  }
  const std::int64_t row_len = (row_bits + 7) / 8;
  const auto bpp = static_cast<std::size_t>((pixel_bits + 7) / 8);
  // Each row is stored behind one filter byte. With Columns 5, Colors 1 and 8 bits, row_len is 5,
  // record 6 and bpp 1; 20 input bytes then hold 3 rows, give 15 output bytes, and the last 2
  // bytes are dropped.
  const std::int64_t record = row_len + 1;
  const std::int64_t rows = static_cast<std::int64_t>(data.size()) / record;
  std::string out;
  // Leaves before len bytes are allocated: a row length far beyond the data would otherwise be
  // reserved for the zero row.
  if (rows == 0) return out;
  const auto len = static_cast<std::size_t>(row_len);
  out.reserve(static_cast<std::size_t>(rows) * len);
  std::string zeros(len, '\0');
  for (std::int64_t r = 0; r < rows; ++r) {
    auto* row = reinterpret_cast<std::uint8_t*>(data.data() + r * record);
    // The row above the first counts as zeros. Later rows step back one record and over its filter
    // byte, to data that the previous turn has already decoded in place.
    const auto* prev =
        r == 0 ? reinterpret_cast<const std::uint8_t*>(zeros.data()) : row - record + 1;
    UndoPNGRow(row[0], row + 1, prev, len, bpp);
    out.append(reinterpret_cast<const char*>(row + 1), len);
  }
  return out;
}

errs::Result<std::unique_ptr<PDFDocument>> PDFDocument::Read(std::string_view raw) {
  if (raw.size() < 8 || !raw.starts_with("%PDF-")) {
    return errs::Fail(Refuse("the first bytes are not a PDF header"));
  }
  const std::int64_t startxref = LastStartxref(raw);
  // Covers both the -1 for a missing keyword and a negative number written in the file.
  if (startxref < 0) return errs::Fail(Refuse("the file names no cross-reference section"));
  std::unique_ptr<PDFDocument> doc(new PDFDocument(raw));
  doc->startxref_ = startxref;
  KV_TRY(doc->ReadSections());
  // Also catches a startxref beyond the end of the file: ReadSections() skips that offset and
  // succeeds with an empty trailer.
  if (!doc->trailer_.Has("Root")) {
    return errs::Fail(Refuse("no cross-reference section names a /Root"));
  }
  return doc;
}

errs::Result<void> PDFDocument::ReadSections() {
  // The order of this queue decides which data wins, because Record() and MergeTrailer() keep what
  // came first.
  std::deque<std::int64_t> queue{startxref_};
  std::set<std::int64_t> read;
  for (int turn = 0; !queue.empty() && turn < kMaxSectionTurns; ++turn) {
    const std::int64_t offset = queue.front();
    queue.pop_front();
    // An offset seen before is skipped, so a /Prev chain that loops back ends by itself.
    if (offset < 0 || offset >= static_cast<std::int64_t>(raw_.size()) || read.contains(offset)) {
      continue;
    }
    read.insert(offset);
    auto section = ReadSection(offset);
    if (!section) {
      // read.size() is 1 only for the first section actually tried. Its failure refuses the file,
      // while a broken older section is passed over and the rest of the queue is still read.
      if (read.size() == 1) return errs::Fail(section.error());
      continue;
    }
    if (read.size() == 1) xref_is_stream_ = !SkipPDFSpace(raw_.substr(offset)).starts_with("xref");
    MergeTrailer(*section);
    std::int64_t next = 0;
    // For a hybrid file the stream named by /XRefStm is queued before /Prev, so its entries take
    // precedence over those of the older sections.
    if (DirectInt(section->Get("XRefStm"), next)) queue.push_back(next);
    if (DirectInt(section->Get("Prev"), next)) queue.push_back(next);
  }
  return {};
}

errs::Result<PDFDict> PDFDocument::ReadSection(std::int64_t offset) {
  const std::string_view at = SkipPDFSpace(raw_.substr(static_cast<std::size_t>(offset)));
  if (at.starts_with("xref")) return ReadClassicTable(at.substr(4));
  return ReadCrossReferenceStream(offset);
}

void PDFDocument::Record(std::int64_t number, const XrefEntry& entry) {
  // try_emplace leaves an existing entry alone. Sections therefore have to arrive newest first;
  // reading them the other way round would bring back replaced objects.
  entries_.try_emplace(number, entry);
}

errs::Result<PDFDict> PDFDocument::ReadClassicTable(std::string_view input) {
  // Leaves only at the trailer or on an error. At the end of the input ReadInteger() fails on the
  // empty token, so a table without a trailer cannot loop forever.
  for (;;) {
    input = SkipPDFSpace(input);
    if (input.starts_with("trailer")) {
      KV_ASSIGN_OR_RETURN(Parsed parsed, ParsePDFValue(input.substr(7)));
      const PDFDict* dict = parsed.value.As<PDFDict>();
      if (dict == nullptr) return errs::Fail(Refuse("the trailer is not a dictionary"));
      return *dict;
    }
    std::int64_t first = 0;
    std::int64_t count = 0;
    if (!ReadInteger(input, first)) {
      return errs::Fail(Refuse("a cross-reference subsection has no first object number"));
    }
    input = SkipPDFSpace(input);
    if (!ReadInteger(input, count)) {
      return errs::Fail(Refuse("a cross-reference subsection has no length"));
    }
    // Entries are numbered from first: a subsection "5 2" describes objects 5 and 6. A negative
    // count reads no entries.
    for (std::int64_t i = 0; i < count; ++i) {
      std::int64_t offset = 0;
      std::int64_t generation = 0;
      input = SkipPDFSpace(input);
      if (!ReadInteger(input, offset))
        return errs::Fail(Refuse("a cross-reference entry has no offset"));
      input = SkipPDFSpace(input);
      if (!ReadInteger(input, generation)) {
        return errs::Fail(Refuse("a cross-reference entry has no generation"));
      }
      input = SkipPDFSpace(input);
      if (input.empty()) return errs::Fail(Refuse("a cross-reference entry has no kind"));
      const char kind = input.front();
      input.remove_prefix(1);
      if (kind == 'n') {
        // Object numbers past the 64-bit range wrap rather than overflow;
        // such an entry names nothing a page tree reaches.
        const auto number = static_cast<std::int64_t>(static_cast<std::uint64_t>(first) +
                                                      static_cast<std::uint64_t>(i));
        // Recorded at once, so entries read before a later error in the same section stay in
        // entries_.
        Record(number, XrefEntry{.offset = offset});
      }
    }
  }
}

errs::Result<PDFDict> PDFDocument::ReadCrossReferenceStream(std::int64_t offset) {
  // Runs while entries_ is still being filled. If /Length is a reference without an entry yet, it
  // resolves to null and ReadStreamBody() searches for the end instead.
  KV_ASSIGN_OR_RETURN(PDFValue value, ParseIndirectAt(offset));
  const PDFStream* stream = value.As<PDFStream>();
  if (stream == nullptr) {
    return errs::Fail(Refuse("the cross-reference section is neither a table nor a stream"));
  }
  KV_ASSIGN_OR_RETURN(std::string data, DecodeStream(*stream));
  auto w = IntArrayFrom(stream->dict, "W");
  if (!w || w->size() < 3) {
    return errs::Fail(Refuse("a cross-reference stream without a usable /W"));
  }
  std::int64_t row = 0;
  for (std::int64_t width : *w) {
    if (width < 0) return errs::Fail(Refuse("a cross-reference stream with a negative /W"));
    // After this check row is the true sum of all widths, so the subtraction that skips extra
    // columns cannot go below zero.
    if (__builtin_add_overflow(row, width, &row)) {
      return errs::Fail(Refuse("a cross-reference stream ends inside its table"));
    }
  }
  auto index = IntArrayFrom(stream->dict, "Index");
  std::vector<std::int64_t> pairs;
  // /Index holds pairs of first number and count: [0 2 10 1] describes objects 0, 1 and 10.
  // Without a usable one the rows count from 0 up to /Size.
  if (index && !index->empty()) {
    pairs = *index;
  } else {
    std::int64_t size = 0;
    if (!DirectInt(stream->dict.Get("Size"), size)) {
      return errs::Fail(Refuse("a cross-reference stream without /Size"));
    }
    pairs = {0, size};
  }
  // Rows of zero bytes would pass the length check below without using up data, leaving the loop
  // bounded only by a count taken from the file.
  if (row == 0) return errs::Fail(Refuse("a cross-reference stream with zero-width rows"));
  std::size_t at = 0;
  // Reads a big-endian number and moves at forward; the caller has already checked that a full row
  // is left. A width of 0 gives 0, and beyond 8 bytes only the low 64 bits remain.
  const auto field = [&](std::int64_t width) {
    std::uint64_t v = 0;
    for (std::int64_t k = 0; k < width; ++k) v = (v << 8) | static_cast<unsigned char>(data[at++]);
    return v;
  };
  for (std::size_t p = 0; p + 1 < pairs.size(); p += 2) {
    for (std::int64_t i = 0; i < pairs[p + 1]; ++i) {
      // Written as a subtraction because at never exceeds data.size(), whereas at + row could
      // wrap.
      if (static_cast<std::uint64_t>(row) > data.size() - at) {
        return errs::Fail(Refuse("a cross-reference stream ends inside its table"));
      }
      // A type column of width 0 means type 1. With /W [1 2 1] the bytes 01 01 2C 00 give offset
      // 300, and 02 00 0A 03 gives entry 3 of object stream 10.
      const std::uint64_t type = (*w)[0] == 0 ? 1 : field((*w)[0]);
      const std::uint64_t f2 = field((*w)[1]);
      const std::uint64_t f3 = field((*w)[2]);
      // Steps over columns after the third, so that the next row starts at the right byte.
      at += static_cast<std::size_t>(row - (*w)[0] - (*w)[1] - (*w)[2]);
      const auto number = static_cast<std::int64_t>(static_cast<std::uint64_t>(pairs[p]) +
                                                    static_cast<std::uint64_t>(i));
      if (type == 1) {
        Record(number, XrefEntry{.offset = static_cast<std::int64_t>(f2)});
      } else if (type == 2) {
        Record(number, XrefEntry{.container = static_cast<std::int64_t>(f2),
                                 .index = static_cast<std::int64_t>(f3),
                                 .compressed = true});
      }
    }
  }
  return stream->dict;
}

void PDFDocument::MergeTrailer(const PDFDict& section) {
  // Keys already present win, so the newest section's values stay. For a cross-reference stream
  // the whole stream dictionary is merged, and trailer_ can hold keys such as /W too.
  for (const std::string& key : section.keys()) {
    if (!trailer_.Has(key)) trailer_.Set(key, section.Get(key));
  }
}

errs::Result<PDFValue> PDFDocument::Object(std::int64_t number) {
  if (auto it = cache_.find(number); it != cache_.end()) return it->second;
  auto entry = entries_.find(number);
  // The null is not cached, so a number asked for while the sections are still being read can be
  // found once its entry has been recorded.
  if (entry == entries_.end()) return MakeNull();
  // Catches loops across nested calls. A stream 5 whose /Length is "5 0 R" comes back here while 5
  // is being parsed; the error makes ReadStreamBody() fall back to its search.
  if (resolving_.contains(number)) {
    return errs::Fail(
        errs::Errorf("%w: object %d is defined in terms of itself", kErrNotRewritable, number));
  }
  // Bounds the recursion for long chains of different objects, which the loop check above does not
  // stop.
  if (resolving_.size() >= kMaxNestedObjectParses) {
    return errs::Fail(errs::Errorf("%w: object %d needs more than %d nested object parses",
                                   kErrNotRewritable, number, kMaxNestedObjectParses));
  }
  resolving_.insert(number);
  const XrefEntry e = entry->second;
  auto value = e.compressed ? ObjectFromStream(e.container, e.index) : ParseIndirectAt(e.offset);
  // Must happen before the error return, or a failed object would look self-referential on the
  // next request. Failures are not cached and are parsed again.
  resolving_.erase(number);
  if (!value) return errs::Fail(value.error());
  cache_.emplace(number, *value);
  return *value;
}

errs::Result<PDFValue> PDFDocument::Resolve(const PDFValue& value) {
  PDFValue current = value;
  // A result is returned only by the pass after its lookup, so 31 references in a row resolve and
  // 32 are refused. The limit also ends chains of cached references, which no longer pass through
  // resolving_.
  for (int i = 0; i < kMaxReferenceLookups; ++i) {
    const PDFRef* ref = current.As<PDFRef>();
    if (ref == nullptr) return current;
    KV_ASSIGN_OR_RETURN(current, Object(ref->number));
  }
  return errs::Fail(Refuse("a reference chain never ends"));
}

errs::Result<PDFValue> PDFDocument::ParseIndirectAt(std::int64_t offset) {
  if (offset < 0 || offset >= static_cast<std::int64_t>(raw_.size())) {
    return errs::Fail(Refuse("an object offset points outside the file"));
  }
  std::string_view input = SkipPDFSpace(raw_.substr(static_cast<std::size_t>(offset)));
  std::int64_t ignored = 0;
  // Skips the "12 0" of "12 0 obj". ReadInteger() consumes nothing on failure, so the test for
  // "obj" still sees the unread text.
  if (ReadInteger(input, ignored)) {
    input = SkipPDFSpace(input);
    if (ReadInteger(input, ignored)) input = SkipPDFSpace(input);
  }
  if (!input.starts_with("obj")) {
    return errs::Fail(Refuse("no object begins at the offset the table names"));
  }
  KV_ASSIGN_OR_RETURN(Parsed parsed, ParsePDFValue(input.substr(3)));
  const std::string_view rest = SkipPDFSpace(parsed.rest);
  const PDFDict* dict = parsed.value.As<PDFDict>();
  if (dict != nullptr && rest.starts_with("stream")) return ReadStreamBody(*dict, rest.substr(6));
  return parsed.value;
}

errs::Result<PDFValue> PDFDocument::ReadStreamBody(PDFDict dict, std::string_view input) {
  // Removes one line end, "\r\n", "\n" or "\r". Further such bytes belong to the stream's data.
  if (input.starts_with('\r')) input.remove_prefix(1);
  if (input.starts_with('\n')) input.remove_prefix(1);
  // An unusable length, also one that cannot be resolved (a stream that
  // names itself), falls back to the search for "endstream".
  auto length = Resolve(dict.Get("Length"));
  std::int64_t len = -1;
  if (length) {
    if (const PDFNumber* n = length->As<PDFNumber>()) len = TruncateToInt(n->value);
  }
  // The length is trusted only if "endstream" follows it, with white space allowed between. The
  // comparison with input.size() comes first because substr would throw beyond the end.
  if (len >= 0 && len <= static_cast<std::int64_t>(input.size()) &&
      SkipPDFSpace(input.substr(static_cast<std::size_t>(len))).starts_with("endstream")) {
    return MakeStream(std::move(dict), input.substr(0, static_cast<std::size_t>(len)));
  }
  const std::size_t end = input.find("endstream");
  if (end == std::string_view::npos) return errs::Fail(Refuse("a stream is never closed"));
  std::string_view body = input.substr(0, end);
  // Undoes the line end before the keyword, in this order so that "\r\n" goes as a whole.
  if (body.ends_with('\n')) body.remove_suffix(1);
  if (body.ends_with('\r')) body.remove_suffix(1);
  return MakeStream(std::move(dict), body);
}

errs::Result<PDFValue> PDFDocument::ObjectFromStream(std::int64_t container, std::int64_t index) {
  // Consecutive objects from one container skip both the lookup and the decoding.
  if (container != last_container_) {
    // Object streams may not be nested. Refusing here keeps one container from leading to another.
    if (auto e = entries_.find(container); e != entries_.end() && e->second.compressed) {
      return errs::Fail(errs::Errorf("%w: object stream %d is itself inside an object stream",
                                     kErrNotRewritable, container));
    }
    KV_ASSIGN_OR_RETURN(PDFValue value, Object(container));
    const PDFStream* stream = value.As<PDFStream>();
    if (stream == nullptr) {
      return errs::Fail(
          errs::Errorf("%w: object stream %d is not a stream", kErrNotRewritable, container));
    }
    KV_ASSIGN_OR_RETURN(last_stream_, DecodeStream(*stream));
    // Set only after decoding has succeeded, so that last_container_ does not name a container
    // whose data failed to decode.
    last_container_ = container;
    ++object_stream_decodes_;
  }
  const std::string* data = &last_stream_;
  const PDFValue container_value = cache_.at(container);
  const PDFDict& dict = container_value.As<PDFStream>()->dict;
  std::int64_t n = 0;
  std::int64_t first = 0;
  if (!DirectInt(dict.Get("N"), n)) n = 0;
  if (!DirectInt(dict.Get("First"), first)) first = 0;
  if (first < 0) {
    return errs::Fail(
        errs::Errorf("%w: object stream %d has a negative /First", kErrNotRewritable, container));
  }
  // The size test guards the substr calls below: the header occupies the first /First bytes and
  // the objects follow it.
  if (index < 0 || index >= n || static_cast<std::int64_t>(data->size()) < first) {
    return errs::Fail(
        errs::Errorf("%w: object stream %d has no entry %d", kErrNotRewritable, container, index));
  }
  std::string_view header = std::string_view(*data).substr(0, static_cast<std::size_t>(first));
  std::int64_t offset = 0;
  // The header is a list of pairs, object number and offset, without fixed widths, so the pairs
  // before the wanted one have to be read too. Offsets count from /First: with /First 10 and the
  // header "7 0 9 15", index 1 starts at byte 25.
  for (std::int64_t i = 0; i <= index; ++i) {
    std::int64_t number = 0;
    header = SkipPDFSpace(header);
    bool ok = ReadInteger(header, number);
    header = SkipPDFSpace(header);
    ok = ok && ReadInteger(header, offset);
    if (!ok) {
      return errs::Fail(errs::Errorf("%w: object stream %d has a malformed header",
                                     kErrNotRewritable, container));
    }
  }
  if (offset < 0) {
    return errs::Fail(errs::Errorf("%w: object stream %d points before its own body",
                                   kErrNotRewritable, container));
  }
  std::int64_t start = 0;
  if (__builtin_add_overflow(first, offset, &start) ||
      start > static_cast<std::int64_t>(data->size())) {
    return errs::Fail(errs::Errorf("%w: object stream %d points past its own body",
                                   kErrNotRewritable, container));
  }
  KV_ASSIGN_OR_RETURN(
      Parsed parsed,
      ParsePDFValue(std::string_view(*data).substr(static_cast<std::size_t>(start))));
  return Detached(parsed.value);
}

errs::Result<std::string> PDFDocument::DecodeStream(const PDFStream& stream) {
  std::vector<std::string> filters;
  const PDFValue filter = stream.dict.Get("Filter");
  if (const PDFName* name = filter.As<PDFName>()) {
    filters.push_back(name->value);
  } else if (const PDFArray* array = filter.As<PDFArray>()) {
    for (const PDFValue& item : array->items) {
      if (const PDFName* n = item.As<PDFName>()) filters.push_back(n->value);
    }
  }
  std::string data(stream.raw);
  // Filters are undone in the order listed, each on the output of the one before. Without a filter
  // the raw bytes pass straight to the predictor step.
  for (const std::string& f : filters) {
    if (f != "FlateDecode" && f != "Fl") {
      return errs::Fail(errs::Errorf("%w: stream filter %q is not one this driver decodes",
                                     kErrNotRewritable, f));
    }
    auto inflated = Inflate(data);
    if (!inflated) {
      return errs::Fail(errs::Errorf("%w: a stream could not be inflated: %v", kErrNotRewritable,
                                     inflated.error()));
    }
    data = std::move(*inflated);
    // Adds up over the document's lifetime and over repeated decoding of the same stream, so many
    // streams that each stay below the ceiling of Inflate() are still bounded together.
    inflated_ += static_cast<std::int64_t>(data.size());
    if (inflated_ > kMaxInflatedPerDocument) {
      return errs::Fail(errs::Errorf("%w: the document inflates to more than %d bytes in all",
                                     kErrNotRewritable, kMaxInflatedPerDocument));
    }
  }
  PDFValue params = stream.dict.Get("DecodeParms");
  auto resolved = Resolve(params);
  // Parameters that cannot be resolved count as absent, and the data is returned without undoing a
  // predictor.
  params = resolved ? *resolved : PDFValue();
  return ApplyPredictor(std::move(data), params);
}

errs::Result<PDFValue> PDFDocument::DictAt(std::int64_t number) {
  // A reference stored as the object's own value is not followed; it is refused as not being a
  // dictionary.
  KV_ASSIGN_OR_RETURN(PDFValue value, Object(number));
  if (value.As<PDFDict>() == nullptr) {
    return errs::Fail(errs::Errorf("%w: object %d is not a dictionary", kErrNotRewritable, number));
  }
  return value;
}

errs::Result<PDFValue> PDFDocument::Catalog() {
  PDFValue root = trailer_.Get("Root");
  if (root.absent()) root = MakeNull();
  KV_ASSIGN_OR_RETURN(PDFValue catalog, Resolve(root));
  if (catalog.As<PDFDict>() == nullptr) {
    return errs::Fail(Refuse("the document catalog is not a dictionary"));
  }
  return catalog;
}

errs::Result<std::vector<std::int64_t>> PDFDocument::Pages() {
  KV_ASSIGN_OR_RETURN(PDFValue catalog, Catalog());
  const PDFValue root = catalog.As<PDFDict>()->Get("Pages");
  if (root.absent()) return errs::Fail(Refuse("the catalog names no page tree"));
  if (root.As<PDFRef>() == nullptr)
    return errs::Fail(Refuse("the page tree is not an indirect object"));
  // Depth first in the order of the Kids arrays, without recursion: a stack
  // of entries still to visit, checked when taken.
  std::vector<PDFValue> stack{root};
  std::set<std::int64_t> visited;
  std::vector<std::int64_t> pages;
  while (!stack.empty()) {
    const PDFValue item = std::move(stack.back());
    stack.pop_back();
    const PDFRef* ref = item.As<PDFRef>();
    if (ref == nullptr) return errs::Fail(Refuse("a page tree entry is not an indirect object"));
    // A repeated node is skipped, which ends loops in the tree and lists a page only once even if
    // two /Kids arrays name it.
    if (visited.contains(ref->number) || visited.size() >= kMaxPageTreeNodes) continue;
    visited.insert(ref->number);
    KV_ASSIGN_OR_RETURN(PDFValue node, DictAt(ref->number));
    const PDFDict& dict = *node.As<PDFDict>();
    // The absence of /Kids is what makes a node a page; /Type is not consulted.
    if (!dict.Has("Kids")) {
      pages.push_back(ref->number);
      continue;
    }
    KV_ASSIGN_OR_RETURN(PDFValue kids, Resolve(dict.Get("Kids")));
    const PDFArray* array = kids.As<PDFArray>();
    if (array == nullptr) return errs::Fail(Refuse("/Kids is not an array"));
    // Pushed in reverse so that the first child is on top: for [3 0 R 4 0 R], object 3 and
    // everything below it is visited before 4.
    stack.insert(stack.end(), array->items.rbegin(), array->items.rend());
  }
  if (pages.empty()) return errs::Fail(Refuse("the document has no pages"));
  return pages;
}

errs::Result<PDFValue> PDFDocument::Inherited(std::int64_t page, std::string_view key) {
  std::set<std::int64_t> visited;
  std::int64_t number = page;
  // The set ends a /Parent chain that runs in a circle; the key then counts as absent. An ancestor
  // that is not a dictionary is an error instead.
  while (number != 0 && !visited.contains(number)) {
    visited.insert(number);
    KV_ASSIGN_OR_RETURN(PDFValue node, DictAt(number));
    const PDFDict& dict = *node.As<PDFDict>();
    if (dict.Has(key)) return Resolve(dict.Get(key));
    const PDFRef* parent = dict.Get("Parent").As<PDFRef>();
    if (parent == nullptr) break;
    number = parent->number;
  }
  return PDFValue();
}

errs::Result<PDFRect> PDFDocument::RectangleOf(const PDFValue& value, std::string_view key) {
  const PDFArray* array = value.As<PDFArray>();
  if (array == nullptr || array->items.size() != 4) {
    return errs::Fail(errs::Errorf("%w: /%s is not a rectangle", kErrNotRewritable, key));
  }
  double v[4];
  for (int i = 0; i < 4; ++i) {
    // Single coordinates may be references, so each is resolved before its type is checked.
    KV_ASSIGN_OR_RETURN(PDFValue item, Resolve(array->items[i]));
    const PDFNumber* n = item.As<PDFNumber>();
    if (n == nullptr) {
      return errs::Fail(
          errs::Errorf("%w: /%s carries something that is not a number", kErrNotRewritable, key));
    }
    v[i] = n->value;
  }
  // The corners may come in either order: [612 792 0 0] becomes 0, 0, 612, 792.
  const PDFRect r{std::min(v[0], v[2]), std::min(v[1], v[3]), std::max(v[0], v[2]),
                  std::max(v[1], v[3])};
  if (r.x1 - r.x0 == 0 || r.y1 - r.y0 == 0) {
    return errs::Fail(errs::Errorf("%w: /%s has no area", kErrNotRewritable, key));
  }
  return r;
}

errs::Result<PDFRect> PDFDocument::MediaBox(std::int64_t page) {
  KV_ASSIGN_OR_RETURN(PDFValue box, Inherited(page, "MediaBox"));
  // There is no default page size: an absent box is not an array, so RectangleOf() refuses it.
  return RectangleOf(box, "MediaBox");
}

errs::Result<int> PDFDocument::Rotation(std::int64_t page) {
  KV_ASSIGN_OR_RETURN(PDFValue rotate, Inherited(page, "Rotate"));
  const PDFNumber* n = rotate.As<PDFNumber>();
  if (n == nullptr) return 0;
  // The remainder keeps the sign, so a full turn is added to negative angles: -90 becomes 270.
  // Other angles go down to a quarter turn, 100 to 90, and a missing or non-numeric value gives 0.
  std::int64_t degrees = TruncateToInt(n->value) % 360;
  if (degrees < 0) degrees += 360;
  return static_cast<int>(degrees / 90 * 90);
}

errs::Result<std::vector<PDFValue>> PDFDocument::ContentRefs(std::int64_t page) {
  KV_ASSIGN_OR_RETURN(PDFValue node, DictAt(page));
  const PDFValue contents = node.As<PDFDict>()->Get("Contents");
  if (const PDFArray* array = contents.As<PDFArray>()) return array->items;
  if (contents.As<PDFRef>() != nullptr) {
    // Resolved only to see whether the reference leads to an array. Otherwise the reference itself
    // is returned, so the caller keeps the object number.
    KV_ASSIGN_OR_RETURN(PDFValue named, Resolve(contents));
    if (const PDFArray* array = named.As<PDFArray>()) return array->items;
    return std::vector<PDFValue>{contents};
  }
  return std::vector<PDFValue>{};
}

std::int64_t PDFDocument::NextObjectNumber() const {
  std::int64_t next = 1;
  std::int64_t size = 0;
  // /Size alone is not enough when the table lists higher numbers: with /Size 12 and an entry 14
  // the result is 15.
  if (DirectInt(trailer_.Get("Size"), size) && size > 1) next = size;
  for (const auto& [number, entry] : entries_) {
    // The largest 64-bit number is left out because adding 1 to it would overflow.
    if (number < std::numeric_limits<std::int64_t>::max()) next = std::max(next, number + 1);
  }
  return next;
}

}  // namespace kalvento::documents::pdf
