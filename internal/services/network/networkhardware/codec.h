#pragma once

// The relay's wire: the strict JSON codec of its bodies and the frame that
// carries a claimed command (a 4-byte big-endian header length, the header
// as strict JSON, then the print document's bytes). A body is accepted only
// when the encoder writes exactly the bytes read, so both ends must share
// this one encoder, and nothing a peer sends can carry a form the other end
// would not write itself.

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/jsonx/mapping.h"
#include "internal/services/network/networkhardware/records.h"

namespace kalvento::networkhardware {

// A byte source, such as a request body or a connection.
class Reader {
 public:
  virtual ~Reader() = default;
  // Reads up to buffer.size() bytes into buffer and returns how many; 0 only
  // at the end of the stream.
  virtual errs::Result<std::size_t> Read(std::span<char> buffer) = 0;
};

// A byte sink, such as a response body or a connection.
class Writer {
 public:
  virtual ~Writer() = default;
  // Writes bytes and returns how many were taken.
  virtual errs::Result<std::size_t> Write(std::string_view bytes) = 0;
};

// Reads the bytes of a text it does not own.
class TextReader final : public Reader {
 public:
  explicit TextReader(std::string_view text) : rest_(text) {}
  errs::Result<std::size_t> Read(std::span<char> buffer) override;

 private:
  std::string_view rest_;
};

namespace detail {
// The body of at most limit bytes (1 to 4 MiB) that reader holds, or
// kErrDenied.
errs::Result<std::string> ReadBody(Reader& reader, std::size_t limit);
// Whether body begins with "{" and decodes into out (members named exactly,
// none unknown).
bool DecodeObject(std::string_view body, const jsonx::FieldTable& table, void* out);
// Whether the encoding of value equals body exactly; the encoding is wiped.
bool SameEncoding(std::string encoded_again, std::string_view body);
// Overwrites bytes with zeros and empties them.
void Wipe(std::string& bytes);
// WriteFrame with another cap on the encoded header. A command that passes
// the command check encodes to far less than 64 KiB, so tests reach the cap
// only through a smaller one.
errs::Result<void> WriteFrameWithin(const ctx::Context& c, Writer& writer, const Limits& limits,
                                    const Command& command, std::size_t max_header);
}  // namespace detail

// The JSON encoding of value, or kErrDenied when it cannot be encoded or is
// longer than limit bytes (the refused encoding wiped).
template <class T>
errs::Result<std::string> EncodeJSON(const T& value, std::size_t limit) {
  auto encoded = jsonx::Encode(value);
  if (!encoded.has_value()) return std::unexpected(kErrDenied);
  if (encoded->size() > limit) {
    detail::Wipe(*encoded);
    return std::unexpected(kErrDenied);
  }
  return std::move(*encoded);
}

// Reads a body of at most limit bytes (1 to 4 MiB) from reader into target,
// accepting it only when it is one object that the encoder writes exactly
// so. Every failure is kErrDenied and leaves target as it was; the body and
// its re-encoding are wiped either way.
template <class T>
errs::Result<void> DecodeJSON(Reader& reader, std::size_t limit, T& target) {
  KV_ASSIGN_OR_RETURN(std::string body, detail::ReadBody(reader, limit));
  T decoded{};
  const bool ok = detail::DecodeObject(body, jsonx::detail::FieldsOf<T>(), &decoded) &&
                  detail::SameEncoding(jsonx::Encode(decoded).value_or(std::string()), body);
  detail::Wipe(body);
  if (!ok) return std::unexpected(kErrDenied);
  target = std::move(decoded);
  return {};
}

// Writes command as one relay frame, each part in chunks of at most 64 KiB
// with the context checked before every chunk and after the last: a frame
// the command check refuses, or whose header encodes to more than 64 KiB,
// is kErrDenied; a failed write kErrUnavailable; a write that takes fewer
// bytes than offered kErrShortWrite; an ended context its error. The
// document bytes stay the caller's to wipe.
errs::Result<void> WriteFrame(const ctx::Context& c, Writer& writer, const Limits& limits,
                              const Command& command);

// Reads exactly one relay frame, which must be all the stream holds, and
// gives its command with the document bytes in its job. A context that has
// ended before or meanwhile answers its error; every other failure is
// kErrDenied.
errs::Result<Command> ReadFrame(const ctx::Context& c, Reader& reader, const Limits& limits);

}  // namespace kalvento::networkhardware
