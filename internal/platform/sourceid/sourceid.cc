#include "internal/platform/sourceid/sourceid.h"

#include <algorithm>

#include "internal/platform/encoding/hex.h"
#include "internal/platform/ossl/hmac.h"
#include "internal/platform/ossl/sha256.h"

namespace kalvento::sourceid {
namespace {

// The 8-byte big-endian length that goes before every field.
std::array<char, 8> LengthOf(std::string_view field) {
  std::uint64_t n = field.size();
  std::array<char, 8> length{};
  for (int i = 7; i >= 0; --i) {
    length[static_cast<std::size_t>(i)] = static_cast<char>(n & 0xff);
    n >>= 8;
  }
  return length;
}

template <class Out>
void WriteField(Out& out, std::string_view field) {
  const std::array<char, 8> length = LengthOf(field);
  out.Update(std::string_view(length.data(), length.size()));
  out.Update(field);
}

// Collects the framed input of an HMAC, which is computed in one step; the
// buffer may hold a secret field and is wiped when the collector goes.
struct Framed {
  std::string bytes;
  void Update(std::string_view part) { bytes.append(part); }
  ~Framed() { ossl::Wipe(bytes); }
};

Digest DigestOf(std::string_view sum) {
  Digest d;
  std::copy_n(reinterpret_cast<const std::uint8_t*>(sum.data()), kDigestSize, d.bytes.begin());
  return d;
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
  return DigestOf(hash.Sum());
}

errs::Result<Scope> Scope::FromKey(std::string_view key) {
  if (key.size() != kScopeKeySize) {
    return errs::Fail(
        errs::Errorf("sourceid: a scope key has %d bytes, not %d", kScopeKeySize, key.size()));
  }
  Scope s;
  s.key_ = std::make_shared<const ossl::SecretBytes>(key);
  return s;
}

Digest Scope::Sum(std::string_view kind, std::span<const std::string_view> fields) const {
  if (key_ == nullptr) throw errs::Panic("sourceid: sum through an empty scope");
  Framed framed;
  WriteField(framed, kind);
  for (std::string_view field : fields) WriteField(framed, field);
  std::string mac = ossl::HMACSHA256(key_->view(), framed.bytes);
  const Digest d = DigestOf(mac);
  ossl::Wipe(mac);
  return d;
}

}  // namespace kalvento::sourceid
