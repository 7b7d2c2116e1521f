// The HTTP request head parser the server runs on the bytes it receives:
// it never fails badly, refuses only with the statuses the server sends,
// takes no more than it was given, a head it accepts is not already
// judged (accepted or refused) on a shorter prefix, and a plain head it
// builds without the general parser reads as that parser reads it.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "internal/platform/httpx/server_reader.h"

namespace kalvento::fuzz {
namespace {

using httpx::srv::HeadParse;

constexpr std::size_t kMaxHeaderBytes = 64 * 1024;

void CheckAccepted(std::string_view bytes, const HeadParse& parse) {
  const httpx::srv::RequestHead& head = parse.head;
  KV_FUZZ_CHECK(!head.method.empty(), std::string(bytes));
  KV_FUZZ_CHECK(head.version == 10 || head.version == 11, std::string(bytes));
  KV_FUZZ_CHECK(!head.chunked || head.has_body, std::string(bytes));
  KV_FUZZ_CHECK(head.version == 11 || !head.header.Has("Transfer-Encoding"), std::string(bytes));
  KV_FUZZ_CHECK(!(head.chunked && head.content_length), std::string(bytes));
  // A head ends in an empty CRLF line: without its last byte it is incomplete.
  const HeadParse shorter =
      httpx::srv::ParseRequestHead(bytes.substr(0, parse.consumed - 1), kMaxHeaderBytes);
  KV_FUZZ_CHECK(shorter.outcome == HeadParse::Outcome::kIncomplete, std::string(bytes));
}

bool SameHead(const HeadParse& a, const HeadParse& b) {
  if (a.outcome != b.outcome || a.consumed != b.consumed || a.failure.status != b.failure.status ||
      a.failure.detail != b.failure.detail) {
    return false;
  }
  if (a.outcome != HeadParse::Outcome::kComplete) return true;
  const httpx::srv::RequestHead& x = a.head;
  const httpx::srv::RequestHead& y = b.head;
  return x.method == y.method && x.target == y.target && x.version == y.version &&
         x.host_fields == y.host_fields && x.keep_alive == y.keep_alive && x.chunked == y.chunked &&
         x.content_length == y.content_length && x.has_body == y.has_body &&
         x.header.fields() == y.header.fields().Copy();
}

}  // namespace
}  // namespace kalvento::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kalvento;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const fuzz::HeadParse parse = httpx::srv::ParseRequestHead(bytes, fuzz::kMaxHeaderBytes);
  KV_FUZZ_CHECK(parse.consumed <= size, std::string(bytes));
  KV_FUZZ_CHECK(
      fuzz::SameHead(parse, httpx::srv::ParseRequestHead(bytes, fuzz::kMaxHeaderBytes,
                                                         httpx::srv::HeadRoute::kGeneral)),
      std::string(bytes));
  switch (parse.outcome) {
    case fuzz::HeadParse::Outcome::kComplete:
      fuzz::CheckAccepted(bytes, parse);
      break;
    case fuzz::HeadParse::Outcome::kRefused: {
      const int status = parse.failure.status;
      KV_FUZZ_CHECK(status == 400 || status == 431 || status == 501 || status == 505,
                    std::to_string(status) + " :: " + std::string(bytes));
      break;
    }
    case fuzz::HeadParse::Outcome::kIncomplete:
      break;
  }
  return 0;
}
