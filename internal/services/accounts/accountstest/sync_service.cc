/*
 * Answers avatar requests in tests: Handle checks the path, then the bearer credential, then
 * serves, stores or deletes that credential's picture in memory. Tests reach the same maps through
 * AddCredential, SetPicture and Picture, so mu_ guards both sides. PNGHead builds bytes that pass
 * the upload check.
 */
#include "internal/services/accounts/accountstest/sync_service.h"

#include "internal/platform/encoding/hex.h"
#include "internal/platform/ossl/sha256.h"
#include "internal/platform/sync/sync.h"

namespace kalvento::accounts::accountstest {
namespace {

constexpr std::string_view kPNGSignature = "\x89PNG\r\n\x1a\n";

Answer SyncRefuse(int status, std::string_view code) {
  return Answer(status, R"({"error":{"code":")" + std::string(code) + R"("}})");
}

std::uint32_t BigEndian(std::string_view b) {
  std::uint32_t v = 0;
  // Without the cast, a byte of 0x80 or more could sign-extend and set the higher bits. Bytes 00
  // 00 01 40 give 320.
  for (char c : b.substr(0, 4)) v = (v << 8) | static_cast<unsigned char>(c);
  return v;
}

void PutBigEndian(std::string& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8)
    out.push_back(static_cast<char>((v >> shift) & 0xFF));
}

}  // namespace

std::string PNGHead(std::uint32_t width, std::uint32_t height) {
  std::string out(kPNGSignature);
  PutBigEndian(out, 13);
  out += "IHDR";
  PutBigEndian(out, width);
  PutBigEndian(out, height);
  // The length is given because the literal holds zero bytes that would end it early; 4 + 4 + 5
  // bytes make up the 13 declared above.
  out += std::string("\x08\x06\x00\x00\x00", 5);
  PutBigEndian(out, 0);  // the CRC is not checked here
  return out;
}

// The handler captures this. server_ is declared last, so it is destroyed before the lock and the
// maps that Handle uses.
SyncService::SyncService() {
  server_ = std::make_unique<FakeServer>([this](const Recorded& r) { return Handle(r); });
}

void SyncService::AddCredential(std::string credential) {
  sync::MutexLock lock(mu_);
  credentials_.insert(std::move(credential));
}

void SyncService::SetPicture(const std::string& credential, std::string picture) {
  sync::MutexLock lock(mu_);
  pictures_[credential] = std::move(picture);
}

std::string SyncService::Picture(const std::string& credential) const {
  sync::MutexLock lock(mu_);
  auto it = pictures_.find(credential);
  return it == pictures_.end() ? "" : it->second;
}

Answer SyncService::Handle(const Recorded& r) {
  if (r.path != kAvatarPath) return SyncRefuse(404, "resource.not_found");
  const std::string auth = r.header.Get("Authorization");
  // Drops the 7 characters of "Bearer " but keeps the KVT1. prefix, so AddCredential needs the
  // whole credential.
  const std::string credential = auth.starts_with("Bearer KVT1.") ? auth.substr(7) : "";
  sync::MutexLock lock(mu_);
  if (!credentials_.contains(credential)) return SyncRefuse(401, "auth.required");
  if (r.method == "GET") {
    auto it = pictures_.find(credential);
    if (it == pictures_.end()) return SyncRefuse(404, "media.not_found");
    const std::string etag =
        "\"" + encoding::EncodeHex(ossl::SHA256(it->second)).substr(0, 16) + "\"";
    return Answer(200, it->second, "image/png", {{"ETag", etag}});
  }
  if (r.method == "PUT") {
    // Width sits at bytes 16 to 19 and height at 20 to 23, so the answer below needs at least 24
    // bytes.
    if (!r.body.starts_with(kPNGSignature) || r.body.size() < 24) {
      return SyncRefuse(415, "media.unsupported_type");
    }
    pictures_[credential] = r.body;
    const std::string answer = R"({"sha256":")" + encoding::EncodeHex(ossl::SHA256(r.body)) +
                               R"(","contentType":"image/png","width":)" +
                               std::to_string(BigEndian(std::string_view(r.body).substr(16))) +
                               R"(,"height":)" +
                               std::to_string(BigEndian(std::string_view(r.body).substr(20))) + "}";
    return Answer(200, answer);
  }
  if (r.method == "DELETE") {
    // Erasing a picture that isn't there also answers 204.
    pictures_.erase(credential);
    return Answer(204, "", "");
  }
  return SyncRefuse(405, "request.method_not_allowed");
}

}  // namespace kalvento::accounts::accountstest
