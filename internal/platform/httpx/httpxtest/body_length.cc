#include "internal/platform/httpx/httpxtest/body_length.h"

#include <cstddef>
#include <string>

namespace kalvento::httpx::servertest {

Handler BodyLengthHandler() {
  return [](ResponseWriter& w, Request& r) {
    std::size_t got = 0;
    if (r.body && r.url.path != "/unread") {
      char buf[256];
      for (;;) {
        auto n = r.body->Read(buf);
        if (!n || *n == 0) break;
        got += *n;
      }
    }
    const std::string body = std::to_string(got);
    w.header().Set("Content-Length", std::to_string(body.size()));
    errs::Discard(w.Write(body));
  };
}

}  // namespace kalvento::httpx::servertest
