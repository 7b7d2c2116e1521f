/*
 * Turns a command into one relay frame and back, and holds the byte-level helpers behind the JSON
 * templates of the header. Writing takes the document bytes out of the command, checks and encodes
 * the remainder as the header, then sends length, header and document. Reading goes the same way
 * in reverse and accepts the header only when encoding it again gives the same bytes. Nothing is
 * written before the header has passed its checks, and no length read is used for an allocation
 * before it has been checked.
 */
#include "internal/services/network/networkhardware/codec.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#include "internal/platform/jsonx/jsonx.h"
#include "internal/platform/ossl/secret.h"

namespace kalvento::networkhardware {

namespace {

constexpr std::size_t kChunkBytes = 64 * 1024;
constexpr std::size_t kLengthBytes = 4;

// Wipes a buffer when it goes out of scope, however the scope is left.
class WipeOnExit {
 public:
  // Keeps a reference, so the buffer must be declared before this object and is then still alive
  // when the destructor wipes it.
  explicit WipeOnExit(std::string& bytes) : bytes_(bytes) {}
  WipeOnExit(const WipeOnExit&) = delete;
  WipeOnExit& operator=(const WipeOnExit&) = delete;
  ~WipeOnExit() { detail::Wipe(bytes_); }

 private:
  std::string& bytes_;
};

// Writes bytes in chunks of at most 64 KiB, checking the context before
// each chunk.
errs::Result<void> WriteChunks(const ctx::Context& c, Writer& writer, std::string_view bytes) {
  while (!bytes.empty()) {
    if (errs::Error err = c.Err()) return std::unexpected(err);
    const std::string_view chunk = bytes.substr(0, kChunkBytes);
    auto written = writer.Write(chunk);
    if (!written.has_value()) return std::unexpected(kErrUnavailable);
    if (*written < chunk.size()) return std::unexpected(kErrShortWrite);
    bytes.remove_prefix(chunk.size());
  }
  return {};
}

// Fills buffer completely; the end of the stream before that, or a read
// failure, is false.
bool ReadFull(Reader& reader, std::span<char> buffer) {
  while (!buffer.empty()) {
    auto n = reader.Read(buffer);
    // A count above the room offered would break the precondition of subspan, and a count of 0
    // would loop forever.
    if (!n.has_value() || *n == 0 || *n > buffer.size()) return false;
    buffer = buffer.subspan(*n);
  }
  return true;
}

// The header of a frame: the command with its job's document bytes left
// out, which the frame carries after it. Copies everything but those bytes.
FrameMetadata HeaderOf(const Command& command) {
  FrameMetadata meta;
  meta.command.remaining_millis = command.remaining_millis;
  meta.command.notice = command.notice;
  meta.command.devices = command.devices;
  meta.command.scale = command.scale;
  meta.command.commission = command.commission;
  if (command.job) {
    const PrintJob& job = *command.job;
    PrintJob& copy = meta.command.job.emplace();
    copy.device_media = job.device_media;
    copy.printer = job.printer;
    copy.copies = job.copies;
    copy.document.name = job.document.name;
    copy.document.format = job.document.format;
    copy.paper = job.paper;
    copy.scale = job.scale;
    copy.orientation = job.orientation;
    meta.payload_bytes = static_cast<std::int64_t>(job.document.bytes.size());
  }
  return meta;
}

}  // namespace

errs::Result<std::size_t> TextReader::Read(std::span<char> buffer) {
  const std::size_t n = std::min(buffer.size(), rest_.size());
  std::memcpy(buffer.data(), rest_.data(), n);
  rest_.remove_prefix(n);
  return n;
}

namespace detail {

void Wipe(std::string& bytes) {
  // The overwrite has to come first: clear only sets the length to 0 and would leave the old bytes
  // in memory with nothing left to wipe.
  ossl::Wipe(bytes);
  bytes.clear();
}

errs::Result<std::string> ReadBody(Reader& reader, std::size_t limit) {
  // The upper bound also keeps limit + 1 below from overflowing.
  if (limit < 1 || limit > kMaxBodyBytes) return std::unexpected(kErrDenied);
  // One byte more than the limit tells a body of exactly the limit from a
  // longer one. The buffer grows with the body instead of taking the limit
  // at once (most bodies are small), and every buffer it outgrows is wiped.
  const std::size_t most = limit + 1;
  std::string body;
  std::size_t filled = 0;
  for (;;) {
    // With a limit of 10,000 the buffer grows from 4,096 to 8,192 to 10,001 bytes. When even the
    // last is full the body is too long, and the check after the loop refuses it.
    if (filled == body.size()) {
      if (body.size() == most) break;
      std::string larger(std::min(most, std::max<std::size_t>(4096, body.size() * 2)), '\0');
      std::memcpy(larger.data(), body.data(), filled);
      ossl::Wipe(body);
      body.swap(larger);
    }
    auto n = reader.Read(std::span<char>(body.data() + filled, body.size() - filled));
    if (!n.has_value() || *n > body.size() - filled) {
      Wipe(body);
      return std::unexpected(kErrDenied);
    }
    if (*n == 0) break;
    filled += *n;
  }
  if (filled == 0 || filled > limit) {
    Wipe(body);
    return std::unexpected(kErrDenied);
  }
  // resize does not erase what lies beyond the new length, and a reader may have used that room
  // for more than it reported.
  ossl::Wipe(body.data() + filled, body.size() - filled);
  body.resize(filled);
  return body;
}

// The type behind out must be the one table describes; nothing here can check that. After false,
// out may be partly filled, so callers decode into a local object and drop it.
bool DecodeObject(std::string_view body, const jsonx::FieldTable& table, void* out) {
  if (body.empty() || body.front() != '{') return false;
  jsonx::DecodeOptions options = jsonx::DecodeOptions::Strict();
  options.match = jsonx::MemberMatch::kExact;
  auto end = jsonx::detail::CheckFirst(body, options, true);
  if (!end.has_value()) return false;
  // Decodes just the span that CheckFirst found. Bytes after it are caught by SameEncoding, which
  // compares with the whole body.
  jsonx::Decoder decoder(body.substr(0, *end), options);
  return decoder.ReadStruct(out, table).has_value();
}

// Takes the encoding by value so that it can wipe it. An encoding that failed arrives as an empty
// string and cannot match, since DecodeObject has already required a leading brace.
bool SameEncoding(std::string encoded_again, std::string_view body) {
  const bool same = encoded_again == body;
  Wipe(encoded_again);
  return same;
}

}  // namespace detail

errs::Result<void> WriteFrame(const ctx::Context& c, Writer& writer, const Limits& limits,
                              const Command& command) {
  return detail::WriteFrameWithin(c, writer, limits, command, kMaxHeaderBytes);
}

errs::Result<void> detail::WriteFrameWithin(const ctx::Context& c, Writer& writer,
                                            const Limits& limits, const Command& command,
                                            std::size_t max_header) {
  const FrameMetadata meta = HeaderOf(command);
  if (!ValidFrame(limits, meta)) return std::unexpected(kErrDenied);
  auto encoded = jsonx::Encode(meta);
  if (!encoded.has_value()) return std::unexpected(kErrDenied);
  std::string header = std::move(*encoded);
  WipeOnExit wipe(header);
  // max_header can tighten the cap but not raise it. The length also has to fit the four bytes
  // that announce it.
  if (header.size() > max_header || header.size() > kMaxHeaderBytes) {
    return std::unexpected(kErrDenied);
  }

  const auto n = static_cast<std::uint32_t>(header.size());
  // A header of 300 bytes is announced as 0, 0, 1, 44.
  const std::array<char, kLengthBytes> length{
      static_cast<char>(n >> 24), static_cast<char>((n >> 16) & 0xff),
      static_cast<char>((n >> 8) & 0xff), static_cast<char>(n & 0xff)};
  // A failure from here on leaves part of a frame with the writer, so the stream cannot carry
  // another one.
  KV_TRY(WriteChunks(c, writer, std::string_view(length.data(), length.size())));
  KV_TRY(WriteChunks(c, writer, header));
  if (command.job) KV_TRY(WriteChunks(c, writer, command.job->document.bytes));
  // The context may end during the last write, so an error can be returned although the whole
  // frame is out.
  if (errs::Error err = c.Err()) return std::unexpected(err);
  return {};
}

errs::Result<Command> ReadFrame(const ctx::Context& c, Reader& reader, const Limits& limits) {
  if (errs::Error err = c.Err()) return std::unexpected(err);
  std::array<char, kLengthBytes> length{};
  if (!ReadFull(reader, length)) return std::unexpected(kErrDenied);
  // The step through unsigned char matters where char is signed: a byte of 0x90 would otherwise
  // extend its sign over the higher bits.
  const std::uint32_t n = (std::uint32_t{static_cast<unsigned char>(length[0])} << 24) |
                          (std::uint32_t{static_cast<unsigned char>(length[1])} << 16) |
                          (std::uint32_t{static_cast<unsigned char>(length[2])} << 8) |
                          std::uint32_t{static_cast<unsigned char>(length[3])};
  // Checked before the allocation, so a false length cannot ask for more than the header cap.
  if (n < 1 || n > kMaxHeaderBytes) return std::unexpected(kErrDenied);

  std::string header(n, '\0');
  WipeOnExit wipe_header(header);
  if (!ReadFull(reader, header)) return std::unexpected(kErrDenied);
  FrameMetadata meta;
  if (!detail::DecodeObject(header, FrameMetadata::JsonFields(), &meta) ||
      !detail::SameEncoding(jsonx::Encode(meta).value_or(std::string()), header) ||
      !ValidFrame(limits, meta)) {
    return std::unexpected(kErrDenied);
  }

  std::string payload(static_cast<std::size_t>(meta.payload_bytes), '\0');
  // The payload has no scope guard because it is handed out on success, so every failing return
  // below has to go through here.
  const auto fail = [&payload](errs::Error err) -> errs::Result<Command> {
    detail::Wipe(payload);
    return std::unexpected(std::move(err));
  };
  if (!payload.empty() && !ReadFull(reader, payload)) return fail(kErrDenied);
  // The frame must be the whole stream.
  std::array<char, 1> more{};
  // On a source that stays open this read waits, so the sender has to end the stream after the
  // frame.
  auto after = reader.Read(more);
  if (!after.has_value() || *after != 0) return fail(kErrDenied);
  if (errs::Error err = c.Err()) return fail(err);

  Command command = std::move(meta.command);
  if (command.job) command.job->document.bytes = std::move(payload);
  return command;
}

}  // namespace kalvento::networkhardware
