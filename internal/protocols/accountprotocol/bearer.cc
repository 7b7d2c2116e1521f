#include "internal/protocols/accountprotocol/bearer.h"

namespace kalvento::accountprotocol {
namespace {

bool BearerBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

}  // namespace

std::string BearerText(std::string_view text, std::string_view prefix) {
  while (!text.empty() && BearerBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && BearerBlank(text.back())) text.remove_suffix(1);
  if (text.size() < 5 || !text.starts_with(prefix)) return "";
  return std::string(text);
}

errs::Result<void> AuthorizeBearer(const ossl::SecretBytes& text, httpx::ClientRequest* request,
                                   const errs::Error& missing) {
  if (text.empty() || request == nullptr) return errs::Fail(missing);
  std::string value = "Bearer ";
  value += text.view();
  request->header.Set("Authorization", value);
  ossl::Wipe(value);
  return {};
}

}  // namespace kalvento::accountprotocol
