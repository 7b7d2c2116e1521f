// The update service's answer: any body is decoded as a signed release
// manifest and validated without crashing; a manifest that validates
// survives a round trip through its JSON form with the same canonical bytes,
// and those bytes frame every field with its length. Any text parses as a
// version or is refused, and parsed versions order consistently.

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "internal/platform/jsonx/jsonx.h"
#include "internal/protocols/updateprotocol/manifest.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kalvento;
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  updateprotocol::SignedManifest signed_manifest;
  if (jsonx::Decode(text, signed_manifest).has_value()) {
    const updateprotocol::Manifest& m = signed_manifest.manifest;
    errs::Discard(signed_manifest.Validate());  // only a crash matters
    // Any 32 bytes: a forged answer must not verify, and must not crash.
    KV_FUZZ_CHECK(!updateprotocol::VerifyManifest(std::string(32, '\x01'), signed_manifest), text);
    if (m.Validate().has_value()) {
      const std::string canonical = m.Canonical();
      const std::size_t fields =
          updateprotocol::kManifestLabel.size() + std::to_string(m.number).size() +
          m.version.size() + m.platform.value.size() + m.channel.value.size() +
          std::to_string(m.released_at.Unix()).size() + m.url.size() + m.sha256.size() +
          m.min_version.size() + 1 + m.security_note.size() + m.migration_note.size();
      KV_FUZZ_CHECK(canonical.size() == fields + 12 * 4, text);
      auto again = jsonx::Encode(signed_manifest);
      KV_FUZZ_CHECK(again.has_value(), text);
      updateprotocol::SignedManifest back;
      KV_FUZZ_CHECK(jsonx::Decode(*again, back).has_value(), *again);
      KV_FUZZ_CHECK(back.manifest.Canonical() == canonical, *again);
    }
  }

  auto version = updateprotocol::ParseVersion(text);
  if (version) {
    KV_FUZZ_CHECK(updateprotocol::CompareVersions(*version, *version) == 0, text);
    const updateprotocol::Version rc{1, 2, 3, "rc.1"};
    KV_FUZZ_CHECK(updateprotocol::CompareVersions(*version, rc) ==
                      -updateprotocol::CompareVersions(rc, *version),
                  text);
  }
  return 0;
}
