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
// reported: the id only correlates log lines, it guards nothing.
std::string NewRequestID() {
  std::array<unsigned char, 16> bytes{};
  (void)RAND_bytes(bytes.data(), static_cast<int>(bytes.size()));
  constexpr std::string_view kHex = "0123456789abcdef";
  std::string id;
  id.reserve(bytes.size() * 2);
  for (unsigned char b : bytes) {
    id.push_back(kHex[b >> 4]);
    id.push_back(kHex[b & 0x0F]);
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
