#include "internal/kernel/tenant/tenant.h"

#include <array>

#include "internal/platform/format/format.h"

namespace kalvento::tenant {
namespace {

constexpr std::size_t kMaxLength = 64;
constexpr std::string_view kPlatform = "__platform__";
constexpr std::string_view kDemo = "demo";
constexpr std::string_view kVododediStaging = "vododedi-staging";

// Names that would collide with special scopes or with route and asset paths.
constexpr std::array<std::string_view, 10> kReserved = {
    kDemo, kVododediStaging, "platform", "system", "internal", "admin",
    "api", "health",         "static",   "assets"};

// The byte as one character: bytes from 0x80 up stand for the code point of
// the same value, so the message stays valid UTF-8.
std::string ByteAsCharacter(unsigned char byte) {
  if (byte < 0x80) return std::string(1, static_cast<char>(byte));
  return {static_cast<char>(0xC0 | (byte >> 6)), static_cast<char>(0x80 | (byte & 0x3F))};
}

errs::Result<void> CheckScope(std::string_view text) {
  if (text.empty()) {
    return errs::Fail(errs::Errorf("%w: empty tenant scope", kErrInvalidIdentifier));
  }
  if (text == kPlatform) return {};
  return CheckGrammar(text);
}

}  // namespace

bool ID::IsPlatform() const { return v_ == kPlatform; }
bool ID::IsDemo() const { return v_ == kDemo; }
bool ID::IsVododediStaging() const { return v_ == kVododediStaging; }

errs::Result<void> ID::Validate() const { return CheckScope(v_); }

errs::Result<void> CheckGrammar(std::string_view text) {
  if (text.empty()) return errs::Fail(errs::Errorf("%w: empty", kErrInvalidIdentifier));
  if (text.size() > kMaxLength) {
    return errs::Fail(
        errs::Errorf("%w: longer than %d characters", kErrInvalidIdentifier, kMaxLength));
  }
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || (i > 0 && (c == '-' || c == '_'));
    if (!ok) {
      return errs::Fail(errs::Errorf("%w: %q at position %d", kErrInvalidIdentifier,
                                     ByteAsCharacter(static_cast<unsigned char>(c)), i));
    }
  }
  return {};
}

errs::Result<ID> Parse(std::string_view text) {
  KV_TRY(CheckGrammar(text));
  for (std::string_view reserved : kReserved) {
    if (text == reserved) {
      return errs::Fail(errs::Errorf("%w: %q", kErrReservedIdentifier, text));
    }
  }
  return ID(std::string(text));
}

errs::Result<ID> ParseScope(std::string_view text) {
  KV_TRY(CheckScope(text));
  return ID(std::string(text));
}

ID MustParse(std::string_view text) {
  errs::Result<ID> id = Parse(text);
  if (!id) throw errs::Panic("tenant.MustParse: " + id.error().Message());
  return *std::move(id);
}

ID Platform() { return ID(std::string(kPlatform)); }
ID Demo() { return ID(std::string(kDemo)); }

}  // namespace kalvento::tenant
