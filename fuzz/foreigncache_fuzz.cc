// Snapshot envelopes: any stored body is opened or refused; an opened
// snapshot sealed again opens to the same snapshot, and any payload that is
// one JSON value survives an envelope round trip.

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "internal/platform/clock/clock.h"
#include "internal/repository/foreigncache/envelope.h"

namespace kalvento::fuzz {
namespace {

constexpr std::string_view kDigest =
    "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

void RoundTrip(repository::foreigncache::Key key, std::string_view digest,
               const repository::foreigncache::Snapshot& snapshot) {
  auto body = repository::foreigncache::EncodeEnvelope(key, digest, snapshot);
  if (!body) return;
  auto opened = repository::foreigncache::DecodeEnvelope(*body, key, digest);
  KV_FUZZ_CHECK(opened.has_value(), *body + " :: " + opened.error().Message());
  KV_FUZZ_CHECK(opened->fetched_at == snapshot.fetched_at, *body);
  auto again = repository::foreigncache::EncodeEnvelope(key, digest, *opened);
  KV_FUZZ_CHECK(again.has_value() && *again == *body, *body);
}

}  // namespace
}  // namespace kalvento::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kalvento;
  namespace fc = repository::foreigncache;
  fuzz::Input in(data, size);
  const std::uint8_t mode = in.Byte();
  const auto key = static_cast<fc::Key>(mode % 10);
  const std::string_view digest = (mode & 0x10) ? fuzz::kDigest : std::string_view();
  const std::string_view body = in.Rest();

  if (auto snapshot = fc::DecodeEnvelope(body, key, digest)) {
    fuzz::RoundTrip(key, digest, *snapshot);
  }
  // The same bytes as a payload fetched at a fixed time.
  const fc::Snapshot fetched{.fetched_at = clock::Instant(std::chrono::seconds(1714557600) +
                                                          std::chrono::milliseconds(500)),
                             .payload = std::string(body)};
  fuzz::RoundTrip(key, digest, fetched);
  return 0;
}
