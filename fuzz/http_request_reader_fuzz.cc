// The server's request reading over a connection's bytes: heads, bodies
// (Content-Length, chunked, with "Expect: 100-continue"), several requests
// back to back. Whatever reads the bytes arrive in (all at once, one byte at
// a time, or cut where the input says), the reader gives the same requests,
// the same bodies and the same refusals; with a body limit too, under which
// a chunk size that passes it is refused as too large however it arrives.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "internal/platform/httpx/handler.h"
#include "internal/platform/httpx/server_reader.h"

namespace kalvento::fuzz {
namespace {

using httpx::srv::ByteSource;
using httpx::srv::RequestReader;

constexpr std::size_t kMaxHeaderBytes = 4096;
constexpr int kMaxRequests = 8;

// The connection's bytes in the reads they arrive in.
class Reads final : public ByteSource {
 public:
  explicit Reads(std::vector<std::string_view> reads) : reads_(std::move(reads)) {}

  errs::Result<std::size_t> Read(std::span<char> out) override {
    while (next_ < reads_.size() && reads_[next_].empty()) ++next_;
    if (next_ == reads_.size()) return errs::Fail(httpx::srv::kErrEOF);
    std::string_view& r = reads_[next_];
    const std::size_t n = std::min(out.size(), r.size());
    std::copy_n(r.data(), n, out.data());
    r.remove_prefix(n);
    return n;
  }
  // The next read whole, for the head; false at the end.
  bool Next(RequestReader& reader) {
    while (next_ < reads_.size() && reads_[next_].empty()) ++next_;
    if (next_ == reads_.size()) return false;
    reader.Append(reads_[next_]);
    reads_[next_] = {};
    return true;
  }

 private:
  std::vector<std::string_view> reads_;
  std::size_t next_ = 0;
};

// What a connection would make of the bytes: one line per request. With a
// limit, every body is limited to it.
std::string Session(std::vector<std::string_view> reads, std::size_t out_size,
                    std::optional<std::uint64_t> limit = std::nullopt) {
  Reads source(std::move(reads));
  RequestReader reader(source, kMaxHeaderBytes);
  std::string log;
  std::vector<char> out(out_size);
  for (int i = 0; i < kMaxRequests; ++i) {
    reader.BeginHead();
    std::optional<std::expected<httpx::srv::RequestHead, httpx::srv::HeadFailure>> step;
    while (!(step = reader.ParseHead())) {
      if (!source.Next(reader)) return log + "end\n";
    }
    if (!*step) return log + "refused " + std::to_string((*step).error().status) + "\n";
    const httpx::srv::RequestHead& head = **step;
    log += head.method + " " + head.target + " " + std::to_string(head.version);
    if (head.has_body) {
      if (limit) reader.LimitBody(*limit);
      std::string body;
      for (;;) {
        auto n = reader.ReadBody(out);
        if (!n && errs::Is(n.error(), httpx::kErrBodyTooLarge)) return log + " body too large\n";
        if (!n) return log + " body refused\n";
        if (*n == 0) break;
        body.append(out.data(), *n);
      }
      log += " body " + body;
    }
    log += "\n";
    if (!head.keep_alive) return log;
  }
  return log;
}

std::vector<std::string_view> CutEvery(std::string_view bytes, std::size_t n) {
  std::vector<std::string_view> reads;
  for (std::size_t i = 0; i < bytes.size(); i += n) reads.push_back(bytes.substr(i, n));
  return reads;
}

}  // namespace
}  // namespace kalvento::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kalvento;
  fuzz::Input in(data, size);
  // Where to cut, then the connection's bytes.
  const std::string_view cuts = in.Text(16);
  const std::string_view bytes = in.Rest();
  const std::string whole = fuzz::Session({bytes}, 16 * 1024);

  std::vector<std::string_view> reads;
  std::string_view rest = bytes;
  for (std::size_t i = 0; !rest.empty(); ++i) {
    const std::size_t n = i < cuts.size() ? static_cast<unsigned char>(cuts[i]) + 1 : rest.size();
    reads.push_back(rest.substr(0, n));
    rest.remove_prefix(std::min(n, rest.size()));
  }
  const std::string cut = fuzz::Session(reads, 7);
  KV_FUZZ_CHECK(cut == whole, whole + " <> " + cut);
  // A limit of some of the input's bytes: bodies past it are refused, the
  // same way however the bytes arrive.
  const std::uint64_t limit = bytes.size() / 4;
  const std::string limited = fuzz::Session({bytes}, 16 * 1024, limit);
  const std::string limited_cut = fuzz::Session(reads, 7, limit);
  KV_FUZZ_CHECK(limited_cut == limited, limited + " <> " + limited_cut);
  if (bytes.size() <= 2048) {
    const std::string bytewise = fuzz::Session(fuzz::CutEvery(bytes, 1), 1);
    KV_FUZZ_CHECK(bytewise == whole, whole + " <> " + bytewise);
  }
  return 0;
}
