// The weighing capture codec over outside bytes: the capture body reader of
// the server's weight route, the desktop edition's reading of the web
// view's request, and its judging of the server's answers.
//
// Input: one byte choosing the reader, then the text.
//
// Properties: a body that reads has a canonical form that reads back to the
// same canonical form; a request the relay accepts gives a capture body
// whose digest the server computes alike; the answer judges never fail
// other than by their refusals.

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "internal/domain/weighing/local_weighing_request.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kalvento;
  namespace wg = domain::weighing;
  fuzz::Input in(data, size);
  const std::uint8_t mode = in.Byte();
  const std::string_view text = in.Rest();
  constexpr std::string_view kId = "0123456789abcdef0123456789abcdef";
  switch (mode % 3) {
    case 0: {
      wg::WeighingRecordRequest request;
      if (!wg::DecodeCaptureJSON(text, request)) return 0;
      auto form = wg::WeighingCanonicalForm(request);
      if (!form) return 0;
      wg::WeighingRecordRequest again;
      KV_FUZZ_CHECK(wg::DecodeCaptureJSON(*form, again).has_value(), *form);
      auto second = wg::WeighingCanonicalForm(again);
      KV_FUZZ_CHECK(second.has_value() && *second == *form, *form);
      errs::Discard(wg::WeighingCaptureDigest(text));
      return 0;
    }
    case 1: {
      auto local = wg::DecodeLocalWeighingRequest(text);
      if (!local) return 0;
      auto captured = local->CaptureBody(kId);
      if (!captured) return 0;
      auto digest = wg::WeighingCaptureDigest(captured->first);
      KV_FUZZ_CHECK(digest.has_value() && *digest == captured->second, captured->first);
      KV_FUZZ_CHECK(wg::MatchLocalWeighingCapture(captured->first, kId, local->order_number,
                                                  local->measurement),
                    captured->first);
      return 0;
    }
    default: {
      const std::string digest(64, 'a');
      errs::Discard(wg::LocalCaptureOutcome(text, kId, digest, "A-1", wg::Mass(10'050)));
      (void)wg::LocalCaptureCancelled(text, kId, digest);
      return 0;
    }
  }
}
