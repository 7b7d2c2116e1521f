// The finish body of a qualified release as its routes read it: the strict
// decoding into the request record, then the submission. Each is refused
// without crashing; an accepted submission holds at least one payload byte
// and a ticket without surrounding blanks, and a refused one is always
// validation.failed.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "internal/httpapi/body/decode.h"
#include "internal/httpapi/releases/release_authority.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/platform/jsonx/mapping.h"
#include "internal/platform/textfold/textfold.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kalvento;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  httpapi::releases::QESFinishRequest in;
  if (!jsonx::DecodeFirst(text, in, httpapi::body::detail::StrictOptions())) return 0;
  errs::Result<httpapi::releases::QESSubmission> read = httpapi::releases::ReadQESSubmission(in);
  if (!read) {
    KV_FUZZ_CHECK(apperr::HasCode(read.error(), "validation.failed"), text);
    return 0;
  }
  KV_FUZZ_CHECK(!read->payload.empty(), text);
  KV_FUZZ_CHECK(!read->ticket.empty() && textfold::TrimSpace(read->ticket) == read->ticket, text);
  return 0;
}
