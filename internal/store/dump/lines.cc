#include "internal/store/dump/lines.h"

#include <cxxabi.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <typeinfo>

#include "internal/platform/encoding/base64.h"
#include "internal/platform/encoding/hex.h"
#include "internal/platform/jsonx/reader.h"
#include "internal/platform/jsonx/writer.h"
#include "internal/store/dump/dump.h"

namespace kalvento::store::dump::internal {

void Base64Codec::Write(jsonx::Writer& w, const std::string& bytes) {
  w.String(encoding::kStdBase64.Encode(bytes));
}

errs::Result<void> Base64Codec::Read(jsonx::Decoder& d, std::string& bytes) {
  KV_ASSIGN_OR_RETURN(const jsonx::Token t, d.Next());
  if (t.kind == jsonx::TokenKind::kNull) {
    bytes.clear();
    return {};
  }
  if (t.kind != jsonx::TokenKind::kString) return errs::Fail(d.TypeError(t, "[]uint8"));
  // Line breaks inside the text and stray low bits are tolerated, as common
  // decoders do; the digest has vouched for the bytes already.
  auto decoded = encoding::kStdBase64.DecodeLenient(d.String(t));
  if (!decoded) return errs::Fail(d.InvalidValue(t, decoded.error().Message()));
  bytes = std::move(*decoded);
  return {};
}

const jsonx::Fields<HeadLine>& HeadLine::JsonFields() {
  static const jsonx::Fields<HeadLine> fields{
      jsonx::Field<&HeadLine::t>("t"),
      jsonx::Field<&HeadLine::dump>("dump"),
      jsonx::Field<&HeadLine::format>("format"),
      jsonx::Field<&HeadLine::created_at>("createdAt"),
      jsonx::Field<&HeadLine::tenants>("tenants"),
  };
  return fields;
}

const jsonx::Fields<ScopeLine>& ScopeLine::JsonFields() {
  static const jsonx::Fields<ScopeLine> fields{
      jsonx::Field<&ScopeLine::t>("t"),
      jsonx::Field<&ScopeLine::tenant>("tenant"),
  };
  return fields;
}

const jsonx::Fields<DocLine>& DocLine::JsonFields() {
  static const jsonx::Fields<DocLine> fields{
      jsonx::Field<&DocLine::t>("t"),
      jsonx::Field<&DocLine::collection>("collection"),
      jsonx::Field<&DocLine::id>("id"),
      jsonx::Field<&DocLine::payload, Base64Codec>("payload"),
      jsonx::Field<&DocLine::version>("version"),
      jsonx::Field<&DocLine::created_at>("createdAt"),
      jsonx::Field<&DocLine::updated_at>("updatedAt"),
  };
  return fields;
}

const jsonx::Fields<IndexLine>& IndexLine::JsonFields() {
  static const jsonx::Fields<IndexLine> fields{
      jsonx::Field<&IndexLine::t>("t"),         jsonx::Field<&IndexLine::collection>("collection"),
      jsonx::Field<&IndexLine::id>("id"),       jsonx::Field<&IndexLine::field>("field"),
      jsonx::Field<&IndexLine::token>("token"),
  };
  return fields;
}

const jsonx::Fields<JournalLine>& JournalLine::JsonFields() {
  static const jsonx::Fields<JournalLine> fields{
      jsonx::Field<&JournalLine::t>("t"),
      jsonx::Field<&JournalLine::seq>("seq"),
      jsonx::Field<&JournalLine::ref_token>("refToken"),
      jsonx::Field<&JournalLine::payload, Base64Codec>("payload"),
      jsonx::Field<&JournalLine::prev_hash, Base64Codec>("prevHash"),
      jsonx::Field<&JournalLine::hash, Base64Codec>("hash"),
      jsonx::Field<&JournalLine::created_at>("createdAt"),
  };
  return fields;
}

const jsonx::Fields<EndLine>& EndLine::JsonFields() {
  static const jsonx::Fields<EndLine> fields{
      jsonx::Field<&EndLine::t>("t"),
      jsonx::Field<&EndLine::documents>("documents"),
      jsonx::Field<&EndLine::indexes>("indexes"),
      jsonx::Field<&EndLine::journal>("journal"),
      jsonx::Field<&EndLine::key_ids>("keyIds"),
      jsonx::Field<&EndLine::digest>("digest"),
      jsonx::Field<&EndLine::mac>("mac", jsonx::kOmitEmpty),
  };
  return fields;
}

const jsonx::Fields<AnyLine>& AnyLine::JsonFields() {
  static const jsonx::Fields<AnyLine> fields{
      jsonx::Field<&AnyLine::t>("t"),
      jsonx::Field<&AnyLine::dump>("dump"),
      jsonx::Field<&AnyLine::format>("format"),
      jsonx::Field<&AnyLine::tenants>("tenants"),
      jsonx::Field<&AnyLine::tenant>("tenant"),
      jsonx::Field<&AnyLine::collection>("collection"),
      jsonx::Field<&AnyLine::id>("id"),
      jsonx::Field<&AnyLine::payload, Base64Codec>("payload"),
      jsonx::Field<&AnyLine::version>("version"),
      jsonx::Field<&AnyLine::created_at>("createdAt"),
      jsonx::Field<&AnyLine::updated_at>("updatedAt"),
      jsonx::Field<&AnyLine::field>("field"),
      jsonx::Field<&AnyLine::token>("token"),
      jsonx::Field<&AnyLine::seq>("seq"),
      jsonx::Field<&AnyLine::ref_token>("refToken"),
      jsonx::Field<&AnyLine::prev_hash, Base64Codec>("prevHash"),
      jsonx::Field<&AnyLine::hash, Base64Codec>("hash"),
      jsonx::Field<&AnyLine::documents>("documents"),
      jsonx::Field<&AnyLine::indexes>("indexes"),
      jsonx::Field<&AnyLine::journal_rows>("journal"),
      jsonx::Field<&AnyLine::key_ids>("keyIds"),
      jsonx::Field<&AnyLine::digest>("digest"),
      jsonx::Field<&AnyLine::mac>("mac"),
  };
  return fields;
}

errs::Result<void> BufferedOutput::Write(std::string_view bytes) {
  if (buffer_.size() + bytes.size() <= kBlockSize) {
    buffer_.append(bytes);
    return {};
  }
  KV_TRY(Flush());
  if (bytes.size() >= kBlockSize) return out_.Write(bytes);
  buffer_.append(bytes);
  return {};
}

errs::Result<void> BufferedOutput::Flush() {
  if (buffer_.empty()) return {};
  auto written = out_.Write(buffer_);
  buffer_.clear();
  return written;
}

template <class Line>
errs::Result<std::string> EncodeLine(const Line& line) {
  KV_ASSIGN_OR_RETURN(std::string bytes,
                      jsonx::Encode(line, {.strings = jsonx::StringMode::kPlain}));
  bytes.push_back('\n');
  if (bytes.size() > kMaxLineBytes) {
    // The reader would refuse the line; a dump it cannot read back is worse
    // than no dump.
    return errs::Fail(errs::Errorf("dump: a line of %d bytes exceeds the %d bytes a dump can carry",
                                   bytes.size(), kMaxLineBytes));
  }
  return bytes;
}

template errs::Result<std::string> EncodeLine(const HeadLine&);
template errs::Result<std::string> EncodeLine(const ScopeLine&);
template errs::Result<std::string> EncodeLine(const DocLine&);
template errs::Result<std::string> EncodeLine(const IndexLine&);
template errs::Result<std::string> EncodeLine(const JournalLine&);
template errs::Result<std::string> EncodeLine(const EndLine&);

LineReader::LineReader(Input& in) : in_(in), block_(kBlockSize) {}

errs::Result<std::string> LineReader::ReadLine() {
  std::string line;
  for (;;) {
    if (pos_ == end_) {
      auto got = in_.Read(block_);
      if (!got) return errs::Fail(errs::Errorf("dump: read: %w", got.error()));
      if (*got == 0) break;
      pos_ = 0;
      end_ = *got;
    }
    const char* start = block_.data() + pos_;
    const auto* feed = static_cast<const char*>(std::memchr(start, '\n', end_ - pos_));
    const std::size_t take =
        feed != nullptr ? static_cast<std::size_t>(feed - start) + 1 : end_ - pos_;
    if (line.size() + take > kMaxLineBytes) {
      return errs::Fail(errs::Errorf("%w: a line longer than %d bytes, more than a dump can carry",
                                     kErrMismatch, kMaxLineBytes));
    }
    line.append(start, take);
    pos_ += take;
    if (feed != nullptr) return line;
  }
  if (jsonx::IsBlank(line)) return errs::Fail(kErrEndOfInput);
  return errs::Fail(errs::Errorf("%w: the file ends in the middle of a line", kErrMismatch));
}

errs::Result<AnyLine> LineReader::Next() {
  if (pending_) {
    AnyLine line = std::move(*pending_);
    pending_.reset();
    return line;
  }
  KV_ASSIGN_OR_RETURN(const std::string bytes, ReadLine());
  AnyLine line;
  const std::string_view text(bytes.data(), bytes.size() - 1);
  if (auto decoded = jsonx::Decode(text, line); !decoded) {
    return errs::Fail(errs::Errorf("%w: %v", kErrMismatch, decoded.error()));
  }
  if (line.t != "end") sum_.Update(bytes);
  return line;
}

std::string LineReader::Digest() const { return encoding::EncodeHex(sum_.Sum()); }

std::string ImplementationName(const Store& store) {
  const char* mangled = typeid(store).name();
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> demangled(
      abi::__cxa_demangle(mangled, nullptr, nullptr, &status), std::free);
  return status == 0 && demangled != nullptr ? std::string(demangled.get()) : std::string(mangled);
}

}  // namespace kalvento::store::dump::internal
