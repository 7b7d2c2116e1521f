// The forms the workstation's page posts to its pairing steps and reads
// back, and the set-up file choice its window answers with, after a first
// byte that picks the form: decoding never fails badly, and what decodes
// encodes to a text that decodes to the same form again.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "internal/platform/jsonx/mapping.h"
#include "internal/protocols/workstationforms/pairing_forms.h"
#include "internal/protocols/workstationforms/setup_file_choice.h"

namespace kalvento::fuzz {
namespace {

namespace wf = workstationforms;

// Decodes text into T; when it decodes, its encoding decodes to a form
// that encodes the same way.
template <class T>
void RoundTrip(std::string_view text) {
  T first{};
  if (!jsonx::Decode(text, first)) return;
  const errs::Result<std::string> encoded = jsonx::Encode(first);
  KV_FUZZ_CHECK(encoded.has_value(), std::string(text));
  T second{};
  KV_FUZZ_CHECK(jsonx::Decode(*encoded, second).has_value(), *encoded);
  const errs::Result<std::string> again = jsonx::Encode(second);
  KV_FUZZ_CHECK(again.has_value() && *again == *encoded, *encoded);
}

}  // namespace
}  // namespace kalvento::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace fz = kalvento::fuzz;
  namespace wf = kalvento::workstationforms;
  fz::Input in(data, size);
  const std::uint8_t mode = in.Byte();
  const std::string_view text = in.Rest();
  switch (mode % 4) {
    case 0:
      fz::RoundTrip<wf::PairingBeginBody>(text);
      break;
    case 1:
      fz::RoundTrip<wf::PairingUserBody>(text);
      break;
    case 2:
      fz::RoundTrip<wf::PairingResult>(text);
      break;
    default:
      fz::RoundTrip<wf::SetupFileChoice>(text);
      break;
  }
  return 0;
}
