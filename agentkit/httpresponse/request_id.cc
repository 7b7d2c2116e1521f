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

// 16 random bytes as 32 lower-case hex digits. A failing random source is not
// reported: the id only correlates log lines, it guards nothing. Each thread
// draws its bytes from the generator a kilobyte at a time: one call per
// request was a measurable share of a cheap request's cost. The server runs
// no program by fork alone, so no child inherits a pool to repeat.
std::string NewRequestID() {
  constexpr std::size_t kIDBytes = 16;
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
  std::string id;
  id.reserve(kIDBytes * 2);
  for (std::size_t i = 0; i < kIDBytes; ++i) {
    id.push_back(kHex[bytes[i] >> 4]);
    id.push_back(kHex[bytes[i] & 0x0F]);
  }
  return id;
}

}  // namespace

std::string AdoptRequestID(httpx::ResponseWriter& w, const httpx::Request& r) {
  std::string id = r.header.Get(kRequestIDHeader);
  if (!AcceptedID(id)) id = NewRequestID();
  w.header().Set(kRequestIDHeader, id);
  return id;
}

std::string EnsureRequestID(httpx::ResponseWriter& w) {
  std::string id = w.header().Get(kRequestIDHeader);
  if (!id.empty()) return id;
  id = NewRequestID();
  w.header().Set(kRequestIDHeader, id);
  return id;
}

}  // namespace kalvento::agentkit::httpresponse
