// The set-up record as read back from the store and the set-up
// configuration as the set-up screens send it: decoding never fails badly;
// a decoded record encodes to a text that decodes and encodes to itself;
// rebuilding its identity and validating a decoded configuration give a
// result or a fault, never a crash.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/platform/jsonx/mapping.h"
#include "internal/services/setup/config.h"
#include "internal/services/setup/record.h"

namespace kalvento::fuzz {
namespace {

void Record(std::string_view payload) {
  auto stored = setup::DecodeRecord(payload);
  if (!stored) return;
  auto config = setup::FromStored(*stored);
  if (config) {
    // The identity rebuilt from a record is one completion would accept.
    KV_FUZZ_CHECK(config->identity == setup::PharmacyIdentity{} ||
                      setup::CheckIdentity(config->identity).has_value(),
                  config->identity.tenant.String());
  }
  auto once = setup::EncodeRecord(*stored);
  KV_FUZZ_CHECK(once.has_value(), once.error().Message());
  auto again = setup::DecodeRecord(*once);
  KV_FUZZ_CHECK(again.has_value(), *once);
  auto twice = setup::EncodeRecord(*again);
  KV_FUZZ_CHECK(twice.has_value() && *twice == *once, *once);
}

void Body(std::string_view body) {
  setup::Config config;
  if (!jsonx::Decode(body, config, jsonx::DecodeOptions::Strict())) return;
  if (auto valid = config.Validate(); !valid) {
    KV_FUZZ_CHECK(apperr::HasCode(valid.error(), "validation.failed"), valid.error().Message());
  }
  if (auto devices = config.devices.Validate(); !devices) {
    KV_FUZZ_CHECK(apperr::HasCode(devices.error(), "validation.failed"), devices.error().Message());
  }
}

}  // namespace
}  // namespace kalvento::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kalvento;
  fuzz::Input in(data, size);
  const std::string_view all = in.Rest();
  fuzz::Record(all);
  fuzz::Body(all);
  return 0;
}
