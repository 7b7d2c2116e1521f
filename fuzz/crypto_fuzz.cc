// The sealed envelope opener: any text is opened or refused under a fixed
// key, and a payload sealed for a tenant, purpose and context opens to the
// same bytes there and nowhere else.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "fuzz/fuzz_support.h"
#include "internal/kernel/crypto/keyring.h"
#include "internal/kernel/crypto/master_key.h"
#include "internal/kernel/tenant/tenant.h"

namespace kalvento::fuzz {
namespace {

const crypto::Keyring& FixedKeyring() {
  static const crypto::Keyring keyring = [] {
    auto key = crypto::NewMasterKey("fuzz master key: 32 bytes or more, fixed");
    auto retired = crypto::NewMasterKey("fuzz retired key: 32 bytes or more, fixed");
    if (!key || !retired) Fail(__FILE__, __LINE__, "NewMasterKey", "");
    auto ring = crypto::NewKeyring(std::move(*key), {std::move(*retired)});
    if (!ring) Fail(__FILE__, __LINE__, "NewKeyring", ring.error().Message());
    return *ring;
  }();
  return keyring;
}

}  // namespace
}  // namespace kalvento::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kalvento;
  const crypto::Keyring& keyring = fuzz::FixedKeyring();
  fuzz::Input in(data, size);
  const crypto::Purpose purpose(in.Byte() % 8);
  const std::string_view tenant_text = in.Text(40);
  const std::string_view context = in.Text(40);
  const std::string_view envelope = in.Rest();
  auto tenant = tenant_text.empty() ? errs::Result<tenant::ID>(tenant::Platform())
                                    : tenant::ParseScope(tenant_text);
  if (!tenant) return 0;

  errs::Discard(crypto::EnvelopeKeyID(envelope));  // only a crash matters
  if (auto opened = keyring.OpenIn(*tenant, purpose, context, envelope)) {
    // Nobody but this target seals under these keys, and it never stores
    // an envelope where the fuzzer could find it.
    fuzz::Fail(__FILE__, __LINE__, "a fuzzed envelope opened", envelope);
  }

  auto sealed = keyring.SealIn(*tenant, purpose, context, envelope);
  if (!sealed) return 0;
  auto opened = keyring.OpenIn(*tenant, purpose, context, *sealed);
  KV_FUZZ_CHECK(opened.has_value() && *opened == envelope, *sealed);
  auto id = crypto::EnvelopeKeyID(*sealed);
  KV_FUZZ_CHECK(id.has_value() && *id == keyring.Primary()->ID(), *sealed);
  auto elsewhere = keyring.OpenIn(*tenant, purpose, std::string(context) + "x", *sealed);
  KV_FUZZ_CHECK(!elsewhere.has_value(), *sealed);
  std::string changed = *sealed;
  changed[changed.size() / 2 + 3] ^= 0x01;
  KV_FUZZ_CHECK(!keyring.OpenIn(*tenant, purpose, context, changed).has_value(), changed);
  return 0;
}
