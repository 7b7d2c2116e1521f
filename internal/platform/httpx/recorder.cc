/*
 * Records a response in memory: the first final status fixes the code and a copy of the headers,
 * and Write and FlushError set it to 200 if none was written.
 */
#include "internal/platform/httpx/recorder.h"

#include <string>
#include <string_view>

namespace kalvento::httpx {

void ResponseRecorder::WriteHeader(int status) {
  // Comes before the range check, so once a status is recorded even an invalid code is ignored
  // instead of throwing.
  if (wrote_header_) return;
  if (status < 100 || status > 999) {
    throw errs::Panic("invalid WriteHeader code " + std::to_string(status));
  }
  if (status >= 100 && status <= 199 && status != 101) return;
  code_ = status;
  wrote_header_ = true;
  snapshot_ = header_;
}

errs::Result<std::size_t> ResponseRecorder::Write(std::string_view data) {
  if (!wrote_header_) WriteHeader(200);
  body_.append(data);
  return data.size();
}

errs::Result<void> ResponseRecorder::FlushError() {
  if (!wrote_header_) WriteHeader(200);
  flushed_ = true;
  return {};
}

}  // namespace kalvento::httpx
