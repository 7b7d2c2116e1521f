#include "internal/platform/sourceid/sourceid.h"

#include <algorithm>

#include "internal/platform/encoding/hex.h"
#include "internal/platform/ossl/sha256.h"

namespace kalvento::sourceid {
namespace {

void WriteField(ossl::SHA256Hash& hash, std::string_view field) {
  std::uint64_t n = field.size();
  char length[8];
  for (int i = 7; i >= 0; --i) {
    length[i] = static_cast<char>(n & 0xff);
    n >>= 8;
  }
  hash.Update(std::string_view(length, sizeof length));
  hash.Update(field);
}

}  // namespace

std::string Digest::String() const {
  return encoding::EncodeHex(
      std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

bool Digest::IsZero() const {
  return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; });
}

Digest Sum(std::string_view kind, std::span<const std::string_view> fields) {
  ossl::SHA256Hash hash;
  WriteField(hash, kind);
  for (std::string_view field : fields) WriteField(hash, field);
  const std::string sum = hash.Sum();
  Digest d;
  std::copy_n(reinterpret_cast<const std::uint8_t*>(sum.data()), kDigestSize, d.bytes.begin());
  return d;
}

}  // namespace kalvento::sourceid
