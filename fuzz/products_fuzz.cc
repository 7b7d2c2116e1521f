// The product types' readers of outside input: the key grammar, document
// numbers and the stored records of the collection "product-types". Each is
// read or refused without crashing, and what is read keeps its invariants.

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "internal/domain/products/key.h"
#include "internal/domain/products/product_type.h"
#include "internal/domain/products/release.h"
#include "internal/kernel/tenant/tenant.h"
#include "internal/platform/clock/clock.h"
#include "internal/repository/products/codec.h"

namespace kalvento::fuzz {
namespace {

namespace pd = domain::products;

void Keys(Input& in) {
  const std::string_view product_key = in.Text();
  const std::string_view name = in.Rest();
  if (auto key = pd::KeyOf(product_key, name)) {
    // A normalised key is its own normal form, and the only text ParseKey
    // takes for it.
    auto parsed = pd::ParseKey(key->String());
    KV_FUZZ_CHECK(parsed.has_value() && *parsed == *key, key->String());
    KV_FUZZ_CHECK(!key->IsZero(), key->String());
  }
  if (auto parsed = pd::ParseKey(name)) {
    KV_FUZZ_CHECK(parsed->String() == name, name);
    KV_FUZZ_CHECK(pd::KeyOf("", name).value() == *parsed, name);
  }
}

void Numbers(Input& in) {
  static const date::time_zone* berlin = clock::LoadZone("Europe/Berlin").value();
  const auto kind = static_cast<pd::DocumentKind>(in.Byte() % 5);
  const clock::Instant at{std::chrono::nanoseconds(in.Integer<std::int64_t>())};
  const auto sequence = in.Integer<std::int64_t>();
  auto nr = pd::DocumentNumber(kind, at, berlin, sequence);
  if (!nr) return;
  // Prefix, six date digits, "-", at least two sequence digits.
  KV_FUZZ_CHECK(nr->size() >= 11 && nr->substr(0, 2) == pd::Prefix(kind) && (*nr)[8] == '-', *nr);
  KV_FUZZ_CHECK(
      nr->substr(9) == std::to_string(sequence) || nr->substr(9) == "0" + std::to_string(sequence),
      *nr);
}

void Stored(std::string_view payload) {
  if (auto pt = repository::products::DecodeProductType(payload)) {
    auto encoded = repository::products::EncodeProductType(*pt);
    KV_FUZZ_CHECK(encoded.has_value(), payload);
    auto again = repository::products::DecodeProductType(*encoded);
    KV_FUZZ_CHECK(again.has_value() && *again == *pt, *encoded);
    // Whatever was stored can be verified without failing.
    errs::Discard(pd::ReleasePayload(2, tenant::MustParse("nord"), "Dr. A",
                                     clock::Instant{std::chrono::seconds(1)}, *pt));
    const pd::Integrity integrity =
        pd::VerifyRelease(tenant::MustParse("nord"), pd::Verifiers{}, *pt);
    KV_FUZZ_CHECK(!integrity.Usable(), payload);
  }
  errs::Discard(repository::products::DecodeSequence(payload));
}

}  // namespace
}  // namespace kalvento::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kalvento;
  fuzz::Input in(data, size);
  switch (in.Byte() % 3) {
    case 0:
      fuzz::Keys(in);
      break;
    case 1:
      fuzz::Numbers(in);
      break;
    default:
      fuzz::Stored(in.Rest());
      break;
  }
  return 0;
}
