// The answers of the account and sync services: sign-in, re-authentication,
// profile and upload answers, refusal envelopes and key-set texts are read
// or refused without crashing, and what is accepted keeps its promises (a
// user id, a positive session version, a usable display name, a PNG upload
// of positive size).

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "internal/services/accounts/client.h"
#include "internal/services/accounts/keys.h"
#include "internal/services/syncclient/client.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kalvento;
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  if (auto signin = accounts::internal::DecodeSignIn(text)) {
    KV_FUZZ_CHECK(!signin->account.user_id.empty() && signin->session_version > 0, text);
    KV_FUZZ_CHECK(signin->account.IsStaff() || !signin->account.pharmacy_id.empty(), text);
  }
  if (auto identity = accounts::internal::DecodeIdentity(text)) {
    KV_FUZZ_CHECK(!identity->display_name.empty() && !identity->user_id.empty(), text);
  }
  if (auto user = accounts::internal::DecodeProfileAnswer(text)) {
    KV_FUZZ_CHECK(
        !user->role.empty() && !user->display_name.empty() && user->display_name.size() <= 128,
        text);
  }
  const auto envelope = accounts::internal::ReadEnvelope(text);
  KV_FUZZ_CHECK(envelope.json || envelope.code.empty(), text);
  for (int status : {400, 403, 429, 503}) {
    const auto fault = accounts::FindFault(accounts::internal::FaultFromStatus(status, text));
    KV_FUZZ_CHECK(fault != nullptr && fault->Code().starts_with("accountservice."), text);
  }
  if (auto keys = accounts::ParseKeySet(text)) {
    for (const auto& [id, key] : keys->keys()) KV_FUZZ_CHECK(!id.empty() && key.size() == 32, id);
  }
  if (auto keys = accounts::ParseBuiltinKeys(text)) {
    for (const auto& [id, key] : keys->keys()) KV_FUZZ_CHECK(key.size() == 32, id);
  }
  KV_FUZZ_CHECK(!syncclient::internal::RefusalCode(text).empty(), text);
  if (auto upload = syncclient::internal::ParseUpload(text)) {
    KV_FUZZ_CHECK(upload->width > 0 && upload->height > 0 && upload->content_type == "image/png",
                  text);
  }
  return 0;
}
