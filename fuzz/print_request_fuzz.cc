// The print routes' readers of a request: the document request of a query,
// its item index, the print log's query and the batch request of a body.
// Each gives a value or answers its refusal, never both.

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "internal/httpapi/printing/print_routes.h"
#include "internal/platform/httpx/recorder.h"
#include "internal/platform/jsonx/mapping.h"
#include "internal/platform/logx/logger.h"

namespace {

using namespace kalvento;

// A value with nothing written, or a 4xx refusal with no value.
bool OneAnswer(bool value, const httpx::ResponseRecorder& w) {
  return value ? w.body().empty() : w.code() >= 400 && w.code() < 500;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  logx::SetDefault(logx::Logger());
  fuzz::Input in(data, size);
  const std::string query(in.Text());

  httpx::Request r;
  r.method = "GET";
  r.url.raw_query = query;
  {
    httpx::ResponseRecorder w;
    const auto index = httpapi::printing::PrintItemIndexOf(w, r);
    KV_FUZZ_CHECK(OneAnswer(index.has_value(), w), query);
    if (index && *index) KV_FUZZ_CHECK(**index >= 0, query);
  }
  {
    httpx::ResponseRecorder w;
    const auto log = httpapi::printing::PrintLogQueryOf(w, r);
    KV_FUZZ_CHECK(OneAnswer(log.has_value(), w), query);
    if (log) KV_FUZZ_CHECK(log->limit >= 0, query);
  }
  {
    // No station in the context: a readable request is still refused.
    httpx::ResponseRecorder w;
    KV_FUZZ_CHECK(!httpapi::printing::PrintRequestOf(w, r) && OneAnswer(false, w), query);
  }

  const std::string body(in.Rest());
  httpapi::printing::PrintBatchBody batch;
  if (jsonx::Decode(body, batch)) {
    httpx::ResponseRecorder w;
    const auto request = httpapi::printing::PrintBatchRequestOf(w, r, batch);
    KV_FUZZ_CHECK(!request && OneAnswer(false, w), body);
  }
  return 0;
}
