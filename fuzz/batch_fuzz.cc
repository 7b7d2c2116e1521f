// Batch production's readers of outside input: drawn signatures, charges,
// run numbers, correction factors, order numbers and the stored records of
// the collection "batches". Each is read or refused without crashing, and
// what is read keeps its invariants.

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "internal/domain/batchproduction/fulfilment.h"
#include "internal/domain/batchproduction/numbers.h"
#include "internal/domain/signatures/drawing.h"
#include "internal/repository/batches/codec.h"

namespace kalvento::fuzz {
namespace {

namespace bp = domain::batchproduction;

void Drawing(std::string_view text) {
  auto drawing = domain::signatures::ParseDrawing(text);
  if (!drawing) return;
  KV_FUZZ_CHECK(domain::signatures::ValidateCanonical(*drawing).has_value(), drawing->image);
  KV_FUZZ_CHECK(
      domain::signatures::Validate(domain::signatures::Drawing{std::string(text)}).has_value(),
      text);
  auto again = domain::signatures::ParseDrawing(drawing->image);
  KV_FUZZ_CHECK(again.has_value() && again->image == drawing->image, "canonical text changed");
}

void Numbers(Input& in) {
  const std::string_view charge_text = in.Text();
  const auto sequence = in.Integer<std::int64_t>();
  if (auto charge = bp::ParseCharge(charge_text)) {
    KV_FUZZ_CHECK(bp::ParseCharge(charge->String()).value() == *charge, charge->String());
    if (auto nr = bp::NewNr(*charge, sequence)) {
      KV_FUZZ_CHECK(bp::ParseNr(nr->String()).has_value(), nr->String());
    }
  }
  const std::string_view rest = in.Rest();
  if (auto nr = bp::ParseNr(rest)) KV_FUZZ_CHECK(bp::ParseNr(nr->String()).value() == *nr, rest);
  errs::Discard(bp::CheckCorrectionFactor(rest));
  if (auto key = bp::NewFulfilmentKey(rest)) KV_FUZZ_CHECK(key->String().size() == 64, rest);
}

void Stored(std::string_view payload) {
  if (auto run = repository::batches::DecodeRun(payload)) {
    auto encoded = repository::batches::EncodeRun(*run);
    KV_FUZZ_CHECK(encoded.has_value(), payload);
    auto again = repository::batches::DecodeRun(*encoded);
    KV_FUZZ_CHECK(again.has_value() && *again == *run, *encoded);
  }
  const bp::FulfilmentKey key = bp::FulfilmentKey::FromText("k");
  if (auto marker = repository::batches::DecodeMarker(payload, key)) {
    auto encoded = repository::batches::EncodeMarker(*marker);
    KV_FUZZ_CHECK(encoded.has_value(), payload);
    auto again = repository::batches::DecodeMarker(*encoded, key);
    KV_FUZZ_CHECK(again.has_value() && *again == *marker, *encoded);
  }
  errs::Discard(repository::batches::DecodeReservation(payload, "C"));
}

}  // namespace
}  // namespace kalvento::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kalvento;
  fuzz::Input in(data, size);
  switch (in.Byte() % 3) {
    case 0:
      fuzz::Drawing(in.Rest());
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
