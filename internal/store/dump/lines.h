#pragma once

// The lines of a dump as records, and the line writer and line reader that
// export and restore share. Not part of the component's interface.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/platform/errs/errs.h"
#include "internal/platform/jsonx/mapping.h"
#include "internal/platform/ossl/sha256.h"
#include "internal/store/dump/io.h"
#include "internal/store/records.h"
#include "internal/store/store.h"

namespace kalvento::store::dump::internal {

inline constexpr std::size_t kBlockSize = 65536;

// Byte strings as standard base64 with padding; null reads as empty.
struct Base64Codec {
  static void Write(jsonx::Writer& w, const std::string& bytes);
  static errs::Result<void> Read(jsonx::Decoder& d, std::string& bytes);
  static bool Empty(const std::string& bytes) { return bytes.empty(); }
};

// The writer's records, one per kind of line, with the keys in file order.
// Instants are text in them, already in the file's one shape.

struct HeadLine {
  std::string t = "head";
  std::string dump{};
  int format = 0;
  std::string created_at{};
  std::vector<std::string> tenants{};
  static const jsonx::Fields<HeadLine>& JsonFields();
};

struct ScopeLine {
  std::string t = "scope";
  std::string tenant{};
  static const jsonx::Fields<ScopeLine>& JsonFields();
};

struct DocLine {
  std::string t = "doc";
  std::string collection{};
  std::string id{};
  std::string payload{};
  std::int64_t version = 0;
  std::string created_at{};
  std::string updated_at{};
  static const jsonx::Fields<DocLine>& JsonFields();
};

struct IndexLine {
  std::string t = "idx";
  std::string collection{};
  std::string id{};
  std::string field{};
  std::string token{};
  static const jsonx::Fields<IndexLine>& JsonFields();
};

struct JournalLine {
  std::string t = "jrn";
  std::int64_t seq = 0;
  std::string ref_token{};
  std::string payload{};
  std::string prev_hash{};
  std::string hash{};
  std::string created_at{};
  static const jsonx::Fields<JournalLine>& JsonFields();
};

struct EndLine {
  std::string t = "end";
  std::int64_t documents = 0;
  std::int64_t indexes = 0;
  std::int64_t journal = 0;
  std::vector<std::string> key_ids{};
  std::string digest{};
  // Written only by a writer given the installation's keys (keys.h).
  std::string mac{};
  static const jsonx::Fields<EndLine>& JsonFields();
};

// What the reader makes of any line: the keys of every kind, each empty,
// zero or an empty list when the line does not carry it.
struct AnyLine {
  std::string t{};
  std::string dump{};
  std::int64_t format = 0;
  std::vector<std::string> tenants{};
  std::string tenant{};
  std::string collection{};
  std::string id{};
  std::string payload{};
  std::int64_t version = 0;
  std::string created_at{};
  std::string updated_at{};
  std::string field{};
  std::string token{};
  std::int64_t seq = 0;
  std::string ref_token{};
  std::string prev_hash{};
  std::string hash{};
  std::int64_t documents = 0;
  std::int64_t indexes = 0;
  std::int64_t journal_rows = 0;
  std::vector<std::string> key_ids{};
  std::string digest{};
  std::string mac{};
  static const jsonx::Fields<AnyLine>& JsonFields();

  // The row a "doc", "idx" or "jrn" line carries, checked field by field;
  // every fault is on kErrMismatch.
  errs::Result<RawDocument> Document() const;
  errs::Result<RawIndexEntry> IndexEntry() const;
  errs::Result<RawJournalRow> JournalRow() const;
};

// Output gathered into blocks of kBlockSize bytes before it reaches the
// underlying output; a write larger than a block goes through at once.
class BufferedOutput {
 public:
  explicit BufferedOutput(Output& out) : out_(out) { buffer_.reserve(kBlockSize); }
  errs::Result<void> Write(std::string_view bytes);
  errs::Result<void> Flush();

 private:
  Output& out_;
  std::string buffer_;
};

// One line's bytes: compact JSON, "<", ">" and "&" as they are, a final
// line feed. A line longer than kMaxLineBytes is refused.
template <class Line>
errs::Result<std::string> EncodeLine(const Line& line);

// Writes lines to the buffered output and into the digest.
class LineWriter {
 public:
  LineWriter(BufferedOutput& out, ossl::SHA256Hash& sum) : out_(out), sum_(sum) {}
  template <class Line>
  errs::Result<void> Write(const Line& line) {
    KV_ASSIGN_OR_RETURN(const std::string bytes, EncodeLine(line));
    KV_TRY(out_.Write(bytes));
    sum_.Update(bytes);
    return {};
  }

 private:
  BufferedOutput& out_;
  ossl::SHA256Hash& sum_;
};

// The line source of one pass: reads the input in blocks of kBlockSize
// bytes, holds one line at a time and hashes every line but the trailer.
class LineReader {
 public:
  explicit LineReader(Input& in);

  // The next line: the one given back if there is one (not hashed again),
  // else a new one from the input. kErrEndOfInput when the input ends at a
  // line boundary.
  errs::Result<AnyLine> Next();
  // Makes line the result of the next call of Next.
  void GiveBack(AnyLine line) { pending_ = std::move(line); }
  // The lowercase hexadecimal digest of the lines hashed so far.
  std::string Digest() const;

 private:
  errs::Result<std::string> ReadLine();

  Input& in_;
  std::vector<char> block_;
  std::size_t pos_ = 0;
  std::size_t end_ = 0;
  ossl::SHA256Hash sum_;
  std::optional<AnyLine> pending_;
};

// A name for the implementation type of a store, for faults.
std::string ImplementationName(const Store& store);

extern template errs::Result<std::string> EncodeLine(const HeadLine&);
extern template errs::Result<std::string> EncodeLine(const ScopeLine&);
extern template errs::Result<std::string> EncodeLine(const DocLine&);
extern template errs::Result<std::string> EncodeLine(const IndexLine&);
extern template errs::Result<std::string> EncodeLine(const JournalLine&);
extern template errs::Result<std::string> EncodeLine(const EndLine&);

}  // namespace kalvento::store::dump::internal
