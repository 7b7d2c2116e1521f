#include "internal/httpapi/response/release_integrity.h"

#include <algorithm>

#include "internal/platform/logx/logx.h"
#include "internal/platform/textfold/textfold.h"

namespace kalvento::httpapi::response {
namespace {

constexpr std::size_t kMaxTokenLength = 32;

bool TokenByte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '_' || c == '-';
}

}  // namespace

void ReleaseIntegrity(httpx::ResponseWriter& w, std::string_view status) {
  const std::string_view trimmed = textfold::TrimSpace(status);
  if (trimmed.empty()) return;
  if (trimmed.size() <= kMaxTokenLength && std::ranges::all_of(trimmed, TokenByte)) {
    w.header().Set("X-Kalvento-Release-Integrity", trimmed);
    return;
  }
  logx::Default().Error("response: release integrity status is not a token", "status",
                        trimmed.substr(0, kMaxTokenLength));
}

}  // namespace kalvento::httpapi::response
