#include "internal/platform/pg/copy.h"

#include "internal/platform/pg/wire.h"

namespace kalvento::pg {
namespace {

// The signature, flags and header extension length of the binary format.
constexpr std::string_view kHeader("PGCOPY\n\377\r\n\0\0\0\0\0\0\0\0\0", 19);

}  // namespace

void CopyBinary::PutInt(std::uint64_t v, int size) {
  for (int shift = (size - 1) * 8; shift >= 0; shift -= 8) {
    buffer_.push_back(static_cast<char>(v >> shift & 0xFF));
  }
}

void CopyBinary::Row(int fields) {
  PutInt(static_cast<std::uint16_t>(fields), 2);
  ++rows_;
}

void CopyBinary::Field(std::string_view v) {
  PutInt(static_cast<std::uint32_t>(v.size()), 4);
  buffer_.append(v);
}

void CopyBinary::Int64(std::int64_t v) {
  PutInt(8, 4);
  PutInt(static_cast<std::uint64_t>(v), 8);
}

void CopyBinary::Time(clock::Instant v) { Int64(wire::ToServerMicros(v)); }

std::string_view CopyBinary::Finish() {
  // The trailer is a field count of -1; it is taken off again by Clear.
  buffer_.append("\xff\xff", 2);
  return buffer_;
}

void CopyBinary::Clear() {
  buffer_.assign(kHeader);
  rows_ = 0;
}

}  // namespace kalvento::pg
