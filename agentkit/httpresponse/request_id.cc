#include "agentkit/httpresponse/request_id.h"

#include <openssl/rand.h>

#include <array>

namespace kalvento::agentkit::httpresponse {
namespace {

constexpr std::size_t kMaxIncomingIDLength = 64;

bool AcceptedIDByte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '_' || c == '-';
}

bool AcceptedID(std::string_view id) {
  if (id.empty() || id.size() > kMaxIncomingIDLength) return false;
  for (char c : id) {
    if (!AcceptedIDByte(c)) return false;
  }
  return true;
}

constexpr std::size_t kIDBytes = 16;
using MintedID = std::array<char, kIDBytes * 2>;

// 16 random bytes as 32 lower-case hex digits, written in place. A failing
// random source is not reported: the id only correlates log lines, it guards
// nothing. Each thread draws its bytes from the generator a kilobyte at a
// time: one call per request was a measurable share of a cheap request's
// cost. The server runs no program by fork alone, so no child inherits a
// pool to repeat.
std::string_view MintRequestID(MintedID& out) {
  struct Pool {
    std::array<unsigned char, 1024> bytes{};
    std::size_t used = 1024;
  };
  thread_local Pool pool;
  if (pool.used + kIDBytes > pool.bytes.size()) {
    (void)RAND_bytes(pool.bytes.data(), static_cast<int>(pool.bytes.size()));
    pool.used = 0;
  }
  const unsigned char* bytes = pool.bytes.data() + pool.used;
  pool.used += kIDBytes;
  constexpr std::string_view kHex = "0123456789abcdef";
  for (std::size_t i = 0; i < kIDBytes; ++i) {
    out[2 * i] = kHex[bytes[i] >> 4];
    out[2 * i + 1] = kHex[bytes[i] & 0x0F];
  }
  return std::string_view(out.data(), out.size());
}

// The request's first X-Request-Id, looked at in place. The keys are held
// in canonical form, so the canonical name matches exactly what Get finds.
std::string_view IncomingRequestID(const httpx::Request& r) {
  for (const auto& [name, value] : r.header.fields()) {
    if (name == kRequestIDHeader) return value;
  }
  return {};
}

// The id to answer with: the request's own when acceptable, else one
// minted into minted.
std::string_view ChosenRequestID(const httpx::Request& r, MintedID& minted) {
  const std::string_view incoming = IncomingRequestID(r);
  return AcceptedID(incoming) ? incoming : MintRequestID(minted);
}

}  // namespace

std::string AdoptRequestID(httpx::ResponseWriter& w, const httpx::Request& r) {
  MintedID minted;
  const std::string_view id = ChosenRequestID(r, minted);
  w.header().Set(kRequestIDHeader, id);
  return std::string(id);
}

void SetRequestID(httpx::ResponseWriter& w, const httpx::Request& r) {
  MintedID minted;
  w.header().Set(kRequestIDHeader, ChosenRequestID(r, minted));
}

std::string EnsureRequestID(httpx::ResponseWriter& w) {
  std::string id = w.header().Get(kRequestIDHeader);
  if (!id.empty()) return id;
  MintedID minted;
  id = MintRequestID(minted);
  w.header().Set(kRequestIDHeader, id);
  return id;
}

}  // namespace kalvento::agentkit::httpresponse
